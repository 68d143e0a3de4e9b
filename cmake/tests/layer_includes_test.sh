#!/usr/bin/env bash
# No layer includes a header of a layer above it. Layers, lowest first:
#   runtime foundation session admin/wire client odbc admin driver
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

layers=(runtime foundation session admin/wire client odbc admin driver mechanisms
        cmdservice hostplugin installer grammar testserver)

# Rank of the layer a path (relative to the root) belongs to, into R; -1 for
# none. (A variable, not output: the check runs it for every include, and a
# subshell each time made it slow.)
rank() {
  local path=$1 i
  R=-1
  if [[ $path == admin/wire/* ]]; then
    for i in "${!layers[@]}"; do
      if [[ ${layers[$i]} == admin/wire ]]; then R=$i; return; fi
    done
  fi
  for i in "${!layers[@]}"; do
    [[ ${layers[$i]} == admin/wire ]] && continue
    if [[ $path == "${layers[$i]}"/* ]]; then R=$i; return; fi
  done
}

is_test_code() { [[ /$1 =~ /(tests|testsupport|bench|tools)/ || $1 == testserver/* ]]; }

# The client's test code including the test server.
test_server_exception() { [[ $1 == client/* && $2 == testserver/* ]] && is_test_code "$1"; }

bad=0
while IFS= read -r file; do
  rank "$file"
  own=$R
  [[ $own -lt 0 ]] && continue
  while IFS= read -r inc; do
    rank "$inc"
    target=$R
    [[ $target -lt 0 ]] && continue
    if [[ $target -gt $own ]] && ! test_server_exception "$file" "$inc"; then
      echo "$file includes $inc from a layer above its own"
      bad=1
    elif is_test_code "$inc" && ! is_test_code "$file"; then
      echo "$file includes the test file $inc"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "${layers[@]}" -type f \( -name "*.h" -o -name "*.cpp" -o -name "*.c" \) 2>/dev/null | sort -u)

if [[ $bad -ne 0 ]]; then
  echo "layer order broken"
  exit 1
fi
echo "layer order holds"
