#!/usr/bin/env bash
# Installs what is missing, builds, and runs curve-probe. With no arguments it runs a demo: it
# starts the bundled local node on loopback, probes it, and stops the node. With --pool alone it
# runs the pool demo: a local pool of four nodes written by curve-probe-node --write-genesis, one
# of them a transaction behind and one with its node port off, probed from the pool's genesis
# file on both stacks. With other arguments it passes them to
# curve-probe unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Only the two programs, in the release folder; the folder is configured once, and a build with
# nothing changed does nothing. What is built shows on standard error, apart from the probe's own
# output.
if [ ! -f build/release/CMakeCache.txt ]; then
  echo "demo: configuring build/release (cmake --preset release)" >&2
  cmake --preset release >/dev/null
fi
echo "demo: building curve-probe and curve-probe-node in build/release" >&2
cmake --build --preset release --target curve-probe curve-probe-node | sed -n '/^ninja: no work/!p' >&2
bin=build/release/src

# Waits for the line "port=..." in the node output file $1; false when the node never tells it.
wait_for_port() {
  for _ in $(seq 100); do
    grep -q '^port=' "$1" && return 0
    sleep 0.05
  done
  return 1
}

# Stops the pool demo's nodes and removes its folder.
stop_pool() {
  local pid
  for pid in "${pool_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$pool_work"
}

pool_demo() {
  pool_work=$(mktemp -d)
  pool_pids=()
  trap stop_pool EXIT
  local work=$pool_work
  echo "\$ curve-probe-node --write-genesis 4 pool"
  "$bin/node/curve-probe-node" --write-genesis 4 "$work/pool" | sed "s|$work/||g"
  # Node4 holds the first 3 of the pool's 4 transactions: a node that is behind. Node3 serves
  # its client port but not its node port: out of consensus, though its clients reach it.
  for k in 1 2 3 4; do
    local faked=()
    [ "$k" = 3 ] && faked=(--node-port off)
    [ "$k" = 4 ] && faked=(--ledger-size 3)
    echo "\$ curve-probe-node --pool pool --node $k${faked[*]:+ ${faked[*]}} &"
    "$bin/node/curve-probe-node" --pool "$work/pool" --node "$k" "${faked[@]}" >"$work/node$k" &
    pool_pids+=($!)
  done
  for k in 1 2 3 4; do
    wait_for_port "$work/node$k" || { echo "node $k of the pool did not start" >&2; exit 1; }
  done

  echo "\$ curve-probe --genesis pool/pool_genesis --stack both --timeout 5 --tries-count 1"
  "$bin/main/curve-probe" --genesis "$work/pool/pool_genesis" --stack both --timeout 5 \
    --tries-count 1 |
    sed "s|$work/||g" || true
}

if [ "$*" = "--pool" ]; then
  pool_demo
  exit 0
fi

if [ $# -gt 0 ]; then
  exec "$bin/main/curve-probe" "$@"
fi

node_out=$(mktemp)
"$bin/node/curve-probe-node" >"$node_out" &
node_pid=$!
trap 'kill "$node_pid" 2>/dev/null; wait "$node_pid" 2>/dev/null; rm -f "$node_out"' EXIT

wait_for_port "$node_out" || true
dest=$(sed -n 's/^dest=//p' "$node_out")
port=$(sed -n 's/^port=//p' "$node_out")
[ -n "$dest" ] && [ -n "$port" ] || { echo "the local node did not start" >&2; exit 1; }

echo "\$ curve-probe --dest $dest --zmq_ip 127.0.0.1 --zmq_port $port"
"$bin/main/curve-probe" --dest "$dest" --zmq_ip 127.0.0.1 --zmq_port "$port"
