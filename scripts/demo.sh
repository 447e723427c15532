#!/usr/bin/env bash
# Installs what is missing, builds, and runs curve-probe.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
build/release/src/main/curve-probe "$@"
