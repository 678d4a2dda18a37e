#!/bin/sh
# On a fresh machine: installs what is missing, builds, and runs the bundled
# demo (the banks and the page land in build/demo/).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset demo
