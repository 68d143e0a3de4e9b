#!/usr/bin/env bash
# Installs what the build needs (only when something is missing), builds the
# test tree (sanitizers, test-only switches) and runs every test, then the
# iODBC tree and its tests, then the ThreadSanitizer tree and its cases.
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
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The second tree: the driver built for iODBC (4-byte SQLWCHAR) from the
# headers of its development package, unpacked into the tree (it cannot be
# installed beside unixodbc-dev). Only what its tests need is built: the
# driver directory, the test server, the framework's and the driver's
# wide-character tests and the client over libiodbc; ctest runs the built
# ones.
iodbc=build/iodbc
tarnw_unpack_iodbc_dev "$iodbc/iodbc-dev"
if [ ! -f "$iodbc/CMakeCache.txt" ]; then
  cmake -S . -B "$iodbc" -DTARNW_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DTARNW_DRIVER_MANAGER=iodbc
fi
cmake --build "$iodbc" -j "$jobs" --target tarnw_iodbc_checks
(cd "$iodbc" && ctest --output-on-failure -j "$jobs" -E '_NOT_BUILT$')

# The ThreadSanitizer tree (clang): the driver, the test server and the
# thread stress program, every stress case run under it (tools/tsan.sh).
TARNW_TSAN_JOBS=$jobs tools/tsan.sh
