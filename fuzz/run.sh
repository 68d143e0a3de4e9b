#!/bin/sh
# Builds the libFuzzer targets in a tree of their own (build/fuzz: clang,
# TARNW_FUZZ=ON) and runs each for the given number of seconds over its seed
# corpus (fuzz/corpus/<target>/, copied into build/fuzz/corpus/<target>/
# where the run adds what it finds). The kept inputs of fixed faults
# (fuzz/regressions/<target>/) are run once first. The test tree replays
# every seed and kept input of each target as the test fuzz_<target>
# (fuzz/CMakeLists.txt, no clang needed); this script is the search.
#
#   fuzz/run.sh                  # every target, 30 s each
#   fuzz/run.sh 600              # ten minutes each
#   fuzz/run.sh 60 cstr_fuzzer   # some targets
#
# TARNW_FUZZ_KEEP_GOING=1 goes on after a crash (libFuzzer's fork mode);
# TARNW_FUZZ_JOBS sets the build's parallel jobs (4). Crash inputs go to
# build/fuzz/artifacts/<target>/. The exit status is 1 when a target failed.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
[ $# -gt 0 ] && shift
all="client_reply_fuzzer client_chain_fuzzer sqlscan_fuzzer cstr_fuzzer convert_fuzzer
  oslogon_fuzzer datamodel_fuzzer evlog_fuzzer evfilter_fuzzer evqueue_fuzzer
  savedquery_fuzzer grammar_fuzzer parser_fuzzer answerfile_fuzzer cmdline_fuzzer"
targets=${*:-$all}
build=$top/build/fuzz
jobs=${TARNW_FUZZ_JOBS:-4}

command -v clang++ >/dev/null || { echo "run.sh: clang++ is needed" >&2; exit 2; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DTARNW_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 2
fi
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets || exit 2

keep=""
[ "${TARNW_FUZZ_KEEP_GOING:-0}" = 1 ] && keep="-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1"
failed=""
for t in $targets; do
  exe=$build/fuzz/$t
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  regressions=$top/fuzz/regressions/$t
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "== $t: kept inputs"
    : >"$build/$t.regression.log"
    kept=0
    for input in "$regressions"/*; do
      "$exe" -artifact_prefix="$artifacts" "$input" >>"$build/$t.regression.log" 2>&1 ||
        { echo "   FAILED: $(basename "$input")"; kept=1; }
    done
    [ $kept = 0 ] || { echo "   (see $build/$t.regression.log)"; failed="$failed $t"; }
  fi
  echo "== $t: $seconds s"
  # shellcheck disable=SC2086
  if ! "$exe" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$artifacts" $keep "$corpus" "$top/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
    case " $failed " in *" $t "*) ;; *) failed="$failed $t" ;; esac
    echo "   FAILED: see $build/$t.log and $artifacts"
  fi
  grep -E "^(stat::number_of_executed_units|stat::new_units_added)" "$build/$t.log" | sed 's/^/   /'
done
[ -z "$failed" ] || { echo "failed:$failed"; exit 1; }
echo "all targets ran clean"
