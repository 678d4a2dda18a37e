#!/bin/sh
# On a fresh machine: installs what is missing, builds, and runs the bundled
# demo (the banks and the page land in build/demo/; sox makes its samples).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh sox
cmake --workflow --preset demo
