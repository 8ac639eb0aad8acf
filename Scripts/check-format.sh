#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of it (.clang-format).
# Form and string package definitions keep their nested layout between clang-format off/on.
set -euo pipefail
cd "$(dirname "$0")/.."
Bad=$(git ls-files -z '*.cpp' '*.h' |
      xargs -0 -n 16 -P "$(nproc)" sh -c 'for F; do clang-format --dry-run "$F" 2>&1 | grep -q . && echo "$F"; done; true' sh)
if [ -n "$Bad" ]; then
  echo "check-format: not formatted by clang-format (run: clang-format -i FILE):"
  echo "$Bad" | sort | sed 's/^/  /'
  exit 1
fi
echo "check-format: every C++ source is formatted"
