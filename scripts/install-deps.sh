#!/bin/sh
# Installs the Debian packages the suite needs to build and test, where they
# are missing: as root with apt-get, otherwise it prints the command to run.
# Usage: scripts/install-deps.sh [extra-package...]
set -eu
need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake g++ make libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libfmt-dev \
           libsndfile1-dev libsoxr-dev libtomlplusplus-dev pkg-config "$@"; do
  have_pkg "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$need" >&2
  echo "run: sudo apt-get update && sudo apt-get install -y --no-install-recommends$need" >&2
  exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
