#!/bin/sh
# The demo: links PZI banks from the bundled samples, inspects one, converts
# it to P86, links a PPC bank from raw ADPCM files, then builds a second PPC
# bank from raw files and elements of the first and views it; last it takes
# a bank apart and relinks it, and writes a page that shows one.
# Usage: run_demo.sh ZARNOTEK FELSKARO BANKKIT WORKDIR
set -eu
Z=$1
F=$2
B=$3
WORK=$4
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
cp "$HERE"/*.wav "$HERE"/*.pc8 "$HERE"/*.ppi "$HERE"/*.adp "$HERE"/*.lxi "$WORK"/
cd "$WORK"
step() { echo; echo "\$ $*"; "$@" 2>&1; }
step "$Z" link demo.lxi
step "$Z" inspect lead.pzi
step "$Z" pzi2p86 drums.pzi
step "$Z" linkppc demo_ppc.lxi
cp drums.ppc drums.PPC
step "$F" link demo_mix.lxi
step "$F" view mix.ppc
for f in drums.pzi lead.pzi drums.P86 drums.ppc mix.ppc; do
  test -s "$f" || { echo "demo: $f was not written" >&2; exit 1; }
done
step "$B" info drums.pzi drums.P86 mix.ppc
step "$B" unpack drums.pzi -o drums_unpacked
(cd drums_unpacked && step "$Z" link drums.lxi)
step cmp drums.pzi drums_unpacked/drums.pzi
echo "demo: drums.pzi unpacked and relinked, byte for byte"
step "$B" show drums.pzi
test -s drums.pzi.html || { echo "demo: drums.pzi.html was not written" >&2; exit 1; }
# A sample of our own making (a one-second stereo chirp at 22050 Hz) as ADPCM
# for a PPC bank, and one element of that bank back as a WAVE file.
chirp='import math, struct, wave
w = wave.open("chirp.wav", "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b"".join(struct.pack("<hh",
    int(12000 * math.sin(2 * math.pi * (200 + 300 * i / 22050) * i / 22050)),
    int(6000 * math.sin(2 * math.pi * 330 * i / 22050))) for i in range(22050)))
w.close()'
if command -v python3 >/dev/null 2>&1; then
  echo; echo "\$ python3 -c '...'   # chirp.wav: 1 s, stereo, 16-bit, 22050 Hz"
  python3 -c "$chirp"
elif command -v sox >/dev/null 2>&1; then
  step sox -n -r 22050 -b 16 -c 2 chirp.wav synth 1 sine 200-800 sine 330 gain -6
else
  echo "demo: neither python3 nor sox to make a sample with; skipping encode and decode"
fi
if [ -s chirp.wav ]; then
  step "$B" encode chirp.wav chirp.adp
  printf '; linkppc list: a sample of our own and one of the bundled ones\n*\tvoice.ppc\n0\tkick.adp\n3\tchirp.adp\n' >voice_ppc.lxi
  step "$Z" linkppc voice_ppc.lxi
  step "$B" decode voice.ppc --element 3 chirp_back.wav
  step "$B" unpack --wav voice.ppc -o voice_unpacked
  for f in chirp.adp voice.ppc chirp_back.wav voice_unpacked/tone003.wav; do
    test -s "$f" || { echo "demo: $f was not written" >&2; exit 1; }
  done
fi
# A bank from a folder of samples of our own making: each name's leading
# number is its tone; every file is mixed to mono and made at 16540 Hz.
if command -v sox >/dev/null 2>&1; then
  mkdir kit
  step sox -n -r 44100 -b 16 -c 2 kit/00-kick.flac synth 0.5 sine 160-40 fade q 0 0.5 0.45
  step sox -n -r 48000 -b 24 -c 1 kit/01-snare.wav synth 0.3 whitenoise fade q 0 0.3 0.28 gain -6
  step sox -n -r 44100 -b 16 -c 2 kit/02-hat.flac synth 0.1 whitenoise highpass 6000 fade q 0 0.1 0.09
  step sox -n -r 22050 -b 16 -c 2 kit/05-chord.aiff synth 1.5 sine 261.6 sine 329.6 gain -6
  step "$B" build kit -o kit.pzi --manifest-out kit.toml
  step "$B" convert kit.pzi kit.ppc
  step "$B" info kit.ppc
  step "$B" show kit.ppc
  for f in kit.pzi kit.toml kit.ppc kit.ppc.html; do
    test -s "$f" || { echo "demo: $f was not written" >&2; exit 1; }
  done
else
  echo "demo: no sox to make samples with; skipping build and convert"
fi
echo
echo "demo: banks written to $WORK"
echo "demo: open $WORK/drums.pzi.html in a browser to look at drums.pzi and play its tones"
if [ -s kit.ppc.html ]; then
  echo "demo: and $WORK/kit.ppc.html for the bank built from kit/ and converted to PPC"
fi
