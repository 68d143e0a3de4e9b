#!/usr/bin/env bash
# Runs the benchmark through the driver manager (fetch_bench.cpp): builds the
# release tree (the driver directory and the program) and the test server
# (build/bench-server), both optimised and without sanitizers, starts the
# server on loopback over the SQLite file of testserver/profiles/bench.ini,
# registers the drivers and data sources in private ini files (never /etc)
# and runs the program. Beside this driver it runs the SQLite ODBC driver over
# the same file and psqlODBC on a local PostgreSQL, each only when the
# system's odbcinst.ini lists it; a PostgreSQL cluster that is down is
# started for the run (pg_ctlcluster) and stopped again afterwards. With
# taskset and at least two CPUs the program runs on one CPU and the test
# server on another (TARNW_BENCH_CLIENT_CPU, TARNW_BENCH_SERVER_CPU: 2 and 3).
# With strace it first counts the round trips of one connect and
# disconnect of this driver (the connect goal's measure).
#
#   driver/bench/run_fetch_bench.sh
#   TARNW_BENCH_ROWS=10000 TARNW_BENCH_REPEAT=1 driver/bench/run_fetch_bench.sh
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
jobs=${TARNW_BENCH_JOBS:-4}
cmake --build "$build" -j "$jobs" --target tarnw_bundle fetch_bench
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

# Client and server on CPUs of their own when taskset is there.
client_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  client_cpu=${TARNW_BENCH_CLIENT_CPU:-2}
  server_cpu=${TARNW_BENCH_SERVER_CPU:-3}
  if [ "$client_cpu" -ge "$(nproc)" ] || [ "$server_cpu" -ge "$(nproc)" ]; then
    client_cpu=0
    server_cpu=1
  fi
  client_pin=(taskset -c "$client_cpu")
  export TARNW_BENCH_SERVER_CPU=$server_cpu
  echo "Client on CPU $client_cpu, test server on CPU $server_cpu"
else
  echo "Not pinned: taskset or a second CPU is missing"
fi

tarnw_start_testserver "$work" testserver/profiles/bench.ini "$bundle/Contents/MacOS/oxtwl20.ini"
if [ ${#client_pin[@]} -gt 0 ]; then
  taskset -a -p -c "$server_cpu" "$server_pid" >/dev/null
fi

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

# A local PostgreSQL cluster that is down runs for the benchmark only.
pg_started=
if [ -n "$pg_driver" ] && command -v pg_lsclusters >/dev/null; then
  read -r pg_version pg_cluster pg_status < <(pg_lsclusters -h | awk 'NR == 1 {print $1, $2, $4}') || true
  if [ -n "${pg_version:-}" ] && [ "$pg_status" = down ] && pg_ctlcluster "$pg_version" "$pg_cluster" start; then
    pg_started="$pg_version $pg_cluster"
    trap 'tarnw_stop_testserver; pg_ctlcluster $pg_started stop; rm -rf "$work"' EXIT
    echo "Started PostgreSQL $pg_version/$pg_cluster for the run"
  fi
fi

if [ -n "$pg_driver" ]; then
  pg_options=${TARNW_BENCH_PG_OPTIONS:-Servername=/var/run/postgresql;Port=5432;Database=postgres;UID=${USER:-$(id -un)}}
  register "${pg_driver%%|*}" "${pg_driver#*|}" PostgresBench
  export TARNW_BENCH_PG_CONN="DSN=PostgresBench;$pg_options"
else
  echo "Skipped psqlodbc: psqlODBC (PostgreSQL Unicode/ANSI) is not in odbcinst.ini"
fi

# The round trips of one connect and disconnect of this driver: the
# alternations between sending and receiving on its TCP socket.
if command -v strace >/dev/null; then
  TARNW_BENCH_CONNECTS=1 strace -f -qq -o "$work/connect.trace" \
    -e trace=socket,connect,sendto,sendmsg,write,writev,recvfrom,recvmsg,read,readv,close \
    "$program" --run connect 0 >/dev/null || true
  trips=$(awk '
    /socket\(AF_INET/ { n = split($0, p, "= "); fd[p[n] + 0] = 1; next }
    /^[0-9]+ +(sendto|sendmsg|write|writev)\(/ || /^[0-9]+ +(recvfrom|recvmsg|read|readv)\(/ {
      split($0, a, "("); split(a[2], b, ",")
      if (!((b[1] + 0) in fd)) next
      send = $0 ~ /^[0-9]+ +(sendto|sendmsg|write|writev)\(/
      if (send) sending = 1
      else if (sending && $0 !~ /= -1/ && $0 !~ /= 0$/) { trips++; sending = 0 }
      next
    }
    /^[0-9]+ +close\(/ { split($0, a, "("); delete fd[a[2] + 0] }
    END { print trips + 0 }' "$work/connect.trace")
  if [ "$trips" -gt 0 ]; then
    export TARNW_BENCH_ROUND_TRIPS=$trips
    echo "Round trips of one connect and disconnect of this driver: $trips"
  fi
fi

uptime
"${client_pin[@]}" "$program" "$@"
