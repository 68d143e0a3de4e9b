#!/usr/bin/env bash
# The ThreadSanitizer tree: builds build/tsan with clang and
# -fsanitize=thread (TARNW_TSAN=ON) -- the driver, the test server and the
# thread stress program -- and runs the stress scenarios (every scenario,
# through libodbc and directly, in both thread modes) and the unit tests of
# the context table and the session manager's server role's cancels. Each
# process writes its reports to a file of its own; the run fails when a case
# fails or any process reports (suppressions: tools/tsan.supp, system
# libraries only) and names them; the reports and each case's output stay in
# build/tsan/reports.
#
#   tools/tsan.sh             # build and run
#   TARNW_TSAN_JOBS=4 tools/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=build/tsan
jobs=${TARNW_TSAN_JOBS:-$(nproc)}

. tools/deps.sh
tarnw_install_missing clang
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DTARNW_TEST_BUILD=ON -DTARNW_SANITIZE=OFF \
    -DTARNW_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The unit tests of the locked tables beneath the driver run here too.
units="tarnw_runtime_cntxtlib_test tarnw_session_sesmgrsv_test"
# The server role's tests that read its counters unlocked are left out here.
filter_tarnw_session_sesmgrsv_test="OneSession.Cancel*"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target tarnw_stress_test tarnw_bundle tw_testserver $units

# Every case runs on its own, its processes' reports (the stress program's
# and the test server's) in $build/reports/<case>.<pid>, kept after the run.
reports=$top/$build/reports
rm -rf "$reports"
mkdir -p "$reports"
program=$build/driver/tests/stress/tarnw_stress_test
status=0
passed=0
failed=0
cases=$("$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
for c in $cases; do
  name=${c##*/}
  if ! TSAN_OPTIONS="log_path=$reports/$name exitcode=66 second_deadlock_stack=1 \
suppressions=$top/tools/tsan.supp" timeout 120 "$program" --gtest_filter="$c" \
    >"$reports/$name.out" 2>&1; then
    echo "FAILED $name (output: $reports/$name.out)"
    tail -n 20 "$reports/$name.out"
    status=1
    failed=$((failed + 1))
  else
    echo "passed $name"
    passed=$((passed + 1))
  fi
done
for u in $units; do
  exe=$(find "$build" -name "$u" -type f -perm -u+x | head -n 1)
  filter=filter_$u
  if ! TSAN_OPTIONS="log_path=$reports/$u exitcode=66 second_deadlock_stack=1 \
suppressions=$top/tools/tsan.supp" timeout 300 "$exe" --gtest_filter="${!filter:-*}" \
    >"$reports/$u.out" 2>&1; then
    echo "FAILED $u (output: $reports/$u.out)"
    status=1
    failed=$((failed + 1))
  else
    echo "passed $u"
    passed=$((passed + 1))
  fi
done
if compgen -G "$reports/*.[0-9]*" >/dev/null; then
  echo "tsan.sh: ThreadSanitizer reported: $(cd "$reports" && ls | grep -v '\.out$' | tr '\n' ' ')" >&2
  status=1
fi
echo "tsan: $passed passed, $failed failed"
exit $status
