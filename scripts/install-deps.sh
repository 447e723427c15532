#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing curve-probe need (skips what is there):
#   scripts/install-deps.sh [--all] [--bench]   --all: sanitizer, fuzzing, static-check and
#                                               packaging tools; --bench: what bench/run.sh
#                                               measures with
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libzmq3-dev libsodium-dev libmicrohttpd-dev libcpp-httplib-dev prometheus-cpp-dev
  googletest libgtest-dev libgmock-dev nlohmann-json3-dev
  libyaml-cpp-dev libgnutls28-dev libcrypt-dev openssl
)
for set in "$@"; do
  case "$set" in
    # Extra tools for the sanitizer, fuzzing, resource and static checks, for
    # scripts/package-check.sh (the Debian package, manual pages, completions, systemd unit), the
    # Prometheus server that the exporter's scrape test runs, and the veth pairs and nftables
    # firewalls of the rate-limit and path trace tests (label netns; curl asks the exporter in its
    # namespace).
    --all) packages+=(clang libclang-rt-14-dev valgrind clang-format clang-tidy
      dpkg-dev lintian mandoc man-db zsh fish systemd file prometheus iproute2 nftables curl) ;;
    # What bench/run.sh measures with and against.
    --bench) packages+=(hyperfine valgrind python3-zmq time wrk prometheus-blackbox-exporter curl) ;;
    *) echo "usage: scripts/install-deps.sh [--all] [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
