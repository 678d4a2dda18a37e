#!/usr/bin/env python3
"""The time of `bankkit show` on banks whose tables claim far more than the
files hold, the holes of sparse files:

  pzi 2 GiB: a 2 GiB PZI (on disk only its header and table) whose 128 tones
             all claim the whole data area; none of them gets a player, as
             each is past the 256 MiB a page plays;
  p86 16 MiB: a 16 MiB P86 whose 256 slots all claim every byte after the
             table; 16 of them get a player, linked from the audio folder.

Prints per case the median wall time and the peak resident memory; with
--baseline DIR also those of a second build's bankkit (DIR/bin/bankkit),
the two run in turns. A case whose median takes longer than its target is
marked, and the exit status is then 1.

Usage: bench/show_bench.py [--baseline DIR] BUILD_DIR [RUNS]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GIB = 1 << 30
MIB = 1 << 20


def sparse(path, head, size):
    """A file of `size` bytes: `head`, then a hole."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


def crafted_pzi(path):
    size = 2 * GIB
    head = bytearray(2336)
    head[0:4] = b"PZI1"
    for tone in range(128):
        entry = struct.pack("<IIiiH", 0, size - 2336, -1, -1, 16540)
        head[32 + 18 * tone:50 + 18 * tone] = entry
    sparse(path, bytes(head), size)


def crafted_p86(path):
    size = 0xFFFFFF
    head = bytearray(1552)
    head[0:13] = b"PCM86 DATA\n\x00\x01"
    head[13:16] = size.to_bytes(3, "little")
    for slot in range(256):
        head[16 + 6 * slot:22 + 6 * slot] = (1552).to_bytes(3, "little") + \
            (size - 1552).to_bytes(3, "little")
    sparse(path, bytes(head), size)


CASES = [
    # name, bank, maker, target in seconds
    ("pzi 2 GiB", "crafted.pzi", crafted_pzi, 60.0),
    ("p86 16 MiB", "crafted.p86", crafted_p86, None),
]


def timed(bankkit, bank, cwd):
    """Wall time and peak RSS (KiB) of one run, its outputs made anew."""
    for name in ("page.html", "page_audio"):
        path = os.path.join(cwd, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
    start = time.perf_counter()
    proc = subprocess.Popen([bankkit, "show", bank, "-o", "page.html"], cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("show_bench: %s show %s failed with status %d" % (bankkit, bank, status))
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(usage=__doc__.rsplit("Usage: ", 1)[1].strip())
    parser.add_argument("--baseline", metavar="DIR", help="a second build to time beside this one")
    parser.add_argument("build")
    parser.add_argument("runs", nargs="?", type=int, default=3)
    args = parser.parse_args()
    tools = [os.path.join(os.path.abspath(args.build), "bin", "bankkit")]
    if args.baseline:
        tools.append(os.path.join(os.path.abspath(args.baseline), "bin", "bankkit"))
    heading = "%-12s %10s %9s" % ("case", "median s", "peak MiB")
    if args.baseline:
        heading += " %10s %9s" % ("base s", "base MiB")
    print("bankkit show, %d runs each, median" % args.runs)
    print(heading)
    failed = False
    with tempfile.TemporaryDirectory(prefix="drevna-show-bench-") as root:
        for name, bank, maker, target in CASES:
            maker(os.path.join(root, bank))
            times = [[] for _ in tools]
            peaks = [0 for _ in tools]
            for run in range(args.runs):
                # Whichever goes second may find warmer caches: take turns.
                order = range(len(tools)) if run % 2 == 0 else reversed(range(len(tools)))
                for i in order:
                    t, rss = timed(tools[i], bank, root)
                    times[i].append(t)
                    peaks[i] = max(peaks[i], rss)
            medians = [statistics.median(t) for t in times]
            line = "%-12s %10.2f %9.1f" % (name, medians[0], peaks[0] / 1024)
            if args.baseline:
                line += " %10.2f %9.1f" % (medians[1], peaks[1] / 1024)
            if target is not None and medians[0] > target:
                line += "  MISSED (target %.0f s)" % target
                failed = True
            print(line, flush=True)
            os.remove(os.path.join(root, bank))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
