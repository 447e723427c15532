#!/usr/bin/env bash
# Measures a pool run's wall time against --parallel, the figures behind its default: 1000
# targets over 50 local answering nodes (20 names each), and the same with every tenth target a
# silent node (a 2 s wait). Run by hand; hyperfine's tables go to build/bench-pool/.
#
# Usage: bench/pool_parallel.sh   (builds curve-probe and curve-probe-node of the release preset)
#   SKIP_BUILD=1   use build/release as it is
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/bench-pool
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

for i in $(seq 1 50); do start_node "n$i"; done
start_node silent --mode silent
for i in $(seq 1 50); do
  dest=$(node_field "n$i" dest)
  port=$(node_field "n$i" port)
  for k in $(seq 1 20); do echo "$dest 127.0.0.1 $port n$i-$k"; done
done >"$out/answer.txt"
silent="$(node_field silent dest) 127.0.0.1 $(node_field silent port)"
awk -v silent="$silent" '{ if (NR % 10 == 0) print silent, "s" NR; else print }' \
  "$out/answer.txt" >"$out/mixed.txt"

hyperfine -N --warmup 1 --runs 5 -L parallel 1,8,32,64,128,256,512,1000 \
  --export-markdown "$out/answer.md" \
  "$probe --targets $out/answer.txt --timeout 15 --tries-count 1 --parallel {parallel}"
# Exit status 1: a tenth of the targets do not answer, as intended.
hyperfine -N -i --runs 3 -L parallel 16,64,128,256,512,1000 \
  --export-markdown "$out/mixed.md" \
  "$probe --targets $out/mixed.txt --timeout 2 --tries-count 1 --parallel {parallel}"
cat "$out/answer.md" "$out/mixed.md"
