#!/usr/bin/env bash
# Installs what the build needs (only when something is missing), builds the
# test tree (sanitizers, test-only switches) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

. tools/deps.sh
tarnw_install_missing

# Every tracked C and C++ file as .clang-format makes it.
tools/check_format.sh

build=build/test
jobs=$(nproc)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DTARNW_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
