#!/usr/bin/env bash
# Counts the descriptors a pool run holds at most, for the allowance per open probe
# (FILES_PER_PROBE): curve-probe --targets against local nodes that answer (4,000 targets), that
# never answer, and a mix of closed ports (the wire check) and names (the look-up), at several
# --parallel. A 2 s wait, one try.
# Run by hand; prints one line per run (bench/open_files.py).
#
# Usage: bench/pool_open_files.sh   (builds curve-probe and curve-probe-node of the release preset)
#   PARALLEL="8 64 256 1000" NODES=10   SKIP_BUILD=1  use build/release as it is
set -euo pipefail
cd "$(dirname "$0")/.."

PARALLEL=${PARALLEL:-"8 64 256 1000"}
NODES=${NODES:-10}
out=build/bench-open-files
probe=build/release/src/main/curve-probe
node=build/release/src/node/curve-probe-node
if [ -z "${SKIP_BUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe curve-probe-node >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=bench/local_nodes.sh
. bench/local_nodes.sh

for i in $(seq 1 "$NODES"); do start_node "n$i" --io-threads 2; done
start_node silent --mode silent
silent_dest=$(node_field silent dest)
silent_port=$(node_field silent port)
for i in $(seq 1 "$NODES"); do
  dest=$(node_field "n$i" dest)
  port=$(node_field "n$i" port)
  for k in $(seq 1 400); do echo "$dest 127.0.0.1 $port n$i-$k"; done
done >"$out/answering.txt"
# Three rounds of --parallel each: the probes of one round end together, at their wait, while the
# next round starts.
write_waiting_pools() { # parallel
  local k
  for k in $(seq 1 $((3 * $1))); do echo "$silent_dest 127.0.0.1 $silent_port s$k"; done \
    >"$out/silent.txt"
  for k in $(seq 1 $((3 * $1))); do
    case $((k % 3)) in
      0) echo "$silent_dest localhost $silent_port m$k" ;;
      1) echo "$silent_dest localhost 1 m$k" ;;
      2) echo "$silent_dest 127.0.0.1 1 m$k" ;;
    esac
  done >"$out/mixed.txt"
}

for parallel in $PARALLEL; do
  write_waiting_pools "$parallel"
  for pool in answering silent mixed; do
    printf '%-9s --parallel %-4s ' "$pool" "$parallel"
    # --no-fail-fast: closed ports hold their place for the whole wait, as when measured first.
    bench/open_files.py "$parallel" "$probe" --targets "$out/$pool.txt" --parallel "$parallel" \
      --timeout 2 --tries-count 1 --no-fail-fast
  done
done
