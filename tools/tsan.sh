#!/usr/bin/env bash
# The ThreadSanitizer tree: builds build/tsan with clang and
# -fsanitize=thread (TARNW_TSAN=ON) -- the driver, the test server and the
# thread stress program -- and runs the stress scenarios (every scenario,
# through libodbc and directly, in both thread modes). Each process writes
# its reports to a file of its own; the run fails when any process reports
# (suppressions: tools/tsan.supp, system libraries only) and prints them.
#
#   tools/tsan.sh             # build and run
#   TARNW_TSAN_JOBS=4 tools/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=build/tsan
jobs=${TARNW_TSAN_JOBS:-$(nproc)}

command -v clang++ >/dev/null || { echo "tsan.sh: clang++ is needed" >&2; exit 2; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DTARNW_TEST_BUILD=ON -DTARNW_SANITIZE=OFF \
    -DTARNW_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs" --target tarnw_stress_test tarnw_bundle tw_testserver

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="log_path=$reports/tsan exitcode=66 second_deadlock_stack=1 \
suppressions=$top/tools/tsan.supp"
status=0
(cd "$build" && ctest --output-on-failure -R '^stress\.' -j 2) || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
  cat "$reports"/tsan.* >&2
  echo "tsan.sh: ThreadSanitizer reported in $(ls "$reports" | wc -l) process(es)" >&2
  status=1
fi
exit $status
