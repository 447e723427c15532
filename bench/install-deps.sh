#!/usr/bin/env bash
# Installs the Debian 12 packages that bench/run.sh needs on top of the build's (skips what is
# there). Not part of CI: the benchmark is run by hand.
set -euo pipefail

packages=(hyperfine valgrind python3-zmq time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
