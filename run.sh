#!/usr/bin/env bash
# Builds the release tree, lays out the driver directory
# build/Tarnfield.bundle/Contents/MacOS (oxtwl20.so, the mechanism plug-in,
# the catalogues, oxtwl20.ini), starts the test server on loopback,
# registers the driver and a DSN in private ini files (never /etc) and runs
# a SELECT through isql, printing the rows, and lists the data source's
# tables (isql's help).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
. tools/testserver.sh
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

tarnw_build_testserver

tarnw_private_odbc "$PWD/$bundle"

tarnw_start_testserver "$work" "$profile" "$bundle/Contents/MacOS/oxtwl20.ini"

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
IANAAppCodePage=106
INI
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
odbcinst -i -s -f "$work/dsn.tmpl" >/dev/null

echo "isql: $query"
echo "$query" | isql -b -v Tarnfield alice pw

# The tables of the data source, through the catalog functions.
echo "isql: help"
echo "help" | isql -b -v Tarnfield alice pw
