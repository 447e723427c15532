#!/usr/bin/env bash
# Static checks: clang-format over every C/C++ file, clang-tidy (.clang-tidy, every finding an
# error) over the sources and tests, and over the fuzz targets when a `fuzz` preset build has been
# configured (build/fuzz). Needs a configured build directory (default build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}

git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | xargs clang-format --dry-run --Werror
git ls-files 'src/*.cpp' 'tests/*.cpp' |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>&1 |
  { ! grep -E -A3 'error:'; }
if [ -f build/fuzz/compile_commands.json ]; then
  git ls-files 'fuzz/*.cpp' |
    xargs -P "$(nproc)" -n 1 clang-tidy -p build/fuzz --quiet --extra-arg=-Wno-unknown-warning-option 2>&1 |
    { ! grep -E -A3 'error:'; }
fi
echo "lint: clean"
