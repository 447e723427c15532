# Local curve-probe-node processes for the pool benchmarks, sourced by fleet.sh, pool_memory.sh
# and pool_parallel.sh. Needs $node (the curve-probe-node binary) and $out (the results folder);
# each node's output goes to $out/<name>.node, and every node is stopped when the script exits.
# shellcheck shell=bash disable=SC2154 # $node and $out are the sourcing script's

node_pids=()

stop_nodes() {
  local pid
  for pid in "${node_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_nodes EXIT

start_node() { # name [node options]
  local name=$1
  shift
  "$node" "$@" >"$out/$name.node" 2>&1 &
  node_pids+=($!)
}

# node_field name dest|port: what the node printed once it was ready.
node_field() {
  local i
  for ((i = 0; i < 100; i++)); do
    if grep -q "^$2=" "$out/$1.node"; then
      sed -n "s/^$2=//p" "$out/$1.node"
      return
    fi
    sleep 0.05
  done
  echo "bench: node $1 did not start: $(cat "$out/$1.node")" >&2
  exit 1
}
