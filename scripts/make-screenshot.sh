#!/bin/sh
# Makes docs/show-page.png, the README's picture of a page of bankkit show:
# builds the programs, links the demo's drums.pzi from the samples in
# examples/, writes its page and takes a screenshot of it with headless
# Chromium (installed first where it is missing).
# Usage: scripts/make-screenshot.sh [BUILD_DIR]   (default: build)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
scripts/install-deps.sh chromium
cmake -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target zarnotek bankkit >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp examples/*.wav examples/*.pc8 examples/*.ppi examples/demo.lxi "$WORK"/
(cd "$WORK" && "$BUILD/bin/zarnotek" link demo.lxi >zarnotek.log 2>&1 && "$BUILD/bin/bankkit" show drums.pzi)

mkdir -p docs
# A fresh profile, no network, and a minute at most.
if ! timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --host-resolver-rules='MAP * ~NOTFOUND' --user-data-dir="$WORK/profile" \
    --hide-scrollbars --window-size=1000,1010 --virtual-time-budget=5000 \
    --screenshot="$ROOT/docs/show-page.png" "file://$WORK/drums.pzi.html" \
    >"$WORK/chromium.log" 2>&1; then
  tail -20 "$WORK/chromium.log" >&2
  echo "make-screenshot: chromium failed" >&2
  exit 1
fi
test -s docs/show-page.png
echo "wrote docs/show-page.png"
