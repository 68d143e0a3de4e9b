#!/usr/bin/env bash
# Runs the fetch benchmark (fetch_bench.cpp): builds the release tree (the
# driver directory and the program) and the test server (build/bench-server),
# starts the server on loopback over the SQLite file of
# testserver/profiles/bench.ini, registers the drivers and data sources in
# private ini files (never /etc) and runs the program. Beside this driver
# it runs the SQLite ODBC driver over the same file and psqlODBC on a local
# PostgreSQL, each only when the system's odbcinst.ini lists it.
#
#   driver/bench/run_fetch_bench.sh [benchmark options]
#   TARNW_BENCH_ROWS=10000 driver/bench/run_fetch_bench.sh
#
# TARNW_BENCH_PG_OPTIONS: psqlODBC's connection options (default
# "Servername=/var/run/postgresql;Port=5432;Database=postgres;UID=$USER",
# the local socket with peer authentication).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/testserver.sh

build=build/release
bundle=$PWD/$build/Tarnfield.bundle
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)" --target tarnw_bundle fetch_bench
program=$build/driver/bench/fetch_bench

# The server in a tree of its own, optimised and without sanitizers, so
# that it does not set the pace of the measured driver.
tarnw_build_testserver build/bench-server

# The other drivers, from the system's registry (read only), before the
# private one takes its place: "<name>|<shared object>" of the first name
# listed that is installed.
system_driver() {
  local name lib
  for name in "$@"; do
    lib=$(odbcinst -q -d -n "$name" 2>/dev/null | sed -n 's/^Driver[ ]*=[ ]*//p' | head -n1)
    if [ -n "$lib" ] && [ -e "$lib" -o -e "/usr/lib/x86_64-linux-gnu/odbc/$lib" ]; then
      echo "$name|$lib"
      return
    fi
  done
}
sqlite_driver=$(system_driver SQLite3)
pg_driver=$(system_driver "PostgreSQL Unicode" "PostgreSQL ANSI")

tarnw_private_odbc "$bundle"

tarnw_start_testserver "$work" testserver/profiles/bench.ini "$bundle/Contents/MacOS/oxtwl20.ini"

# register <driver name> <shared object> <DSN> <DSN lines...>
register() {
  local driver=$1 lib=$2 dsn=$3
  shift 3
  printf '[%s]\nDescription=%s\nDriver=%s\n' "$driver" "$driver" "$lib" >"$work/driver.tmpl"
  { printf '[%s]\nDriver=%s\n' "$dsn" "$driver"; printf '%s\n' "$@"; } >"$work/dsn.tmpl"
  odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
  odbcinst -i -s -f "$work/dsn.tmpl" >/dev/null
}

register Tarnfield "$bundle/Contents/MacOS/oxtwl20.so" TarnfieldBench Host=127.0.0.1 "Port=$port"
export TARNW_BENCH_CONN="DSN=TarnfieldBench;UID=alice;PWD=pw"

# The SQLite file the server makes on the first logon (the program logs on
# through this driver first).
if [ -n "$sqlite_driver" ]; then
  register "${sqlite_driver%%|*}" "${sqlite_driver#*|}" SQLiteBench \
    "Database=$work/BENCHDB-$server_pid.sqlite"
  export TARNW_BENCH_SQLITE_CONN="DSN=SQLiteBench"
else
  echo "Skipped sqliteodbc: the SQLite ODBC driver (SQLite3) is not in odbcinst.ini"
fi

if [ -n "$pg_driver" ]; then
  pg_options=${TARNW_BENCH_PG_OPTIONS:-Servername=/var/run/postgresql;Port=5432;Database=postgres;UID=${USER:-$(id -un)}}
  register "${pg_driver%%|*}" "${pg_driver#*|}" PostgresBench
  export TARNW_BENCH_PG_CONN="DSN=PostgresBench;$pg_options"
else
  echo "Skipped psqlodbc: psqlODBC (PostgreSQL Unicode/ANSI) is not in odbcinst.ini"
fi

"$program" "$@"
