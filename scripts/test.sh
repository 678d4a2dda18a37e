#!/bin/sh
# On a fresh machine: installs what is missing (the browser and sox for the
# page and codec tests too), builds, and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh chromium sox
cmake --workflow --preset test
