#!/usr/bin/env bash
# Configures and builds curve-probe as a Debian package build does: a Release build with the
# flags of dpkg-buildflags (hardening=+all: -O2 -g, -fstack-protector-strong, -D_FORTIFY_SOURCE=2,
# -Wformat -Werror=format-security, -Wl,-z,relro -Wl,-z,now), CMAKE_INSTALL_PREFIX=/usr, and
# warnings as errors, so that CI sees each warning these flags bring before a packager does.
# The programs and tests are built; `cpack -G DEB` in the folder then makes the package.
#   scripts/debian-build.sh [build folder, default build/package]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}

command -v dpkg-buildflags >/dev/null || { echo "debian-build: needs dpkg-dev" >&2; exit 1; }
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cppflags=$(flags CPPFLAGS)
# Release's own -O3 would override the -O2 that Debian builds with; NDEBUG is all it keeps.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_C_FLAGS="$cppflags $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCURVE_PROBE_WERROR=ON -DCURVE_PROBE_TESTS=ON -DCURVE_PROBE_FUZZ=OFF -DCURVE_PROBE_BENCH=OFF
cmake --build "$build"
