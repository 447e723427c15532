#!/usr/bin/env bash
# Measures the peak resident memory of a pool run against the size of the pool: curve-probe
# --targets with the settings of bench/fleet.sh (text output, one try, --parallel 256) over 8
# local answering nodes, for each size, a few rounds each. Run by hand; prints one line per run
# (size, wall s, user s, system s, peak RSS KiB) and the median of each size; results in
# build/bench-memory/.
#
# Usage: bench/pool_memory.sh   (builds curve-probe and curve-probe-node of the release preset)
#   SIZES="1000 10000" ROUNDS=3 NODES=8 NODE_IO_THREADS=2 PARALLEL=256 TIMEOUT=5
#   OUTPUT=text   the --output format
#   SKIP_BUILD=1  use build/release as it is
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

SIZES=${SIZES:-"1000 10000"}
ROUNDS=${ROUNDS:-3}
NODES=${NODES:-8}
NODE_IO_THREADS=${NODE_IO_THREADS:-2}
PARALLEL=${PARALLEL:-256}
TIMEOUT=${TIMEOUT:-5}
OUTPUT=${OUTPUT:-text}

out=$repo/build/bench-memory
probe=$repo/build/release/src/main/curve-probe
node=$repo/build/release/src/node/curve-probe-node
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe curve-probe-node >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=bench/local_nodes.sh
. "$repo/bench/local_nodes.sh"

for ((i = 1; i <= NODES; i++)); do start_node "n$i" --io-threads "$NODE_IO_THREADS"; done
nodes=()
for ((i = 1; i <= NODES; i++)); do nodes+=("$(node_field "n$i" dest) 127.0.0.1 $(node_field "n$i" port)"); done

for n in $SIZES; do
  for ((k = 0; k < n; k++)); do echo "${nodes[k % NODES]} t$k"; done >"$out/targets-$n.txt"
  for ((round = 0; round < ROUNDS; round++)); do
    figures=$(/usr/bin/python3 "$repo/bench/measure.py" /dev/null "$out/output-$n.txt" "$probe" \
      --targets "$out/targets-$n.txt" --timeout "$TIMEOUT" --tries-count 1 \
      --parallel "$PARALLEL" --output "$OUTPUT") || true
    echo "$n $figures" | tee -a "$out/runs.txt"
  done
done
# The median of each size.
awk '{ runs[$1] = runs[$1] " " $0 } END { for (n in runs) print n }' "$out/runs.txt" |
  sort -n | while read -r n; do
  awk -v n="$n" '$1 == n { print $5 }' "$out/runs.txt" | sort -n |
    awk -v n="$n" '{ v[NR] = $1 } END { printf "N = %s: median peak RSS %.1f MiB\n", n, v[int((NR + 1) / 2)] / 1024 }'
done
