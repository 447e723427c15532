#!/usr/bin/env bash
# What looking names up costs a pool run: 1,000 targets against 4 local nodes, named by numeric
# addresses, by `localhost` (the hosts file) and by names that a local name server answers after
# 0 and 2 ms (a UDP port on 127.0.0.77 that answers every name with 127.0.0.1, named by a
# resolv.conf bind-mounted in a mount namespace of its own). hyperfine, one try each. Needs root
# (unshare -m); run by hand. Results in build/bench-resolve-pools/.
#
# Usage: bench/resolve_pools.sh
#   BEFORE=/path/to/curve-probe   another build to measure beside build/release (say, of main)
#   RUNS=15                       hyperfine runs of each case
#   SKIP_BUILD=1                  use build/release as it is
set -euo pipefail
if [ -n "${BEFORE:-}" ]; then
  BEFORE=$(realpath "$BEFORE")
  export BEFORE
fi
cd "$(dirname "$0")/.."
out=$PWD/build/bench-resolve-pools

if [ -z "${RESOLVE_POOLS_MOUNTED:-}" ]; then
  if [ -z "${SKIP_BUILD:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target curve-probe curve-probe-node >/dev/null
  fi
  command -v hyperfine >/dev/null || {
    echo "resolve_pools: hyperfine is missing (scripts/install-deps.sh --bench)" >&2
    exit 1
  }
  rm -rf "$out"
  mkdir -p "$out"
  printf 'nameserver 127.0.0.77\noptions timeout:5 attempts:1\n' >"$out/resolv.conf"
  # The rest in a mount namespace of its own (unshare's mounts are private), with that resolv.conf.
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec unshare -m env RESOLVE_POOLS_MOUNTED=1 bash -c \
    'mount --bind "$1" /etc/resolv.conf && exec bash "$2"' -- "$out/resolv.conf" \
    "$PWD/bench/resolve_pools.sh"
fi

probe=build/release/src/main/curve-probe
node=build/release/src/node/curve-probe-node
runs=${RUNS:-15}
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for n in 1 2 3 4; do
  "$node" --io-threads 2 >"$out/node$n.log" 2>&1 &
  pids+=($!)
done
for n in 1 2 3 4; do
  for _ in $(seq 1 100); do
    grep -q '^port=' "$out/node$n.log" && break
    sleep 0.05
  done
done
for kind in numeric localhost named; do
  for i in $(seq 1 250); do
    for n in 1 2 3 4; do
      case $kind in
        numeric) ip=127.0.0.1 ;;
        localhost) ip=localhost ;;
        named) ip=n$n-$i.pool.example ;;
      esac
      echo "$(sed -n 's/^dest=//p' "$out/node$n.log") $ip $(sed -n 's/^port=//p' "$out/node$n.log") n$n-$i"
    done
  done >"$out/$kind.txt"
done

# Answers every A question with 127.0.0.1 (any other with no data), argv[1] seconds after it came.
name_server='
import heapq, select, socket, struct, sys, time
delay = float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.77", 53))
pending = []
while True:
    wait = max(0.0, pending[0][0] - time.monotonic()) if pending else None
    if select.select([s], [], [], wait)[0]:
        q, peer = s.recvfrom(512)
        i = 12
        while q[i] != 0:
            i += q[i] + 1
        a = struct.unpack(">H", q[i + 1:i + 3])[0] == 1
        reply = q[:2] + struct.pack(">HHHHH", 0x8180, 1, int(a), 0, 0) + q[12:i + 5]
        if a:
            reply += b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        heapq.heappush(pending, (time.monotonic() + delay, len(pending), reply, peer))
    while pending and pending[0][0] <= time.monotonic():
        s.sendto(*heapq.heappop(pending)[2:])
'

# hyperfine over the pool of `kind`, each build a case; the results as $out/<label>.json.
measure() {
  local kind=$1 label=$2 args=()
  if [ -n "${BEFORE:-}" ]; then
    args+=(-n "before, $label" "$BEFORE --targets $out/$kind.txt --timeout 5 --tries-count 1")
  fi
  args+=(-n "after, $label" "$probe --targets $out/$kind.txt --timeout 5 --tries-count 1")
  hyperfine -N -w 2 -r "$runs" --export-json "$out/$label.json" "${args[@]}"
}
measure numeric numeric
measure localhost localhost
for delay in 0 0.002; do
  /usr/bin/python3 -c "$name_server" "$delay" &
  server=$!
  sleep 0.3
  measure named "named-$delay"
  kill "$server"
done
