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
for cat in oxtwl20i.cat oxtwl20i.mo oxutili.mo; do
  if [ -f "$build/messages/$cat" ]; then
    install -m 0644 "$build/messages/$cat" "$bundle/$cat"
  fi
done
# The security-mechanism plug-ins, loaded by path from the driver directory.
for lib in "$build"/mechanisms/lib*.so; do
  if [ -f "$lib" ]; then
    install -m 0755 "$lib" "$bundle/$(basename "$lib")"
  fi
done
echo "Driver directory: $bundle"
ls -l "$bundle"
