#!/usr/bin/env bash
# No layer includes a header of a layer above it. Layers, lowest first:
#   runtime foundation session wire client odbc admin driver
#   mechanisms cmdservice hostplugin installer grammar
# Code in a tests/, testsupport/, bench/ or tools/ folder may also include
# the test support of its own and lower layers; other code includes no file
# from such a folder.
# testserver/ (test code, never installed) sits above every layer. The one
# exception to the order: the client's test code links the test server in
# process and may include its headers; nothing else below it may.
#   layer_includes_test.sh <source root>
set -u
cd "${1:-.}" || exit 2

layers=(runtime foundation session wire client odbc admin driver mechanisms
        cmdservice hostplugin installer grammar testserver)

# One pass over every include line of every source file of the layers.
find "${layers[@]}" -type f \( -name "*.h" -o -name "*.cpp" -o -name "*.c" \) 2>/dev/null |
  sort -u |
  xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
  awk -v layers="${layers[*]}" '
    BEGIN { n = split(layers, L, " ") }
    # Rank of the layer a path (relative to the root) belongs to; 0 for none.
    function rank(p,   i) {
      for (i = 1; i <= n; i++) if (index(p, L[i] "/") == 1) return i
      return 0
    }
    function testcode(p) {
      return ("/" p) ~ /\/(tests|testsupport|bench|tools)\// || index(p, "testserver/") == 1
    }
    # The client test code including the test server.
    function testServerException(f, i) {
      return index(f, "client/") == 1 && index(i, "testserver/") == 1 && testcode(f)
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = substr($0, length(file) + 2)
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/, "", inc); sub(/".*/, "", inc)
      own = rank(file); if (!own) next
      target = rank(inc); if (!target) next
      if (target > own && !testServerException(file, inc)) {
        print file " includes " inc " from a layer above its own"; bad = 1
      } else if (testcode(inc) && !testcode(file)) {
        print file " includes the test file " inc; bad = 1
      }
    }
    END {
      if (bad) { print "layer order broken"; exit 1 }
      print "layer order holds"
    }'
