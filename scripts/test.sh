#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
# Four tests at once (the preset's jobs): most of them wait on sockets and child processes, and
# each takes its own ports, files and limits, so they run side by side even on 2 cores.
ctest --preset dev --output-on-failure
