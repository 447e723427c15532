#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing curve-probe need (skips what is there).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libzmq3-dev libsodium-dev
  googletest libgtest-dev libgmock-dev
)
if [ "${1:-}" = "--all" ]; then
  # Extra tools for the sanitizer, fuzzing, resource and static checks.
  packages+=(clang libclang-rt-14-dev valgrind clang-format clang-tidy)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
