#!/usr/bin/env python3
"""The build benchmark: `bankkit build` against the pipelines a user runs
without it, side by side in one run, and the peak memory of every build.

Makes 64 sources with sox (2 s each, 44.1 kHz stereo 16-bit FLAC: drums,
tones, noise, chords) in a temporary directory, then times, alternating run
by run so that both see the same machine:

  PZI: `bankkit build` of a 64-tone bank at 16540 Hz, against 64 `sox`
       conversions to 8-bit mono WAVE one after another + `zarnotek link`;
  PPC: `bankkit build` of a bank of the first 16 (a PPC bank holds about
       32 s at 16 kHz), against 16 `bankkit encode` runs one after another
       + `zarnotek linkppc`.

It prints the median times and their ratio against the targets (PZI at most
0.5x, PPC at most 0.6x the pipeline's time), and the peak resident memory of
each build, of a `convert` of the PPC bank into PZI, and of one 60-minute
44.1 kHz stereo source made into a PZI tone (--no-long leaves that out),
each against `bankkit --version` plus 128 MiB. The exit status is 1 when a
target is missed.

Usage: bench/build_bench.py BUILD_DIR [RUNS] [--no-long] [--jobs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCES = 64
PPC_SOURCES = 16
SECONDS = 2
MEMORY_LIMIT_MIB = 128
TIME = "/usr/bin/time"
PZI_TARGET = 0.5
PPC_TARGET = 0.6


def sox_source(path, index):
    """A 2 s, 44.1 kHz stereo 16-bit FLAC: drums, tones, noise or chords in turn."""
    kind = index % 4
    note = 110 * 2 ** ((index % 24) / 12)
    if kind == 0:  # a drum: a noise burst over a falling sine, fading fast
        effects = ["synth", str(SECONDS), "sine", "%.1f-%.1f" % (note * 2, note / 2),
                   "pinknoise", "mix", "fade", "q", "0", str(SECONDS), str(SECONDS - 0.2),
                   "gain", "-3"]
    elif kind == 1:  # a tone, left and right a little apart
        effects = ["synth", str(SECONDS), "sine", "%.1f" % note, "sine", "%.1f" % (note * 1.003),
                   "gain", "-6"]
    elif kind == 2:  # noise
        effects = ["synth", str(SECONDS), "brownnoise", "whitenoise", "gain", "-9"]
    else:  # a chord: three notes mixed into both channels
        effects = ["synth", str(SECONDS), "sine", "%.1f" % note, "sine", "%.1f" % (note * 1.26),
                   "sine", "%.1f" % (note * 1.5), "channels", "1", "channels", "2",
                   "gain", "-6"]
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path] + effects,
                   check=True)


def run_measured(cmd, cwd):
    """Wall time and peak RSS (KiB) of one run to its end; raises on failure.

    The peak comes from GNU time, whose small process starts the program: a
    child forked from this interpreter would count the interpreter's pages."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-f", "%M", "-o", rss.name] + cmd, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed (%d): %s"
                               % (" ".join(cmd), proc.returncode,
                                  proc.stderr.decode(errors="replace")))
        return elapsed, int(rss.read().split()[-1])


def run_steps(steps, cwd, outputs):
    """Runs commands one after another; returns the total time and the peak RSS."""
    for name in outputs:
        path = os.path.join(cwd, name)
        if os.path.exists(path):
            os.remove(path)
    total, peak = 0.0, 0
    for cmd in steps:
        elapsed, rss = run_measured(cmd, cwd)
        total += elapsed
        peak = max(peak, rss)
    return total, peak


def manifest(fmt, output, names, rate):
    text = 'format = "%s"\noutput = "%s"\nrate = %d\n' % (fmt, output, rate)
    for number, name in enumerate(names):
        text += '\n[[tone]]\nnumber = %d\nfile = "%s"\n' % (number, name)
    return text


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory (its bin/ holds the programs)")
    parser.add_argument("runs", nargs="?", type=int, default=3, help="runs of each (default 3)")
    parser.add_argument("--no-long", action="store_true",
                        help="leave out the 60-minute source's memory check")
    parser.add_argument("--jobs", type=int, default=0,
                        help="bankkit build -j (default: the number of processors)")
    args = parser.parse_args()
    if shutil.which("sox") is None or not os.access(TIME, os.X_OK):
        sys.exit("build_bench: needs sox and GNU time (scripts/install-deps.sh sox time)")
    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    bankkit = os.path.join(bindir, "bankkit")
    zarnotek = os.path.join(bindir, "zarnotek")
    jobs = ["-j", str(args.jobs)] if args.jobs > 0 else []

    root = tempfile.mkdtemp(prefix="build_bench.")
    try:
        names = ["src%02d.flac" % i for i in range(SOURCES)]
        for i, name in enumerate(names):
            sox_source(os.path.join(root, name), i)

        # The pipelines of today.
        wavs = ["pipe%02d.wav" % i for i in range(SOURCES)]
        write_text(os.path.join(root, "pipe.lxi"),
                   "*\tpipe.pzi\n" + "".join("%d\t%s\n" % (i, w) for i, w in enumerate(wavs)))
        pzi_pipe = [["sox", n, "-r", "16540", "-b", "8", "-e", "unsigned", "-c", "1", w]
                    for n, w in zip(names, wavs)] + [[zarnotek, "link", "pipe.lxi"]]
        adps = ["pipe%02d.adp" % i for i in range(PPC_SOURCES)]
        write_text(os.path.join(root, "pipe_ppc.lxi"),
                   "*\tpipe.ppc\n" + "".join("%d\t%s\n" % (i, a) for i, a in enumerate(adps)))
        ppc_pipe = [[bankkit, "encode", "--force", n, a] for n, a in zip(names, adps)] + \
                   [[zarnotek, "linkppc", "pipe_ppc.lxi"]]

        # The builds.
        write_text(os.path.join(root, "pzi.toml"), manifest("pzi", "built.pzi", names, 16540))
        write_text(os.path.join(root, "ppc.toml"),
                   manifest("ppc", "built.ppc", names[:PPC_SOURCES], 16000))
        pzi_build = [[bankkit, "build", "pzi.toml", "--force"] + jobs]
        ppc_build = [[bankkit, "build", "ppc.toml", "--force"] + jobs]
        convert = [[bankkit, "convert", "built.ppc", "converted.pzi", "--force"] + jobs]

        cases = [
            ("PZI", pzi_pipe, ["pipe.pzi"] + wavs, pzi_build, PZI_TARGET),
            ("PPC", ppc_pipe, ["pipe.ppc"] + adps, ppc_build, PPC_TARGET),
        ]
        times = {}
        peaks = {}
        for _ in range(args.runs):
            for name, pipe, pipe_out, build, _target in cases:
                t, _ = run_steps(pipe, root, pipe_out)
                times.setdefault(name + " pipeline", []).append(t)
                t, rss = run_steps(build, root, [])
                times.setdefault(name + " build", []).append(t)
                peaks[name + " build"] = max(peaks.get(name + " build", 0), rss)
        _, peaks["convert PPC to PZI"] = run_steps(convert, root, [])
        _, baseline = run_measured([bankkit, "--version"], root)

        if not args.no_long:
            print("making a 60-minute 44.1 kHz stereo source with sox...", flush=True)
            subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "long.flac",
                            "synth", "3600", "sine", "220", "sine", "331", "gain", "-6"],
                           cwd=root, check=True)
            write_text(os.path.join(root, "long.toml"),
                       manifest("pzi", "long.pzi", ["long.flac"], 16540))
            t, peaks["60-minute source into PZI"] = run_steps(
                [[bankkit, "build", "long.toml", "--force"] + jobs], root, [])
            print("(the 60-minute tone took %.1f s)" % t)

        failed = False
        print()
        print("%d sources of %d s, 44.1 kHz stereo 16-bit FLAC; %d cores; median of %d runs"
              % (SOURCES, SECONDS, os.cpu_count(), args.runs))
        print("%-4s %14s %14s %8s %8s" % ("", "pipeline", "bankkit build", "ratio", "target"))
        for name, pipe, _out, _build, target in cases:
            p = statistics.median(times[name + " pipeline"])
            b = statistics.median(times[name + " build"])
            ok = b <= target * p
            failed |= not ok
            print("%-4s %12.2f s %12.2f s %7.2fx %6.1fx  %s"
                  % (name, p, b, b / p, target, "met" if ok else "MISSED"))
        print("  PZI pipeline: %d sox conversions + zarnotek link; PPC pipeline: %d bankkit "
              "encode + zarnotek linkppc" % (SOURCES, PPC_SOURCES))
        print()
        print("peak memory (baseline: bankkit --version, %.1f MiB; target: at most %d MiB above)"
              % (baseline / 1024, MEMORY_LIMIT_MIB))
        for name, peak in peaks.items():
            above = (peak - baseline) / 1024
            ok = above <= MEMORY_LIMIT_MIB
            failed |= not ok
            print("  %-28s %7.1f MiB (%+.1f MiB)  %s"
                  % (name, peak / 1024, above, "met" if ok else "MISSED"))
        print()
        print("every target met" if not failed else "a target was MISSED")
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
