#!/usr/bin/env bash
# Fails when a C++ file of the project differs from .clang-format, naming the files.
# Usage: check_format.sh <source root>
set -uo pipefail
cd "$1" || exit 2
mapfile -d '' files < <(find src tools tests bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
  -not -path '*/node_modules/*' -print0 | sort -z)
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "$report" | grep -o '^[^:]*\.[ch]pp' | sort -u | sed 's/^/not formatted (clang-format -i): /'
  exit 1
fi
echo "${#files[@]} files formatted"
