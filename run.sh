#!/usr/bin/env bash
# Builds the release tree, lays out the driver directory
# build/Tarnfield.bundle/Contents/MacOS (oxtwl20.so, the mechanism plug-in,
# the catalogues, oxtwl20.ini), starts the test server on loopback,
# registers the driver and a DSN in private ini files (never /etc) and runs
# a SELECT through isql, printing the rows.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
tarnw_install_missing

# What the test server answers with: its profile (a SQLite file made from
# the profile's seed script), and the SELECT to run.
profile=testserver/profiles/sqlite.ini
query="SELECT id, amount, label, created FROM sample"

build=build/release
bundle=build/Tarnfield.bundle
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)"
rm -rf "$bundle"
mkdir -p "$(dirname "$bundle")"
cp -a "$build/Tarnfield.bundle" "$bundle"
echo "Driver directory: $bundle/Contents/MacOS"
ls -l "$bundle/Contents/MacOS"

# The test server is test code: it is built in the test tree only.
testbuild=build/test
if [ ! -f "$testbuild/CMakeCache.txt" ]; then
  cmake -S . -B "$testbuild" -DTARNW_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$testbuild" -j "$(nproc)" --target tw_testserver
server=$testbuild/testserver/tw_testserver

work=$(mktemp -d)
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work ODBCSYSINI=$work ODBCINI=$work/odbc.ini VO_TMPDIR=$work
export TARNW_ODBC_HOME=$PWD/$bundle

# The server stops when its standard input closes (descriptor 3 here).
mkfifo "$work/server.in"
ASAN_OPTIONS=detect_leaks=0 "$server" --port 0 --profile "$profile" \
  --client-config "$bundle/Contents/MacOS/oxtwl20.ini" <"$work/server.in" >"$work/server.out" &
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
  exit 1
fi
echo "Test server on 127.0.0.1:$port"

cat >"$work/driver.tmpl" <<INI
[Tarnfield]
Description=Tarnfield
Driver=$PWD/$bundle/Contents/MacOS/oxtwl20.so
INI
cat >"$work/dsn.tmpl" <<INI
[Tarnfield]
Driver=Tarnfield
Host=127.0.0.1
Port=$port
INI
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
odbcinst -i -s -f "$work/dsn.tmpl" >/dev/null

echo "isql: $query"
echo "$query" | isql -b -v Tarnfield alice pw
