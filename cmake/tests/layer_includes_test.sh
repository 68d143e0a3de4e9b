#!/usr/bin/env bash
# Every layer includes only its own headers and those of the layers it
# stands on, directly or through another one, as its library links them:
#
#   messages    (nothing: the message ids generated from the catalogues)
#   platform    (nothing)
#   runtime     messages
#   foundation  runtime
#   session     runtime
#   wire        runtime
#   client      wire session foundation runtime
#   odbc        foundation runtime
#   admin       client wire
#   driver      admin odbc client platform
#   mechanisms  client
#   grammar     foundation
#   cmdservice  platform runtime
#   hostplugin  platform runtime
#   installer   platform runtime
#
# So the client core and the ODBC framework never include each other, the
# wire forms include neither client/ nor admin/, and nothing below the
# driver includes driver/. The grammar classes stand on the foundation
# classes alone, although the driver's shared object carries them. The
# companion programs (cmdservice hostplugin installer) stand on the
# stand-ins of platform/ and the runtime alone: none of them reaches the
# driver, the client core or another companion. platform/ holds the
# stand-ins of our own for platform interfaces Linux lacks; they include
# nothing of the system's layers.
# Code in a tests/, testsupport/, bench/ or tools/ folder may also include
# the test support of its own layer and of the layers it stands on; other
# code (the product) includes no file from such a folder.
# testserver/ (test code, never installed) stands on admin client wire session
# runtime, and no other code includes it; the exceptions are the test code
# of the client and of the driver, which link the test server in process and
# may include its headers. fuzz/ is test code that stands on the layers its
# targets parse with, listed below like any other layer's.
# odbc/statement/basestmtfields.h, the statement's state for the
# framework's own units, is included by odbc/ alone.
# An include names its file from the source root: one that climbs with
# "../", or that names a folder which is no layer, breaks the graph; so does
# a top-level folder holding C or C++ sources that the graph does not list.
#   layer_includes_test.sh <source root>
set -u
cd "${1:-.}" || exit 2

# <layer>:<the layers it stands on directly>
graph=(messages:
       platform:
       runtime:messages
       foundation:runtime
       session:runtime
       wire:runtime
       client:wire,session,foundation,runtime
       odbc:foundation,runtime
       admin:client,wire
       driver:admin,odbc,client,platform
       mechanisms:client
       cmdservice:platform,runtime
       hostplugin:platform,runtime
       installer:platform,runtime
       grammar:foundation
       testserver:admin,client,wire,session,runtime
       fuzz:odbc,admin,mechanisms,grammar,cmdservice,installer,platform)

# Top-level folders without C or C++ sources of a layer: the build's own
# scripts, the helper scripts and the build trees.
notLayers=(cmake tools)

layers=()
for entry in "${graph[@]}"; do layers+=("${entry%%:*}"); done

# A top-level folder with sources that the graph does not know.
unknown=0
for dir in */; do
  dir=${dir%/}
  case " ${layers[*]} ${notLayers[*]} " in *" $dir "*) continue ;; esac
  case $dir in build | build-* | build_*) continue ;; esac
  if [ -n "$(find "$dir" -type f \( -name "*.h" -o -name "*.cpp" -o -name "*.c" \) -print -quit)" ]; then
    echo "$dir/ holds sources but is no layer of the graph"; unknown=1
  fi
done

# One pass over every include line of every source file of the layers.
find "${layers[@]}" -type f \( -name "*.h" -o -name "*.cpp" -o -name "*.c" \) 2>/dev/null |
  sort -u |
  xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
  awk -v graph="${graph[*]}" '
    BEGIN {
      n = split(graph, G, " ")
      for (i = 1; i <= n; i++) {
        split(G[i], pair, ":")
        L[i] = pair[1]
        m = split(pair[2], deps, ",")
        for (j = 1; j <= m; j++) below[pair[1], deps[j]] = 1
      }
      # What a layer stands on through others, until nothing is added.
      do {
        added = 0
        for (a = 1; a <= n; a++) for (b = 1; b <= n; b++) for (c = 1; c <= n; c++)
          if ((L[a], L[b]) in below && (L[b], L[c]) in below && !((L[a], L[c]) in below)) {
            below[L[a], L[c]] = 1; added = 1
          }
      } while (added)
    }
    # The layer a path (relative to the root) belongs to; "" for none.
    function layer(p,   i) {
      for (i = 1; i <= n; i++) if (index(p, L[i] "/") == 1) return L[i]
      return ""
    }
    function testcode(p) {
      return ("/" p) ~ /\/(tests|testsupport|bench|tools)\// || index(p, "testserver/") == 1 ||
             index(p, "fuzz/") == 1
    }
    # The client and driver test code including the test server.
    function testServerException(f, i) {
      return (index(f, "client/") == 1 || index(f, "driver/") == 1) &&
             index(i, "testserver/") == 1 && testcode(f)
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = substr($0, length(file) + 2)
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/, "", inc); sub(/".*/, "", inc)
      own = layer(file); if (own == "") next
      if (index(inc, "/") == 0) next
      target = layer(inc)
      if (index("/" inc, "/../") > 0) {
        print file " includes " inc ": an include names its file from the source root"; bad = 1
      } else if (target == "") {
        print file " includes " inc ": " substr(inc, 1, index(inc, "/") - 1) "/ is no layer"; bad = 1
      } else if (target != own && !((own, target) in below) && !testServerException(file, inc)) {
        print file " includes " inc ": " own "/ does not stand on " target "/"; bad = 1
      } else if (testcode(inc) && !testcode(file)) {
        print file " includes the test file " inc; bad = 1
      } else if (inc == "odbc/statement/basestmtfields.h" && own != "odbc") {
        print file " includes the framework-internal " inc; bad = 1
      }
    }
    END {
      if (bad) { print "layer graph broken"; exit 1 }
      print "layer graph holds"
    }'
status=$?
if [ "$unknown" -ne 0 ]; then
  echo "layer graph broken"
  exit 1
fi
exit "$status"
