#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format 14 makes
# of it under the tree's .clang-format; lists the files that differ.
# Usage: tools/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "check_format: $formatter is not installed" >&2
  exit 2
fi

differing=()
while IFS= read -r -d '' file; do
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    differing+=("$file")
  fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')

if [ ${#differing[@]} -eq 0 ]; then
  exit 0
fi
if [ "${1:-}" = "--fix" ]; then
  "$formatter" --style=file -i "${differing[@]}"
  echo "check_format: formatted ${#differing[@]} file(s)"
  exit 0
fi
echo "check_format: ${#differing[@]} file(s) differ from .clang-format (run tools/check_format.sh --fix):" >&2
printf '  %s\n' "${differing[@]}" >&2
exit 1
