#!/usr/bin/env python3
"""What dither costs an 8-bit tone, on real recordings.

For each sample, builds a one-tone PZI bank of it at 16540 Hz with
`bankkit build`, once with dither = "none" and once with
dither = "triangular", takes the tone back out with `bankkit unpack`, and
compares its samples with the same sound made the same way but not
rounded: read with libsndfile, mixed to mono (the channels' mean) and
resampled with libsoxr at the quality bankkit uses, as floats (both
libraries called here through ctypes, so the reference differs from the
tone by its rounding alone). It prints, per sample:

  SNR       the sound's power against that of the tone's error, over the
            whole sound (samples the tone lacks count as 0);
  tail      the error's RMS level in dBFS over the sound's last quarter:
            the hiss under a drum's decay.

The default samples are five recordings that Debian packages install:
drums of hydrogen-drumkits (a 48 kHz 24-bit stereo WAVE kit and a 44.1 kHz
stereo FLAC kit) and an organ of freepats (its patch file's sample is
written out as a WAVE file first). `--markdown` prints the table as the
README has it.

Usage: bench/dither_snr.py [--bankkit build/bin/bankkit] [--markdown]
                           [SAMPLE.wav|.flac|.pat ...]
"""
import argparse
import array
import ctypes
import ctypes.util
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 16540
DRUMKITS = "/usr/share/hydrogen/data/drumkits"
PATCHES = "/usr/share/midi/freepats"
# (what it is, the package, its folder, the file)
DEFAULT_SAMPLES = [
    ("kick", "hydrogen-drumkits", DRUMKITS, "ForzeeStereo/Kick-4.wav"),
    ("rimshot", "hydrogen-drumkits", DRUMKITS,
     "ColomboAcousticDrumkit/snare-opaque-normal-mic-rimshot2.flac"),
    ("closed hat", "hydrogen-drumkits", DRUMKITS, "ForzeeStereo/HiHatClosed-4.wav"),
    ("quiet crash", "hydrogen-drumkits", DRUMKITS, "ColomboAcousticDrumkit/crash20i__crash.flac"),
    ("organ", "freepats", PATCHES, "Tone_000/016_Hammond_Organ.pat"),
]


# --- libsndfile and libsoxr, as bankkit calls them ----------------------------


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


class SoxrQuality(ctypes.Structure):
    _fields_ = [("precision", ctypes.c_double), ("phase_response", ctypes.c_double),
                ("passband_end", ctypes.c_double), ("stopband_begin", ctypes.c_double),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


class SoxrRuntime(ctypes.Structure):
    _fields_ = [("log2_min_dft_size", ctypes.c_uint), ("log2_large_dft_size", ctypes.c_uint),
                ("coef_size_kbytes", ctypes.c_uint), ("num_threads", ctypes.c_uint),
                ("e", ctypes.c_void_p), ("flags", ctypes.c_ulong)]


SOXR_VHQ = 4


def load_library(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError:
        sys.exit(f"dither_snr: cannot load {soname} (install libsndfile1 and libsoxr0)")


SNDFILE = load_library("sndfile", "libsndfile.so.1")
SNDFILE.sf_open.restype = ctypes.c_void_p
SNDFILE.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
SNDFILE.sf_readf_float.restype = ctypes.c_int64
SNDFILE.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
SNDFILE.sf_close.argtypes = [ctypes.c_void_p]
SOXR = load_library("soxr", "libsoxr.so.0")
SOXR.soxr_quality_spec.restype = SoxrQuality
SOXR.soxr_quality_spec.argtypes = [ctypes.c_ulong, ctypes.c_ulong]
SOXR.soxr_runtime_spec.restype = SoxrRuntime
SOXR.soxr_runtime_spec.argtypes = [ctypes.c_uint]
SOXR.soxr_oneshot.restype = ctypes.c_char_p
SOXR.soxr_oneshot.argtypes = [
    ctypes.c_double, ctypes.c_double, ctypes.c_uint, ctypes.c_void_p, ctypes.c_size_t,
    ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.c_size_t,
    ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.POINTER(SoxrQuality),
    ctypes.POINTER(SoxrRuntime)]


def read_mono(path):
    """The file's samples as floats at full scale 1.0, mixed to mono, and its rate."""
    info = SfInfo()
    sound = SNDFILE.sf_open(path.encode(), 0x10, ctypes.byref(info))
    if not sound:
        sys.exit(f"dither_snr: {path}: libsndfile cannot read it")
    frames = (ctypes.c_float * (info.frames * info.channels))()
    got = SNDFILE.sf_readf_float(sound, frames, info.frames)
    SNDFILE.sf_close(sound)
    c = info.channels
    mono = array.array("f", (sum(frames[i * c + k] for k in range(c)) / c for i in range(got)))
    return mono, info.samplerate


def resampled(mono, rate_in, rate_out):
    if rate_in == rate_out:
        return mono
    out_len = int(len(mono) * rate_out / rate_in + 0.5)
    source = (ctypes.c_float * len(mono)).from_buffer(mono)
    out = (ctypes.c_float * out_len)()
    done_in = ctypes.c_size_t()
    done_out = ctypes.c_size_t()
    quality = SOXR.soxr_quality_spec(SOXR_VHQ, 0)
    runtime = SOXR.soxr_runtime_spec(1)
    failed = SOXR.soxr_oneshot(rate_in, rate_out, 1, source, len(mono), ctypes.byref(done_in),
                               out, out_len, ctypes.byref(done_out), None,
                               ctypes.byref(quality), ctypes.byref(runtime))
    if failed:
        sys.exit(f"dither_snr: libsoxr: {failed.decode()}")
    return array.array("f", out[:done_out.value])


# --- a patch file's sample as a WAVE file -------------------------------------


def patch_to_wave(patch, out_path):
    """Writes the first sample of a patch file (the 16-bit or 8-bit PCM of a
    GF1PATCH file) as a mono WAVE file at its own rate."""
    with open(patch, "rb") as f:
        data = f.read()
    if not data.startswith(b"GF1PATCH"):
        sys.exit(f"dither_snr: {patch}: not a patch file")
    at = 129 + 63 + 47  # the file's, the instrument's and the layer's headers
    length, = struct.unpack_from("<I", data, at + 8)
    rate, = struct.unpack_from("<H", data, at + 20)
    modes = data[at + 55]
    body = data[at + 96:at + 96 + length]
    sixteen, unsigned = modes & 1, modes & 2
    if sixteen:
        samples = array.array("h")
        for i in range(0, len(body) - 1, 2):
            v, = struct.unpack_from("<H" if unsigned else "<h", body, i)
            samples.append(v - 32768 if unsigned else v)
    else:
        samples = array.array("h", (((b - 128) if unsigned else (b - 256 if b > 127 else b)) * 256
                                    for b in body))
    with wave.open(out_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


# --- bankkit -----------------------------------------------------------------


def run(args, cwd):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"dither_snr: {' '.join(args)} failed:\n{r.stdout}{r.stderr}")
    return r.stdout


def tone_of(bankkit, source, dither, work):
    """The tone bankkit makes of `source`, as floats at full scale 1.0."""
    folder = os.path.join(work, dither)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "one.toml"), "w") as f:
        f.write(f'format = "pzi"\noutput = "one.pzi"\nrate = {RATE}\ndither = "{dither}"\n\n'
                f'[[tone]]\nnumber = 0\nfile = "{source}"\n')
    run([bankkit, "build", "one.toml", "--force"], folder)
    run([bankkit, "unpack", "one.pzi", "-o", "unpacked", "--force"], folder)
    with wave.open(os.path.join(folder, "unpacked", "tone000.wav"), "rb") as w:
        assert w.getsampwidth() == 1 and w.getnchannels() == 1 and w.getframerate() == RATE
        body = w.readframes(w.getnframes())
    return [(b - 128) / 128.0 for b in body]


def db(power):
    return 10 * math.log10(power) if power > 0 else float("-inf")


def measure(reference, tone):
    """SNR over the whole sound, and the error's level over its last quarter."""
    def error(i):
        return (tone[i] if i < len(tone) else 0.0) - reference[i]
    n = len(reference)
    signal = sum(x * x for x in reference)
    noise = sum(error(i) ** 2 for i in range(n)) + sum(x * x for x in tone[n:])
    tail = range(n - n // 4, n)
    tail_noise = sum(error(i) ** 2 for i in tail) / max(len(tail), 1)
    return db(signal / noise) if noise > 0 else float("inf"), db(tail_noise)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bankkit", default="build/bin/bankkit")
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("samples", nargs="*")
    args = parser.parse_args()
    bankkit = os.path.abspath(args.bankkit)
    if args.samples:
        samples = [(os.path.basename(s), "", os.path.dirname(os.path.abspath(s)),
                    os.path.basename(s)) for s in args.samples]
    else:
        samples = DEFAULT_SAMPLES
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for number, (what, package, root, name) in enumerate(samples):
            path = os.path.join(root, name)
            if not os.path.exists(path):
                sys.exit(f"dither_snr: {path} is missing (apt-get install hydrogen-drumkits "
                         "freepats)")
            if path.endswith(".pat"):
                made = os.path.join(work, f"patch{number}.wav")
                patch_to_wave(path, made)
                path = made
            mono, rate = read_mono(path)
            reference = resampled(mono, rate, RATE)
            peak = max(abs(x) for x in reference)
            results = {}
            for dither in ("none", "triangular"):
                results[dither] = measure(reference, tone_of(bankkit, path, dither,
                                                             os.path.join(work, str(number))))
            rows.append((what, package, name, rate, len(mono) / rate,
                         20 * math.log10(peak) if peak > 0 else float("-inf"), results))

    if args.markdown:
        print("| sample | package: file | peak | SNR none | SNR triangular | tail none "
              "| tail triangular |")
        print("| --- | --- | ---: | ---: | ---: | ---: | ---: |")
        for what, package, file, rate, seconds, peak, r in rows:
            print(f"| {what}, {seconds:.2f} s at {rate} Hz | {package}: `{file}` | {peak:.1f} dBFS "
                  f"| {r['none'][0]:.1f} dB | {r['triangular'][0]:.1f} dB "
                  f"| {r['none'][1]:.1f} dBFS | {r['triangular'][1]:.1f} dBFS |")
        return
    print(f"{'sample':<12} {'peak':>6} {'SNR none':>9} {'SNR tri':>8} {'tail none':>10} "
          f"{'tail tri':>9}  source")
    for what, package, file, rate, seconds, peak, r in rows:
        print(f"{what:<12} {peak:6.1f} {r['none'][0]:9.1f} {r['triangular'][0]:8.1f} "
              f"{r['none'][1]:10.1f} {r['triangular'][1]:9.1f}  {package}: {file} "
              f"({rate} Hz, {seconds:.2f} s)")


if __name__ == "__main__":
    main()
