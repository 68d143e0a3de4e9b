#!/usr/bin/env bash
# The layer check against small trees, one broken arrow each, and a tree
# that keeps every arrow: each case is <verdict> <file> <its include line>,
# laid into a fresh tree beside the harmless files below.
#   layer_includes_cases.sh <path of layer_includes_test.sh>
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=(
  'holds  driver/a.cpp           #include "odbc/b.h"'
  'holds  client/a.cpp           #include "runtime/b.h"'
  'holds  fuzz/a.cpp             #include "odbc/testsupport/t.h"'
  'holds  driver/tests/a.cpp     #include "testserver/core/s.h"'
  'broken odbc/a.cpp             #include "client/b.h"'
  'broken cmdservice/a.cpp       #include "odbc/b.h"'
  'broken installer/a.cpp        #include "client/b.h"'
  'broken hostplugin/a.cpp       #include "cmdservice/b.h"'
  'broken fuzz/a.cpp             #include "driver/b.h"'
  'broken runtime/a.cpp          #include "../odbc/b.h"'
  'broken runtime/a.cpp          #include "nolayer/b.h"'
  'broken newlayer/a.cpp         #include "runtime/b.h"'
  'broken driver/a.cpp           #include "odbc/tests/t.h"'
)

failed=0
for entry in "${cases[@]}"; do
  read -r verdict file include <<<"$entry"
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/runtime" "$tree/cmake"
  echo '#include "runtime/b.h"' >"$tree/runtime/c.cpp"
  mkdir -p "$tree/$(dirname "$file")"
  echo "$include" >"$tree/$file"
  if bash "$check" "$tree" >"$work/out" 2>&1; then got=holds; else got=broken; fi
  if [ "$got" != "$verdict" ]; then
    echo "FAIL: $file with $include: expected $verdict, got $got"
    cat "$work/out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "every case as expected"
exit "$failed"
