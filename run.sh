#!/usr/bin/env bash
# Builds the release tree and lays out the driver directory
# build/Tarnfield.bundle/Contents/MacOS with what the build produces.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
tarnw_install_missing

build=build/release
bundle=build/Tarnfield.bundle/Contents/MacOS
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)"

mkdir -p "$bundle"
install -m 0644 "$build/messages/oxtwl20i.cat" "$bundle/oxtwl20i.cat"
echo "Driver directory: $bundle"
ls -l "$bundle"
