#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = bytes.fromhex("4144 5043 4D20 4441 5441 2066 6F72 2020 504D 4420 7665 722E 342E 342D 2020")


def wave(samples, rate=16540, tag=1, channels=1, bits=8, align=1, pre=b""):
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, tag, channels, rate, rate, align, bits)
    data = b"data" + struct.pack("<I", len(samples)) + bytes(samples)
    body = b"WAVE" + pre + fmt + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pzi(tones, data):
    b = bytearray(2336)
    b[0:4] = b"PZI1"
    for n, off, length, ls, le, rate in tones:
        b[32 + 18 * n: 50 + 18 * n] = struct.pack("<IiiiH", off, length, ls, le, rate)
    return bytes(b) + data


def ppc(entries, data, next_address=None):
    size = 1056 + len(data)
    if next_address is None:
        next_address = (size + 160) // 32
    b = bytearray(MAGIC + struct.pack("<H", next_address) + bytes(1024))
    for n, (start, end) in entries.items():
        b[32 + 4 * n: 36 + 4 * n] = struct.pack("<HH", start, end)
    return bytes(b) + data


def pvi(entries, data, magic=b"PVI2", delta_n=0x49BA, count=None):
    """A PVI bank: header, entries {n: (start, end)} in 32-byte blocks with
    inclusive ends, then data from 0x210."""
    if count is None:
        count = len(entries)
    b = bytearray(magic + bytes([0x10, 0x00, 0x10, 0x02]) + struct.pack("<HBB", delta_n, 2, count)
                  + bytes(4) + bytes(512))
    for n, (start, end) in entries.items():
        b[16 + 4 * n: 20 + 4 * n] = struct.pack("<HH", start, end)
    return bytes(b) + data


def pps(entries, data):
    """A PPS bank: entries {n: (offset, length, tone, volume)}, then data
    from 0x54."""
    b = bytearray(84)
    for n, entry in entries.items():
        b[6 * n: 6 * n + 6] = struct.pack("<HHBB", *entry)
    return bytes(b) + data


# Manifests of `bankkit build` as people write them.
KIT = b"""format = "pzi"          # pzi, p86 or ppc; or given by the output's extension
output = "kit.pzi"      # -o overrides
rate = 16540            # the rate tones are made at, unless a tone says otherwise

[[tone]]
number = 0
file = "bell.wav"

[[tone]]
number = 1
file = "whistle.wav"
gain = -3.0             # dB; or normalize = -0.5 (peak in dBFS), never both

[[tone]]
number = 2
file = "saw.ppi"        # raw unsigned 8-bit: taken to be at the tone's rate
rate = 8000             # PZI only: this tone's own rate
loop = { start = 0, end = 767 }   # PZI only: first and last looped sample; or "source"
"""
FULL = b"""format = "pzi"
output = "drums.pzi"
rate = 16540
dither = "none"

[[tone]]
number = 5
bank = "old.ppc"
tone = 3
from_rate = 16000

[[tone]]
number = 2
file = "pad.wav"
rate = 11025
loop = { start = 1200, end = 8000 }
gain = -3

[[tone]]
number = 0
file = "/abs/kick.flac"
loop = "source"
normalize = -0.5
"""
PPC_KIT = b"""# A bank for `bankkit build`; paths are relative to this file's folder.
format = "ppc"
output = "mix.ppc"
search = 64
rate = 22050

[[tone]]
number = 7
file = "we\\"ird\\\\name\\t\\u00e9.wav"
gain = 0.1

[[tone]]
number = 255
bank = '../old banks/drums.p86'
tone = 4
from_rate = 8000
"""
# Strings and comments that hold brackets and dots, and quotes that close
# multi-line strings.
TRICKY = (b'x = """\n[[[a.b.c\\"""""\n'
          b"y = '''\n''a.b'''''  # [[z]]\n"
          b"'c.d' = \"e.f\" # }}}\n"
          b"[[tone]]\nloop = { start = 1, end = 2 }\n")


def folder(format_byte, names):
    """A manifest's input followed by a folder's file names."""
    return b"\0" + bytes([format_byte]) + b"\n".join(names)


SEEDS = {
    "fuzz_pzi_list": [
        b"; list\n*\ta.pzi\n0\tx.wav\n3\ty.pc8\t8000\t1\t2\n",
        b"*\ta.pzi\t36\r\n36\tw.WAV\t70000\r\n\r\n*x\tb.pzi\r\n5\tz.ppi\t\t\t\r\n",
        b"*\n", b"1\tx.wav\n", b"*\ta\t1\n0\tq.pc8\n129\tr.ppi\n",
        b"".join(b"*\tb%d.pzi\n" % i for i in range(17)),
    ],
    "fuzz_wave": [
        wave(range(40)),
        wave(range(10), tag=0xFFFE, rate=65536),
        wave(range(7), pre=b"LIST\x05\x00\x00\x00abcde\x00"),
        b"RIFF\x04\x00\x00\x00WAVE", b"RIFX", wave([], channels=2, bits=16, align=4),
        wave(range(9), pre=b"junk\x03\x00\x00\x00abc\x00"),
    ],
    "fuzz_pzi_report": [
        pzi([(0, 0, 10, -1, -1, 16540), (5, 10, 4, 1, 3, 8000)], bytes(14)),
        pzi([], b""), pzi([(127, 0xFFFFFFF0, 5, -1, 2, 1)], bytes(5)),
        pzi([(1, 0, 0x7FFFFFFF, -1, -1, 1)], b""),
    ],
    "fuzz_pzi2p86": [
        pzi([(3, 0, 100, -1, -1, 16540), (7, 100, 50, 0, 9, 0)], bytes(range(150))),
        pzi([], b""), pzi([(0, 0, 20, -1, -1, 1), (1, 5, 10, -1, -1, 1)], bytes(30)),
        pzi([(2, 0, -5, -1, -1, 1)], bytes(4)),
    ],
    "fuzz_linkppc_list": [
        b"; bank\n*\tout.ppc\n3\ta.adp\n1\tb.adp\n",
        b"*\tx.ppc\t\n1\ta\t\n999\tb\n", b"*\r\n", b"1\ta\n*\tx\n", b"*\ta\n*\tb\n",
        b"*\tx.ppc\n007\tq\n-1\tz\nabc\ty\n\x1a1\tw\n",
    ],
    "fuzz_felskaro_list": [
        (lambda l, s: struct.pack("<H", len(l)) + l + s)(
            b"*\tout.ppc\n1\tS.PPC\t3\n2\tr.adp\n0\tS.PPC\n",
            ppc({0: (38, 38), 3: (39, 40)}, bytes(96))),
        (lambda l, s: struct.pack("<H", len(l)) + l + s)(
            b"; c\n*\n*\to\n4\tS.PPC\t300\n", ppc({0: (4, 40), 1: (40, 30)}, bytes(32), 9)),
        (lambda l, s: struct.pack("<H", len(l)) + l + s)(b"*\to\n\t\n12x\tr.adp\t\n", bytes(33)),
    ],
    # bankkit check: a two-byte list length, the list, then the bytes of
    # every file it names (names that begin with "no" are missing, names
    # that end in "/" are no files).
    "fuzz_check_lists": [
        (lambda l, s: struct.pack("<H", len(l)) + l + s)(l, s) for l, s in [
            (b"; drums\n*\tdrums.pzi\n0\tbell.wav\n1\tsquare.pc8\n2\tsaw.ppi\t8000\t0\t767\n"
             b"*\tlead.pzi\t36\n36\twhistle.wav\n", wave(range(100))),
            (b"; two banks\r\n*\tdrums.pzi\r\n0\tbell.wav\r\n2\tsaw.ppi\t8000\t0\t767\r\n\r\n"
             b"*\tlead.pzi\t36\r\n40\tsquare.pc8\t22050\t100\t999\r\n", bytes(range(256))),
            (b"*\tdrums.ppc\n5\tsnare.adp\n2\tkick.adp\n", bytes(64)),
            (b"*\tmix.ppc\n0\that.adp\n1\tdrums.PPC\t5\n3\tdrums.PPC\t2\n",
             ppc({n: (38 + n, 38 + n) for n in range(6)}, bytes(192))),
            (b"*\tkit.pzi\n1\tkick.wav\t1654O\n2\tkick.wav\t99999\n3\tkick.wav\t8000\t10\n"
             b"4\tkick.wav\t8000\t50\t10\nx\ta.pc8\n5\tnone.wav\n6\tdir/\n*\tkit.pzi\n",
             wave(range(64), bits=16, align=2)),
            (b"*\tout.ppc\n1\tk.adp\t16000\n*\tother.ppc\n256\tk.adp\n2\tk.adp\x1a\n3\tk.adp\n",
             b"RIFF\x04\x00\x00\x00AVI "),
            (b"*\tout.ppc\n1\tdrums.ppc\t3\n*x\tk.adp\n\tk.adp\n2\tD.PPC\t300\n7\tk.adp\t1\t2\n"
             b"\x00tail\n", pzi([(0, 0, 10, -1, -1, 16540)], bytes(10))),
            (b"*\ta.pzi\n1\tx.adp\t2\n*\tb.ppc\n2\tS.PPC\t1\n", bytes(33)),
        ]
    ],
    "fuzz_manifest": [
        KIT, FULL + folder(0, [b"03 snare.wav", b"1-kick.flac", b"b.wav", b".hidden", b"12"]),
        PPC_KIT + folder(2, [b"200 pad.wav", b"0000007.wav", b"x", b"", b"\xc3\xa9.aif"]),
        TRICKY,
        b"a" + b".a" * 49999 + b" = 1\n",
        b'format = "pzi"\n[' + b"a." * 4999 + b"a]\n",
        b"x = " + b"[" * 300 + b"]" * 300 + b"\n",
        b"x = " + b"{a=" * 100 + b"1" + b"}" * 100 + b"\n",
        folder(1, [b"%d-tone.wav" % n for n in range(0, 300, 7)] + [b"free.wav"] * 3),
        b'format = "pvi"\nmagic = "PVI1"\ndelta_n = 18874\nunknown_bytes = [16, 0, 16, 2]\n'
        b'memory = 2\ncount = 3\nreserved_bytes = [0, 0, 0, 0]\n[[tone]]\nnumber = 0\n'
        b'file = "a.adp"\n',
        b'format = "pps"\nlevel_gain = 0.5\n[[tone]]\nnumber = 13\nfile = "a.ssg"\npitch = 30\n'
        b'volume = 2\n[[tone]]\nnumber = 1\nbank = "k.pps"\ntone = 0\n',
    ],
    # PVI and PPS banks, and the raw files the PPS content check must not
    # take for banks.
    "fuzz_pvi_pps_readers": [
        pvi({0: (0, 1), 2: (2, 2)}, bytes(range(96))),
        pvi({5: (3, 9), 127: (0xFFFF, 0)}, b"", magic=b"PVI1", delta_n=0, count=200),
        pvi({1: (7, 3)}, bytes(32), magic=b"PZI1"),
        pps({0: (0x54, 10, 0, 0), 1: (0x5E, 6, 30, 3)}, bytes(range(16))),
        pps({2: (0x54, 4, 255, 0), 9: (0x60, 4, 32, 15), 13: (0, 9, 31, 1)}, bytes(16)),
        pps({0: (0x54, 10, 31, 0)}, bytes(10)),
        pps({0: (0x5E, 6, 0, 0), 1: (0x54, 10, 0, 0)}, bytes(16)),
        bytes(84), b"\x80" * 1000, b"\x08\x80" * 300, bytes(0x20F),
    ],
    "fuzz_view": [
        ppc({}, b""), ppc({5: (38, 39)}, bytes(64)),
        ppc({1: (0, 50), 200: (10, 0), 255: (40, 39)}, bytes(64), 38), bytes(1055),
    ],
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, "seed%02d" % i), "wb") as f:
            f.write(bytes(seed))
