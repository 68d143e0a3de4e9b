# Sourced by run.sh and driver/bench/run_fetch_bench.sh: the test server
# (test code, built in the test tree only) started on loopback for a script.
#
#   tarnw_build_testserver [tree]     sets $server; the tree is build/test
#                                     (sanitizers), or build/bench-server
#                                     (optimised, no sanitizers)
#   tarnw_start_testserver <work dir> <profile> <client configuration>
#                                     sets $server_pid and $port
#   tarnw_private_odbc <bundle dir>   a private $work directory for HOME,
#                                     the ODBC ini files and VO_TMPDIR, the
#                                     server stopped and $work removed at exit

tarnw_build_testserver() {
  local testbuild=${1:-build/test}
  if [ ! -f "$testbuild/CMakeCache.txt" ]; then
    if [ "$testbuild" = build/test ]; then
      cmake -S . -B "$testbuild" -DTARNW_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug
    else
      cmake -S . -B "$testbuild" -DTARNW_TEST_BUILD=ON -DTARNW_SANITIZE=OFF \
        -DCMAKE_BUILD_TYPE=Release
    fi
  fi
  cmake --build "$testbuild" -j "$(nproc)" --target tw_testserver
  server=$testbuild/testserver/tw_testserver
}

server_pid=
tarnw_start_testserver() {
  local work=$1 profile=$2 config=$3
  # Stopped with SIGTERM at exit; --stop-on-stdin-close also stops it when
  # this shell goes without its trap (descriptor 3 holds the FIFO open).
  mkfifo "$work/server.in"
  ASAN_OPTIONS=detect_leaks=0 "$server" --port 0 --profile "$profile" \
    --client-config "$config" --stop-on-stdin-close <"$work/server.in" >"$work/server.out" &
  server_pid=$!
  exec 3>"$work/server.in"
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "The test server did not start:" >&2
    cat "$work/server.out" >&2
    return 1
  fi
  echo "Test server on 127.0.0.1:$port"
}

tarnw_stop_testserver() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}

tarnw_private_odbc() {
  work=$(mktemp -d)
  trap 'tarnw_stop_testserver; rm -rf "$work"' EXIT
  export HOME=$work ODBCSYSINI=$work ODBCINI=$work/odbc.ini VO_TMPDIR=$work
  export TARNW_ODBC_HOME=$1
}
