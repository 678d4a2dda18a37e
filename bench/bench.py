#!/usr/bin/env python3
"""Benchmarks of zarnotek, felskaro and bankkit against a plain copy of the
same bytes, and optionally against a second build of the suite.

Generates a large, realistic workload in a temporary directory, runs every
operation several times and prints, per operation, the median wall time, the
median time of `cat` copying the same source bytes into one file in the same
run, their ratio and the target; and the peak resident memory of `link`
against the total sample bytes.

With --baseline DIR, every operation is also run with the programs of a
second build (DIR/bin/...; for instance an older commit built elsewhere),
the two alternating run by run so that both see the same machine, and the
table gains the baseline's median and the change; an operation whose median
is more than 5 % slower than the baseline's is marked.

Usage: bench/bench.py [--baseline DIR] BUILD_DIR [RUNS]
"""
import argparse
import os
import shutil
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = bytes.fromhex("4144 5043 4D20 4441 5441 2066 6F72 2020 504D 4420 7665 722E 342E 342D 2020")


def wave(samples, rate):
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, rate, rate, 1, 8)
    info = b"INFOISFT" + struct.pack("<I", 6) + b"bench\0"
    lst = b"LIST" + struct.pack("<I", len(info)) + info
    body = b"WAVE" + lst + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_workload(root, rng):
    """Returns the inputs of every operation."""
    samples = []
    lines = []
    for bank in range(16):
        lines.append("*\tbank%02d.pzi\t%d" % (bank, bank))
        for tone in range(128):
            size = rng.randrange(4096, 65537)
            data = rng.randbytes(size)
            kind = (bank * 128 + tone) % 3
            if kind == 0:
                name = "s%02d_%03d.wav" % (bank, tone)
                write(os.path.join(root, name), wave(data, 8000 + tone * 100))
            elif kind == 1:
                name = "s%02d_%03d.pc8" % (bank, tone)
                write(os.path.join(root, name), data)
            else:
                name = "s%02d_%03d.ppi" % (bank, tone)
                write(os.path.join(root, name), data)
            samples.append(name)
            rate = "\t%d" % (11025 + tone) if tone % 4 == 0 else ""
            loop = "\t%d\t%d" % (0, size - 1) if tone % 8 == 0 else ""
            lines.append("%d\t%s%s%s" % (tone + bank, name, rate if rate or not loop else "\t", loop))
    write(os.path.join(root, "banks.lxi"), ("\r\n".join(lines) + "\r\n").encode())

    # linkppc: 255 raw ADPCM files filling a bank to its 260928-byte limit
    blocks_left = 8121
    adpcm = []
    ppc_lines = ["*\tfull.ppc"]
    for tone in range(255):
        blocks = 31 if tone < 254 else blocks_left
        blocks_left -= blocks
        name = "a%03d.adp" % tone
        write(os.path.join(root, name), rng.randbytes(blocks * 32))
        adpcm.append(name)
        ppc_lines.append("%d\t%s" % (254 - tone, name))
    write(os.path.join(root, "full.lxi"), ("\n".join(ppc_lines) + "\n").encode())

    # felskaro: 256 elements taken from four banks of 64 elements each
    banks = []
    for b in range(4):
        entries = bytearray(1024)
        data = bytearray()
        address = 38
        for n in range(64):
            blocks = 31 if b < 3 else 30
            entries[4 * n:4 * n + 4] = struct.pack("<HH", address, address + blocks - 1)
            address += blocks
            data += rng.randbytes(blocks * 32)
        size = 1056 + len(data)
        name = "SRC%d.PPC" % b
        write(os.path.join(root, name), MAGIC + struct.pack("<H", (size + 160) // 32) + entries + data)
        banks.append(name)
    mix_lines = ["*\tmix.ppc"]
    for tone in range(256):
        mix_lines.append("%d\t%s\t%d" % (255 - tone, banks[tone % 4], tone // 4))
    write(os.path.join(root, "mix.lxi"), ("\n".join(mix_lines) + "\n").encode())
    return samples, adpcm, banks


def remove_outputs(cwd, outputs):
    for name in outputs:
        path = os.path.join(cwd, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)


def timed(cmd, cwd, out=None, outputs=()):
    """Wall time and peak RSS (KiB) of one run. The run's outputs are removed
    and the file system synced first, so every run (tool and copy alike)
    creates its files anew instead of paying for truncating the last run's."""
    remove_outputs(cwd, outputs + ((os.path.basename(out),) if out else ()))
    os.sync()
    sink = open(out, "wb") if out else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=sink, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if out:
        sink.close()
    if status != 0:
        sys.exit("bench: %s failed with status %d" % (" ".join(cmd), status))
    return elapsed, usage.ru_maxrss


def peak_rss(cmd, cwd, outputs=()):
    """Peak resident memory (KiB) of one run, measured by GNU time: a child
    of this Python process would start from the interpreter's own pages."""
    remove_outputs(cwd, outputs)
    if not os.path.exists("/usr/bin/time"):
        return timed(cmd, cwd, outputs=outputs)[1]
    report = os.path.join(cwd, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def median_of(runs, cmd, cwd, out=None, outputs=()):
    times, peaks = [], []
    for _ in range(runs):
        t, rss = timed(cmd, cwd, out, outputs)
        times.append(t)
        peaks.append(rss)
    return statistics.median(times), max(peaks)


def medians_side_by_side(runs, cmd, base_cmd, cwd, outputs=()):
    """Medians of a command and of its baseline, run alternately."""
    times, base_times = [], []
    for run in range(runs):
        # Whichever goes second may find warmer caches: take turns.
        if run % 2 == 0:
            times.append(timed(cmd, cwd, outputs=outputs)[0])
            base_times.append(timed(base_cmd, cwd, outputs=outputs)[0])
        else:
            base_times.append(timed(base_cmd, cwd, outputs=outputs)[0])
            times.append(timed(cmd, cwd, outputs=outputs)[0])
    return statistics.median(times), statistics.median(base_times)


def programs(build):
    return {name: os.path.join(build, "bin", name) for name in ("zarnotek", "felskaro", "bankkit")}


def main():
    parser = argparse.ArgumentParser(usage=__doc__.rsplit("Usage: ", 1)[1].strip())
    parser.add_argument("--baseline", metavar="DIR", help="a second build to time beside this one")
    parser.add_argument("build")
    parser.add_argument("runs", nargs="?", type=int, default=7)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    runs = args.runs
    tools = programs(build)
    base = programs(os.path.abspath(args.baseline)) if args.baseline else None
    zarnotek, felskaro, bankkit = tools["zarnotek"], tools["felskaro"], tools["bankkit"]
    rng = random.Random(20261211)
    with tempfile.TemporaryDirectory(prefix="drevna-bench-") as root:
        samples, adpcm, banks = make_workload(root, rng)
        sample_bytes = sum(os.path.getsize(os.path.join(root, s)) for s in samples)
        # link first: the other operations read what it writes
        timed([zarnotek, "link", "banks.lxi"], root)
        largest = max((f for f in os.listdir(root) if f.endswith(".pzi")),
                      key=lambda f: os.path.getsize(os.path.join(root, f)))
        timed([zarnotek, "linkppc", "full.lxi"], root)
        mix_sources = [l.split("\t")[1] for l in open(os.path.join(root, "mix.lxi")).read().splitlines()[1:]]
        # 250 elements taken from one full bank
        with open(os.path.join(root, "full.ppc"), "rb") as f:
            write(os.path.join(root, "FULL.PPC"), f.read())
        write(os.path.join(root, "one.lxi"),
              ("*\tone.ppc\n" + "".join("%d\tFULL.PPC\t%d\n" % (n, n) for n in range(250))).encode())
        pzi_outputs = tuple("bank%02d.pzi" % b for b in range(16))
        cases = [
            ("zarnotek link", [zarnotek, "link", "banks.lxi"], samples, 1.2, pzi_outputs),
            ("zarnotek inspect", [zarnotek, "inspect", largest], [largest], 1.2, ()),
            ("zarnotek pzi2p86", [zarnotek, "pzi2p86", largest], [largest], 1.2,
             (largest[:-3] + "P86",)),
            ("zarnotek linkppc", [zarnotek, "linkppc", "full.lxi"], adpcm, 1.2, ("full.ppc",)),
            ("felskaro link", [felskaro, "link", "mix.lxi"], mix_sources, 1.2, ("mix.ppc",)),
            ("felskaro link 250", [felskaro, "link", "one.lxi"], ["FULL.PPC"], 1.5, ("one.ppc",)),
            ("felskaro view", [felskaro, "view", "full.ppc"], ["full.ppc"], 1.2, ()),
            ("bankkit info", [bankkit, "info", largest], [largest], None, ()),
            ("bankkit unpack", [bankkit, "unpack", largest, "-o", "unpacked"], [largest], None,
             ("unpacked",)),
            ("bankkit show", [bankkit, "show", largest, "-o", "page.html"], [largest], None,
             ("page.html", "page_audio")),
        ]
        print("workload: %d samples, %.1f MiB of sample bytes; %d ADPCM files; "
              "%d elements from %d banks; %d runs each, median"
              % (len(samples), sample_bytes / 2**20, len(adpcm), len(mix_sources), len(banks), runs))
        heading = "%-19s %10s %10s %7s %7s" % ("operation", "tool ms", "cat ms", "ratio", "target")
        if base:
            heading += " %10s %8s" % ("base ms", "change")
        print(heading)
        failed = False
        peaks = {}
        for name, cmd, sources, target, outputs in cases:
            if base:
                base_cmd = [base[os.path.basename(cmd[0])]] + cmd[1:]
                tool, base_tool = medians_side_by_side(runs, cmd, base_cmd, root, outputs)
            else:
                tool, _ = median_of(runs, cmd, root, outputs=outputs)
            peak = peak_rss(cmd, root, outputs)
            copy, _ = median_of(runs, ["cat"] + sources, root, os.path.join(root, "copy.bin"))
            ratio = tool / copy
            peaks[name] = peak
            # bankkit's operations have no target against a copy: only the
            # baseline judges them.
            missed = target is not None and ratio > target
            mark = "  MISSED" if missed else ""
            failed |= missed
            line = "%-19s %10.1f %10.1f %7.2f %7s" % (name, tool * 1000, copy * 1000, ratio,
                                                      "-" if target is None else "%.1f" % target)
            if base:
                change = tool / base_tool - 1
                line += " %10.1f %+7.1f%%" % (base_tool * 1000, change * 100)
                if change > 0.05:
                    mark += "  SLOWER"
                    failed = True
            print(line + mark)
        for name, limit_mib, what in (("zarnotek link", 32, "%.1f MiB of samples" % (sample_bytes / 2**20)),
                                      ("felskaro link 250", 16, "250 elements of one bank")):
            peak = peaks[name]
            mark = "" if peak <= limit_mib * 1024 else "  MISSED"
            failed |= peak > limit_mib * 1024
            print("%s peak RSS: %.1f MiB for %s (target <= %d MiB)%s"
                  % (name, peak / 1024, what, limit_mib, mark))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
