#!/usr/bin/env python3
"""Quality and speed of our ADPCM encoder against ffmpeg's adpcm_yamaha.

Makes the test signals with sox (16-bit mono 16 kHz): a sine sweep, pink
noise, a decaying low sine "kick" and a plucked chord, five seconds each,
and a 120-second mix of the four (each looped, summed by sox at a quarter
level each) for speed. Encodes each with `bankkit encode` at the default
width and at width 256 (fed the 16-bit WAVE file that sox makes, so the
encoder gets the samples unchanged), greedily with the codec_bench driver,
and with ffmpeg's adpcm_yamaha at -trellis 0 and -trellis 8; prints the SNR
of ours through our decoder and of ffmpeg's through ffmpeg's own decoder,
the encode times of the mix side by side (CPU seconds of each encoder
process, and wall seconds), and whether each target is met.

Our encoder is called as `BANKKIT encode in.wav out.adp --search N --force`,
and the greedy one as `CODEC_BENCH in.raw out.adp --greedy` on raw 16-bit
little-endian samples; by default both from a build tree. Our output is
decoded here, with the decoder's own integer arithmetic.

Usage: bench/codec_bench.py [--bankkit CMD] [--greedy CMD] [--default N]
                            [--runs R] [--widths N,N,...]
  --bankkit CMD  the bankkit command (default: BUILD/bin/bankkit, the first
                 of build-codec/ and build/ that has it)
  --greedy CMD   the greedy encoder (default: BUILD/bin/codec_bench)
  --default N    the width taken as the default (default: the value of
                 kDefaultSearch in formats/adpcm.h)
  --runs R       time each encoding of the mix R times, keep the fastest
  --widths LIST  also print SNR and mix time for these widths
"""
import argparse
import array
import math
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 16000
WIDE = 256

SOX = ["sox", "-R", "-D"]
RAW = ["-t", "raw", "-r", str(RATE), "-b", "16", "-c", "1", "-e", "signed-integer"]
# name: sox effects after `-n`; five seconds each.
SIGNALS = {
    "sweep": ["synth", "5", "sine", "20-8000", "gain", "-n", "-12"],
    "pink": ["synth", "5", "pinknoise", "gain", "-n", "-6"],
    "kick": ["synth", "0.5", "sine", "150-40", "fade", "l", "0", "0.5", "0.49",
             "repeat", "9", "gain", "-n", "-1"],
    "chord": ["synth", "2.5", "pluck", "C3", "pluck", "E3", "pluck", "G3", "pluck", "C4",
              "channels", "1", "repeat", "1", "gain", "-n", "-3"],
}
MIX_SECONDS = 120

STEP_SCALE = (57, 57, 57, 57, 77, 102, 128, 153)


def default_width():
    try:
        with open(os.path.join(ROOT, "formats", "adpcm.h")) as f:
            m = re.search(r"kDefaultSearch\s*=\s*(\d+)", f.read())
        if m:
            return int(m.group(1))
    except OSError:
        pass
    sys.exit("codec_bench.py: no kDefaultSearch in formats/adpcm.h; pass --default")


def find_program(name, option):
    for build in ("build-codec", "build"):
        path = os.path.join(ROOT, build, "bin", name)
        if os.access(path, os.X_OK):
            return path
    sys.exit("codec_bench.py: no built %s; build the %s target or pass %s" % (name, name, option))


def run(cmd):
    """Runs cmd; returns (CPU seconds of the process, wall seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("codec_bench.py: failed: %s\n%s"
                 % (" ".join(cmd), done.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def read_samples(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def decode(path):
    """Our decoder: from value 0 and step 127, two codes a byte, high first."""
    with open(path, "rb") as f:
        data = f.read()
    out = array.array("h", bytes(4 * len(data)))
    x, step, i = 0, 127, 0
    for byte in data:
        for code in (byte >> 4, byte & 15):
            m = code & 7
            d = ((2 * m + 1) * step) >> 3
            x = x - d if code & 8 else x + d
            x = -32768 if x < -32768 else (32767 if x > 32767 else x)
            step = (step * STEP_SCALE[m]) >> 6
            step = 127 if step < 127 else (24576 if step > 24576 else step)
            out[i] = x
            i += 1
    return out[:i]


def snr(reference, decoded):
    signal = noise = 0
    for i, s in enumerate(reference):
        d = s - (decoded[i] if i < len(decoded) else 0)
        signal += s * s
        noise += d * d
    if noise == 0:
        return math.inf
    return 10 * math.log10(signal / noise) if signal else -math.inf


class Bench:
    def __init__(self, bankkit, greedy, work, runs):
        self.bankkit = bankkit
        self.greedy = greedy
        self.work = work
        self.runs = runs

    def ours(self, raw, width, timed=False):
        """Our decode of our encoding of raw (width 0: greedy) and (cpu, wall)."""
        out = os.path.join(self.work, "ours.adp")
        if width == 0:
            cmd = self.greedy + [raw, out, "--greedy"]
        else:
            cmd = self.bankkit + ["encode", wave_of(raw), out, "--search", str(width), "--force"]
        times = [run(cmd) for _ in range(self.runs if timed else 1)]
        return decode(out), min(times)

    def ffmpeg(self, raw, trellis, timed=False):
        wav = os.path.join(self.work, "ff.wav")
        back = os.path.join(self.work, "ff.raw")
        encode = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                  "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", raw,
                  "-c:a", "adpcm_yamaha", "-trellis", str(trellis), "-f", "wav", wav]
        times = [run(encode) for _ in range(self.runs if timed else 1)]
        run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav,
             "-f", "s16le", "-ac", "1", "-ar", str(RATE), back])
        return read_samples(back), min(times)


def wave_of(raw):
    """The 16-bit WAVE file beside a raw file, made by sox once."""
    wav = raw[:-len(".raw")] + ".wav"
    if not os.path.exists(wav):
        subprocess.run(SOX + RAW + [raw, wav], check=True)
    return wav


def make_signals(work):
    paths = {}
    for name, effects in SIGNALS.items():
        path = os.path.join(work, name + ".raw")
        subprocess.run(SOX + ["-n"] + RAW + [path] + effects, check=True)
        paths[name] = path
    # The mix: each signal looped to MIX_SECONDS and summed by sox -m.
    loops = []
    for name, path in paths.items():
        wav = os.path.join(work, name + "_long.wav")
        repeats = MIX_SECONDS // 5 - 1
        subprocess.run(SOX + RAW + [path, wav, "repeat", str(repeats)], check=True)
        loops.append(wav)
    mix = os.path.join(work, "mix.raw")
    subprocess.run(SOX + ["-m"] + loops + RAW + [mix], check=True)
    return paths, mix


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bankkit", help="the bankkit command")
    parser.add_argument("--greedy", help="the greedy encoder command (codec_bench)")
    parser.add_argument("--default", type=int, default=default_width(), help="the default width")
    parser.add_argument("--runs", type=int, default=1, help="timed runs per encoding of the mix")
    parser.add_argument("--widths", default="", help="extra widths to report, comma-separated")
    args = parser.parse_args()
    bankkit = shlex.split(args.bankkit) if args.bankkit else [find_program("bankkit", "--bankkit")]
    greedy = (shlex.split(args.greedy) if args.greedy
              else [find_program("codec_bench", "--greedy")])
    widths = [int(w) for w in args.widths.split(",") if w]
    default = args.default

    with tempfile.TemporaryDirectory(prefix="codec-bench-") as work:
        bench = Bench(bankkit, greedy, work, max(1, args.runs))
        signals, mix = make_signals(work)
        print("encoder: %s encode (greedy: %s); default width %d; %d-second mix; SNR in dB"
              % (" ".join(bankkit), " ".join(greedy), default, MIX_SECONDS))
        print()

        columns = [("greedy", 0), ("w%d" % default, default), ("w%d" % WIDE, WIDE)]
        columns += [("w%d" % w, w) for w in widths if w not in (default, WIDE)]
        head = ("%-7s" % "signal" + "".join("%9s" % c for c, _ in columns)
                + "%10s%10s" % ("ff t0", "ff t8"))
        print(head)
        print("-" * len(head))
        results = {}
        for name, raw in signals.items():
            reference = read_samples(raw)
            row = {}
            for label, width in columns:
                decoded, _ = bench.ours(raw, width)
                row[label] = snr(reference, decoded)
            for trellis in (0, 8):
                decoded, _ = bench.ffmpeg(raw, trellis)
                row["ff t%d" % trellis] = snr(reference, decoded)
            results[name] = row
            print("%-7s" % name + "".join("%9.2f" % row[c] for c, _ in columns)
                  + "%10.2f%10.2f" % (row["ff t0"], row["ff t8"]))
        print()

        times = {}
        mix_snr = {}
        reference = read_samples(mix)
        for label, width in columns:
            decoded, times[label] = bench.ours(mix, width, timed=True)
            mix_snr[label] = snr(reference, decoded)
        for trellis in (0, 8):
            decoded, times["ff t%d" % trellis] = bench.ffmpeg(mix, trellis, timed=True)
            mix_snr["ff t%d" % trellis] = snr(reference, decoded)
        labels = [c for c, _ in columns] + ["ff t0", "ff t8"]
        print("encoding the %d-second mix (fastest of %d):" % (MIX_SECONDS, bench.runs))
        print("%-10s" % "" + "".join("%9s" % c for c in labels))
        print("%-10s" % "CPU s" + "".join("%9.2f" % times[c][0] for c in labels))
        print("%-10s" % "wall s" + "".join("%9.2f" % times[c][1] for c in labels))
        print("%-10s" % "SNR dB" + "".join("%9.2f" % mix_snr[c] for c in labels))
        print()

        d, w = "w%d" % default, "w%d" % WIDE
        ff8 = times["ff t8"][0]
        checks = []
        gains = ["%s %+.2f" % (n, r[d] - r["greedy"]) for n, r in results.items()]
        checks.append(("width %d: SNR >= greedy + 1 dB on each signal (%s)"
                       % (default, ", ".join(gains)),
                       all(r[d] >= r["greedy"] + 1.0 for r in results.values())))
        checks.append(("width %d: mix encode <= 1/10 of ffmpeg -trellis 8 (%.2f s vs %.2f s)"
                       % (default, times[d][0], ff8 / 10), times[d][0] <= ff8 / 10))
        margins = ["%s %+.2f" % (n, r[w] - r["ff t8"]) for n, r in results.items()]
        checks.append(("width %d: SNR >= ffmpeg -trellis 8 round trip on each signal (%s)"
                       % (WIDE, ", ".join(margins)),
                       all(r[w] >= r["ff t8"] for r in results.values())))
        checks.append(("width %d: mix encode <= ffmpeg -trellis 8 (%.2f s vs %.2f s)"
                       % (WIDE, times[w][0], ff8),
                       times[w][0] <= ff8))
        steps = ["%s %+.2f" % (n, r[w] - r[d]) for n, r in results.items()]
        checks.append(("width %d never worse than width %d beyond 0.05 dB (%s)"
                       % (WIDE, default, ", ".join(steps)),
                       all(r[w] >= r[d] - 0.05 for r in results.values())))
        print("targets (times in CPU seconds):")
        for text, ok in checks:
            print("  [%s] %s" % ("met" if ok else "NOT MET", text))
        return 0 if all(ok for _, ok in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
