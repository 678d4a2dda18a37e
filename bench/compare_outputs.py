#!/usr/bin/env python3
"""Every output of every program, compared between two builds.

Runs a fixed set of cases with the programs of BUILD_DIR/bin and of
BASELINE_DIR/bin: the demo's samples and lists, banks linked from them,
audio sources of several kinds (8-, 16- and 24-bit, stereo, float, at odd
rates), damaged banks and lists, and the error paths (missing files,
refused outputs, bad options). Each case starts from a fresh copy of the
same inputs in the same folder, so that paths in messages agree; what is
compared is standard output, standard error, the exit status and every
file the case leaves (names, kinds and bytes).

Use it before and after a change that must not change what users see:

    bench/compare_outputs.py --baseline ../before/build build

It prints one line per case that differs (with the first difference) and
ends with status 1 when any does. With --list it prints the cases.
"""
import argparse
import hashlib
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


def wave(frames, rate, bits=8, channels=1, tag=1):
    """A WAVE file of `frames`, each a tuple of one value per channel in
    [-1, 1]."""
    width = bits // 8
    data = bytearray()
    for frame in frames:
        for v in frame:
            if tag == 3:
                data += struct.pack("<f", v)
            elif bits == 8:
                data.append(max(0, min(255, int(round(128 + v * 127)))))
            else:
                scale = (1 << (bits - 1)) - 1
                data += int(round(v * scale)).to_bytes(width, "little", signed=True)
    align = width * channels
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, tag, channels, rate, rate * align, align, bits)
    body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    if len(data) % 2:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(n, freq, rate, channels=1, decay=4.0):
    return [tuple(math.sin(2 * math.pi * freq * i / rate) * math.exp(-decay * i / n) * (0.9 - 0.3 * c)
                  for c in range(channels)) for i in range(n)]


def write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def make_inputs(root, build):
    """The inputs every case starts from; banks are linked with `build`'s
    programs (the baseline's, so both sides start alike)."""
    for name in os.listdir(EXAMPLES):
        if not name.endswith(".sh"):
            shutil.copy(os.path.join(EXAMPLES, name), root)
    write(root, "kit/00kick.wav", wave(tone(3000, 60, 22050), 22050, bits=16))
    write(root, "kit/01 snare.wav", wave(tone(2000, 200, 44100, channels=2), 44100, bits=24,
                                          channels=2))
    write(root, "kit/hat.wav", wave(tone(1500, 3000, 48000), 48000, bits=32, tag=3))
    write(root, "kit/03square.pc8", bytes((i * 7) % 256 for i in range(900)))
    write(root, "kit/notes.txt", "not audio\n")
    write(root, "long.wav", wave(tone(20000, 440, 32000, channels=2), 32000, bits=16,
                                 channels=2))
    write(root, "quiet.wav", wave([(v[0] * 0.001,) for v in tone(4000, 300, 16000)], 16000,
                                  bits=16))
    write(root, "kit.toml",
          'format = "pzi"\noutput = "kit.pzi"\nrate = 16000\n\n[[tone]]\nnumber = 0\n'
          'file = "kit/00kick.wav"\nloop = { start = 100, end = 900 }\n\n[[tone]]\nnumber = 5\n'
          'file = "kit/hat.wav"\ngain = -3\n\n[[tone]]\nnumber = 7\nfile = "kit/03square.pc8"\n'
          'rate = 8000\n')
    write(root, "bad.toml", 'format = "pzi"\noutput = "x.pzi"\n[[tone]]\nnumber = 0\n'
                            'file = "gone.wav"\ncolour = 3\n')
    write(root, "bad.lxi", "*\tx.pzi\n1 bell.wav\n2\tBELL.WAV\n3\tsquare.pc8\t1654O\n"
                           "4\tsaw.ppi\t8000\t700\t10\n")
    write(root, "badppc.lxi", "*\tx.ppc\n1\tbell.wav\n300\that.adp\n")
    for args in (["link", "demo.lxi"], ["linkppc", "demo_ppc.lxi"]):
        subprocess.run([os.path.join(build, "zarnotek")] + args, cwd=root, capture_output=True)
    shutil.copy(os.path.join(root, "drums.ppc"), os.path.join(root, "drums.PPC"))
    subprocess.run([os.path.join(build, "felskaro"), "link", "demo_mix.lxi"], cwd=root,
                   capture_output=True)
    subprocess.run([os.path.join(build, "zarnotek"), "pzi2p86", "lead.pzi"], cwd=root,
                   capture_output=True)
    drums = open(os.path.join(root, "drums.pzi"), "rb").read()
    write(root, "short.pzi", drums[:100])
    write(root, "cut.pzi", drums[:2500])
    write(root, "magic.pzi", b"PZI2" + drums[4:])
    bad_loop = bytearray(drums)
    struct.pack_into("<ii", bad_loop, 32 + 18 + 8, 500, 20)  # tone 1: start after end
    write(root, "loop.pzi", bytes(bad_loop))
    ppc = open(os.path.join(root, "drums.ppc"), "rb").read()
    write(root, "short.ppc", ppc[:700])
    write(root, "next.ppc", ppc[:30] + b"\x01\x00" + ppc[32:])


CASES = []


def case(program, *args):
    CASES.append((program, list(args)))


for bank in ("drums.pzi", "lead.pzi", "lead.P86", "drums.ppc", "mix.ppc"):
    case("bankkit", "info", bank)
    case("bankkit", "info", "--json", bank)
    case("bankkit", "unpack", bank, "-o", "out")
    case("bankkit", "unpack", "--wav", bank, "-o", "out")
    case("bankkit", "show", bank)
for bank in ("short.pzi", "cut.pzi", "magic.pzi", "loop.pzi", "short.ppc", "next.ppc", "bell.wav"):
    case("bankkit", "info", bank)
    case("bankkit", "info", "--json", bank)
    case("bankkit", "show", bank)
case("bankkit", "info", "drums.pzi", "lead.P86", "drums.ppc", "--rate", "8000")
case("bankkit", "unpack", "loop.pzi", "-o", "out")
case("bankkit", "build", "kit.toml")
case("bankkit", "build", "kit.toml", "-o", "other.ppc")
case("bankkit", "build", "kit", "-o", "kit.p86", "--manifest-out", "kit2.toml")
case("bankkit", "build", "kit", "-o", "kit.ppc", "-j", "1")
case("bankkit", "build", "bad.toml")
case("bankkit", "build", "kit", "-o", "drums.pzi")
case("bankkit", "convert", "drums.pzi", "drums_c.ppc")
case("bankkit", "convert", "drums.ppc", "drums_c.pzi", "--manifest-out", "c.toml")
case("bankkit", "convert", "lead.P86", "lead_c.pzi", "--from-rate", "8000")
case("bankkit", "convert", "drums.pzi", "drums.ppc")
case("bankkit", "encode", "long.wav", "long.adp")
case("bankkit", "encode", "long.wav", "long.adp", "--rate", "8000", "--search", "4")
case("bankkit", "encode", "quiet.wav", "quiet.adp")
case("bankkit", "encode", "kit/hat.wav", "bell.wav")
case("bankkit", "decode", "kick.adp", "kick.wav")
case("bankkit", "decode", "drums.ppc", "--element", "5", "e5.wav")
case("bankkit", "decode", "drums.ppc", "x.wav")
case("bankkit", "decode", "bell.wav", "x.wav")
for lst in ("demo.lxi", "demo_ppc.lxi", "demo_mix.lxi", "bad.lxi", "badppc.lxi"):
    case("bankkit", "check", lst)
    case("bankkit", "check", "--json", lst)
case("bankkit", "check", "--for", "flink", "demo_mix.lxi", "bad.lxi")
case("bankkit", "info", "gone.pzi")
case("bankkit", "info", "--rate", "0x5", "drums.pzi")
case("bankkit", "frobnicate")
case("bankkit")
case("bankkit", "--help")
case("bankkit", "build", "--help")
for command in ("info", "unpack", "encode", "decode", "show", "build", "convert", "check"):
    case("bankkit", command, "--help")
    case("bankkit", command, "--no-such-option")
    case("bankkit", command)
case("bankkit", "--version")
case("bankkit", "-x")
case("bankkit", "info", "--json", "drums.pzi", "lead.P86", "gone.pzi", "short.ppc")
case("bankkit", "info", "kit")
case("bankkit", "unpack", "drums.pzi", "-o", "kit")
case("bankkit", "unpack", "drums.pzi", "-o", "kit", "--force")
case("bankkit", "unpack", "drums.pzi")
case("bankkit", "unpack", "short.ppc", "-o", "out")
case("bankkit", "show", "drums.pzi", "-o", "bell.wav")
case("bankkit", "show", "drums.pzi", "-o", "bell.wav", "--force")
case("bankkit", "show", "lead.P86", "--rate", "8000", "-o", "page.html")
case("bankkit", "encode", "long.wav", "kick.adp")
case("bankkit", "encode", "long.wav", "kick.adp", "--force")
case("bankkit", "encode", "kit/notes.txt", "n.adp")
case("bankkit", "encode", "gone.wav", "n.adp")
case("bankkit", "encode", "long.wav", "out/x.adp")
case("bankkit", "encode", "long.wav", "long.adp", "--search", "99")
case("bankkit", "decode", "drums.ppc", "--element", "200", "x.wav")
case("bankkit", "decode", "drums.ppc", "--raw", "raw.wav")
case("bankkit", "decode", "kick.adp", "kick.wav", "--rate", "8000")
case("bankkit", "decode", "kick.adp", "bell.wav")
case("bankkit", "decode", "kick.adp", "bell.wav", "--force")
case("bankkit", "decode", "drums.pzi", "x.wav")
case("bankkit", "build", "kit", "-o", "kit.pzi", "--rate", "11025")
case("bankkit", "build", "kit", "--format", "p86", "-o", "kit.bin")
case("bankkit", "build", "kit", "--format", "ppc", "-o", "kit.pzi")
case("bankkit", "build", "kit")
case("bankkit", "build", "kit.toml", "--force", "-o", "drums.pzi")
case("bankkit", "build", "gone.toml")
case("bankkit", "convert", "drums.pzi", "drums_c.p86", "--dither", "none")
case("bankkit", "convert", "drums.pzi", "drums_c.ppc", "--search", "2", "--rate", "8000")
case("bankkit", "convert", "drums.ppc", "drums_c.p86", "--from-rate", "8000")
case("bankkit", "convert", "short.pzi", "x.ppc")
case("bankkit", "convert", "drums.pzi", "x.txt")
case("bankkit", "check", "--for", "link", "demo.lxi", "demo_ppc.lxi")
case("bankkit", "check", "--for", "linkppc", "--json", "badppc.lxi", "gone.lxi")
case("bankkit", "check", "drums.pzi")
for args in (["info", ""], ["check", "--json", "--for", "link", ""], ["convert", "drums.pzi", ""],
             ["unpack", ""], ["show", ""], ["decode", "", "x.wav"], ["encode", "", "x.adp"]):
    case("bankkit", *args)
case("bankkit", "convert", "drums.pzi", "drums.pzi", "--force")
case("bankkit", "build", "kit.toml", "-o", "kit.toml", "--force")
case("bankkit", "build", "kit.toml", "--manifest-out", "kit.toml", "--force")
case("bankkit", "build", "kit.toml", "--manifest-out", "kit/hat.wav", "--force")
case("bankkit", "unpack", "drums.pzi", "-o", "drums.pzi")
case("zarnotek", "link", "demo.lxi")
case("zarnotek", "link", "bad.lxi")
case("zarnotek", "link", "gone.lxi")
case("zarnotek", "inspect", "drums.pzi")
case("zarnotek", "inspect", "short.pzi")
case("zarnotek", "inspect", "magic.pzi")
case("zarnotek", "pzi2p86", "drums.pzi")
case("zarnotek", "linkppc", "demo_ppc.lxi")
case("zarnotek", "linkppc", "badppc.lxi")
case("zarnotek", "frobnicate", "x")
case("zarnotek")
case("felskaro", "link", "demo_mix.lxi")
case("felskaro", "link", "gone.lxi")
case("felskaro", "view", "mix.ppc")
case("felskaro", "view", "short.ppc")
case("felskaro", "view", "next.ppc")
case("felskaro", "view", "drums.pzi")
case("felskaro", "link", "bad.lxi")
case("felskaro")
case("zarnotek", "inspect", "lead.P86")
case("zarnotek", "pzi2p86", "short.pzi")
case("zarnotek", "linkppc", "gone.lxi")


def tree(root):
    """Every entry below root: name, kind and (for files) a digest."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[rel] = "/"
            else:
                found[rel] = hashlib.sha256(open(path, "rb").read()).hexdigest()[:16]
    return found


def run_case(build, inputs, work, program, args):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(inputs, work, symlinks=True)
    r = subprocess.run([os.path.join(build, program)] + args, cwd=work, capture_output=True,
                       env=dict(os.environ, LC_ALL="C"))
    return r.stdout, r.stderr, r.returncode, tree(work)


def first_difference(a, b):
    for what, x, y in zip(("stdout", "stderr", "status", "files"), a, b):
        if x == y:
            continue
        if what == "files":
            names = sorted(set(x) | set(y))
            diff = [n for n in names if x.get(n) != y.get(n)]
            return "files differ: " + ", ".join(diff[:5])
        if what == "status":
            return "status %d, baseline %d" % (y, x)
        at = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
        return "%s differs at byte %d: %r / baseline %r" % (what, at, y[at:at + 60],
                                                              x[at:at + 60])
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--baseline", help="the other build's directory (its bin/ is used)")
    parser.add_argument("--list", action="store_true", help="print the cases and stop")
    parser.add_argument("build", nargs="?", help="this build's directory")
    options = parser.parse_args()
    if options.list:
        for program, args in CASES:
            print(" ".join([program] + args))
        return 0
    if not options.baseline or not options.build:
        parser.error("give --baseline DIR and BUILD_DIR")
    new = os.path.join(os.path.abspath(options.build), "bin")
    old = os.path.join(os.path.abspath(options.baseline), "bin")
    scratch = tempfile.mkdtemp(prefix="compare-outputs-")
    try:
        inputs = os.path.join(scratch, "inputs")
        os.mkdir(inputs)
        make_inputs(inputs, old)
        work = os.path.join(scratch, "work")
        differing = 0
        for program, args in CASES:
            before = run_case(old, inputs, work, program, args)
            after = run_case(new, inputs, work, program, args)
            why = first_difference(before, after)
            if why:
                differing += 1
                print("DIFFERS  %s %s: %s" % (program, " ".join(args), why))
        print("%d cases, %d differ" % (len(CASES), differing))
        return 1 if differing else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
