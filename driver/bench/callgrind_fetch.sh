#!/usr/bin/env bash
# Instructions per row (or per connect) of this driver and the driver
# manager, counted by callgrind: the figures do not depend on the machine's
# load, unlike the wall times of run_fetch_bench.sh. Each case runs the
# benchmark program (fetch_bench --run) under callgrind twice, with a small
# and a large count; the difference of the instructions spent inside its
# ODBC calls (the manager, the driver and the libraries they call), divided
# by the difference of the counts, is the cost of one row or one connect.
# Uses the release tree and the bench server tree of run_fetch_bench.sh.
#
#   driver/bench/callgrind_fetch.sh                 # bound getdata connect
#   driver/bench/callgrind_fetch.sh bound           # one case
#   TARNW_CALLGRIND_KEEP=/tmp/dir driver/bench/callgrind_fetch.sh getdata
#                                 # keeps the callgrind files for annotation
#   TARNW_BENCH_BUILD=build/relg  # another optimised tree, e.g. one made with
#                                 # -DCMAKE_CXX_FLAGS=-g for line-level annotation
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/testserver.sh

build=${TARNW_BENCH_BUILD:-build/release}
bundle=$PWD/$build/Tarnfield.bundle
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
jobs=${TARNW_BENCH_JOBS:-4}
cmake --build "$build" -j "$jobs" --target tarnw_bundle fetch_bench
program=$PWD/$build/driver/bench/fetch_bench
tarnw_build_testserver build/bench-server

tarnw_private_odbc "$bundle"
tarnw_start_testserver "$work" testserver/profiles/bench.ini "$bundle/Contents/MacOS/oxtwl20.ini"
printf '[Tarnfield]\nDescription=Tarnfield\nDriver=%s\n' "$bundle/Contents/MacOS/oxtwl20.so" \
  >"$work/driver.tmpl"
printf '[TarnfieldBench]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=%s\n' "$port" >"$work/dsn.tmpl"
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
odbcinst -i -s -f "$work/dsn.tmpl" >/dev/null
export TARNW_BENCH_CONN="DSN=TarnfieldBench;UID=alice;PWD=pw"
keep=${TARNW_CALLGRIND_KEEP:-$work}
mkdir -p "$keep"

# The instructions a callgrind file counts inside the ODBC calls of the
# program: the inclusive costs of its calls of SQL* functions.
inside() {
  awk -v program="$program" '
    function named(entry, table,   id, name) {
      if (match(entry, /^\([0-9]+\)/)) {
        id = substr(entry, RSTART, RLENGTH); name = substr(entry, RLENGTH + 2)
        if (name != "") table[id] = name; else name = table[id]
        return name
      }
      return entry
    }
    /^ob=/ { ob = named(substr($0, 4), objects); own = (ob == program); cob = ob; next }
    /^fn=/ { named(substr($0, 4), functions); cob = ob; next }
    /^cob=/ { cob = named(substr($0, 5), objects); next }
    /^cfn=/ { cfn = named(substr($0, 5), functions); next }
    /^calls=/ { call = 1; next }
    /^[0-9+*-]/ {
      if (call) {
        split($0, f, " ")
        if (own && cob != program && cfn ~ /^SQL/) total += f[2]
        call = 0; cob = ob
      }
      next
    }
    END { printf "%.0f\n", total }' "$1"
}

# measure <case> <variable> <small> <large>
measure() {
  local name=$1 variable=$2 small=$3 large=$4 a b
  for n in "$small" "$large"; do
    env "$variable=$n" valgrind --tool=callgrind --callgrind-out-file="$keep/$name.$n.out" \
      "$program" --run "$name" 0 >"$keep/$name.$n.log" 2>&1 || {
      cat "$keep/$name.$n.log" >&2
      return 1
    }
    grep -q '^result 1 ' "$keep/$name.$n.log" || {
      cat "$keep/$name.$n.log" >&2
      return 1
    }
  done
  a=$(inside "$keep/$name.$small.out")
  b=$(inside "$keep/$name.$large.out")
  printf '%-8s %10.0f instructions per %s\n' "$name" "$(((b - a) / (large - small)))" \
    "$([ "$name" = connect ] && echo connect || echo row)"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(bound getdata connect)
# The program logs on first: the server makes its SQLite file then.
for c in "${cases[@]}"; do
  case $c in
    bound | getdata) measure "$c" TARNW_BENCH_ROWS 25000 50000 ;;
    connect) measure connect TARNW_BENCH_CONNECTS 10 30 ;;
    *) echo "unknown case $c" >&2 ;;
  esac
done
