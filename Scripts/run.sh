#!/usr/bin/env bash
# Runs the emulated machine: installs what a fresh Debian machine lacks, configures and builds the
# host preset (emu and the images it starts), then runs `build/host/emu run` with the arguments
# given, e.g. `bash Scripts/run.sh --machine my-machine.toml`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target emu
exec build/host/emu run "$@"
