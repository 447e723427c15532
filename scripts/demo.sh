#!/usr/bin/env bash
# Installs what is missing, builds, and runs curve-probe. With no arguments it runs a demo: it
# starts the bundled local node on loopback, probes it, and stops the node. With arguments it
# passes them to curve-probe unchanged.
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

if [ $# -gt 0 ]; then
  exec "$bin/main/curve-probe" "$@"
fi

node_out=$(mktemp)
"$bin/node/curve-probe-node" >"$node_out" &
node_pid=$!
trap 'kill "$node_pid" 2>/dev/null; wait "$node_pid" 2>/dev/null; rm -f "$node_out"' EXIT

for _ in $(seq 100); do
  grep -q '^port=' "$node_out" && break
  sleep 0.05
done
dest=$(sed -n 's/^dest=//p' "$node_out")
port=$(sed -n 's/^port=//p' "$node_out")
[ -n "$dest" ] && [ -n "$port" ] || { echo "the local node did not start" >&2; exit 1; }

echo "\$ curve-probe --dest $dest --zmq_ip 127.0.0.1 --zmq_port $port"
"$bin/main/curve-probe" --dest "$dest" --zmq_ip 127.0.0.1 --zmq_port "$port"
