#!/usr/bin/env bash
# Start-up to the front page beside its references (the dlopen-only program and `emu --help`),
# warm and fresh store, interleaved runs: builds what it needs in the host build and prints the
# ratios (min / median / max).
#
#   bash Scripts/startup-benchmark.sh [Google Benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host -j 8 --target FrontPageBenchmark >/dev/null
exec build/host/Tests/EndToEnd/FrontPage/FrontPageBenchmark "$@"
