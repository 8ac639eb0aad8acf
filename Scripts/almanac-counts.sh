#!/usr/bin/env bash
# Almanac's instruction counts under callgrind, from the host build's AlmanacBenchmark:
# instructions per call of Get32 (plain token), Get32Ex (last of 64 token spaces) and Get16 (a
# variable-backed token), and the driver entry's instructions per token between 1,000 and
# 4,000 tokens (with the count at 250 tokens, to show that the entry stays linear).
#
#   bash Scripts/almanac-counts.sh [BUILD_DIR]      (default build/host)
set -euo pipefail
cd "$(dirname "$0")/.."
Build=${1:-build/host}
Bench=$Build/Tests/Almanac/AlmanacBenchmark
[[ -x $Bench ]] || cmake --build "$Build" --target AlmanacBenchmark >/dev/null

# Instructions callgrind collects for one run of the benchmark with the given arguments.
Collected() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 | awk '/Collected/ {print $NF}'
}

Calls=100000
for Op in plain extended variable; do
  Base=$(Collected "$Bench" --count "$Op" 0)
  Run=$(Collected "$Bench" --count "$Op" "$Calls")
  printf '%-10s %6d instructions per call\n' "$Op" $(((Run - Base) / Calls))
done

declare -A Entry
for Tokens in 250 1000 4000; do
  Entry[$Tokens]=$(Collected --toggle-collect='*StartOnce*' "$Bench" --entry "$Tokens")
done
printf 'entry      %6d instructions per token (1,000 to 4,000 tokens)\n' $(((Entry[4000] - Entry[1000]) / 3000))
printf 'entry      %6d instructions per token (250 to 1,000 tokens)\n' $(((Entry[1000] - Entry[250]) / 750))
