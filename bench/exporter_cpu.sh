#!/usr/bin/env bash
# The exporter's CPU time per /probe request at a steady trickle (one request every INTERVAL_MS,
# as a Prometheus scraping its targets) and under load (wrk, LOADED connections),
# beside the libsodium work of one client probe timed alone in the same run
# (curve-probe-crypto-timing), with the threads' wake-ups (voluntary context switches) per
# request. CPU and wake-ups are the exporter process's own, from /proc/<pid>/stat and
# /proc/<pid>/task/*/status, so that a shared machine's load moves them little. Run by hand,
# never in CI; results in build/bench-exporter-cpu/.
#
# Usage: bench/exporter_cpu.sh   (builds the release preset first)
#   EXPORTERS="build/release/src/exporter/curve-probe-exporter"  exporters measured side by side,
#                           in turn, each round; the word "blackbox" stands for the Debian
#                           prometheus-blackbox-exporter's tcp module probing the same ports
#   NODES=8 ROUNDS=3 TRICKLE=1000 INTERVAL_MS=15 LOADED=64 DURATION=5
#   CONNECTIONS=1           the trickle's connections, taking its requests in turn
#   SKIP_BUILD=1            use build/release as it is
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

NODES=${NODES:-8}
ROUNDS=${ROUNDS:-3}
TRICKLE=${TRICKLE:-1000}
CONNECTIONS=${CONNECTIONS:-1}
INTERVAL_MS=${INTERVAL_MS:-15}
LOADED=${LOADED:-64}
DURATION=${DURATION:-5}
EXPORTERS=${EXPORTERS:-build/release/src/exporter/curve-probe-exporter}
out=$repo/build/bench-exporter-cpu
node=$repo/build/release/src/node/curve-probe-node
crypto=$repo/build/release/bench/curve-probe-crypto-timing

command -v wrk >/dev/null || { echo "bench: needs wrk (scripts/install-deps.sh --bench)" >&2; exit 1; }
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe-exporter curve-probe-node \
    curve-probe-crypto-timing >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=bench/local_nodes.sh
. "$repo/bench/local_nodes.sh"
for ((i = 1; i <= NODES; i++)); do start_node "n$i" --io-threads 2; done
paths=()
for ((i = 1; i <= NODES; i++)); do
  echo "$(node_field "n$i" dest) 127.0.0.1 $(node_field "n$i" port) n$i" >>"$out/targets.txt"
  paths+=("/probe?target=n$i")
done

blackbox_paths=()
for ((i = 1; i <= NODES; i++)); do
  blackbox_paths+=("/probe?module=tcp_connect&target=127.0.0.1:$(node_field "n$i" port)")
done
cat >"$out/blackbox.yml" <<YAML
modules:
  tcp_connect:
    prober: tcp
    timeout: 5s
YAML

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

# Starts the exporter $1 and sets $exporter_pid, $exporter_port and $probe_paths.
start_exporter() {
  if [ "$1" = blackbox ]; then
    exporter_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    /usr/bin/prometheus-blackbox-exporter --config.file="$out/blackbox.yml" \
      --web.listen-address="127.0.0.1:$exporter_port" >"$out/exporter.log" 2>&1 &
    exporter_pid=$!
    probe_paths=("${blackbox_paths[@]}")
    for _ in $(seq 100); do
      curl -sf "http://127.0.0.1:$exporter_port/-/healthy" >/dev/null && return
      sleep 0.1
    done
    echo "bench: the blackbox exporter did not start: $(cat "$out/exporter.log")" >&2
    exit 1
  fi
  probe_paths=("${paths[@]}")
  "$1" --targets "$out/targets.txt" --listen 127.0.0.1:0 >"$out/exporter.log" 2>&1 &
  exporter_pid=$!
  for _ in $(seq 100); do
    exporter_port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out/exporter.log")
    [ -n "$exporter_port" ] && return
    sleep 0.1
  done
  echo "bench: the exporter did not start: $(cat "$out/exporter.log")" >&2
  exit 1
}

# Runs "$@" against the exporter and prints "requests us_per_request wakeups_per_request"; the
# command prints the number of requests it made on its last line.
measure() {
  local before_cpu before_wake requests
  before_cpu=$(cpu_ticks "$exporter_pid")
  before_wake=$(wakeups "$exporter_pid")
  requests=$("$@" | tail -1)
  awk -v r="$requests" -v c=$(($(cpu_ticks "$exporter_pid") - before_cpu)) -v t="$ticks" \
    -v w=$(($(wakeups "$exporter_pid") - before_wake)) \
    'BEGIN { printf "%d %.0f %.1f\n", r, c * 1e6 / t / r, w / r }'
}
trickle() {
  /usr/bin/python3 "$repo/bench/exporter_trickle.py" "$exporter_port" "$TRICKLE" "$INTERVAL_MS" "$CONNECTIONS" \
    "${probe_paths[@]}"
  echo "$TRICKLE"
}
loaded() {
  wrk -t8 -c"$LOADED" -d"${DURATION}s" -s bench/rotate.lua "http://127.0.0.1:$exporter_port" \
    -- "${probe_paths[@]}" | sed -n 's/^RESULT requests=\([0-9]*\) .*/\1/p'
}

echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/runs.txt"
for ((round = 0; round < ROUNDS; round++)); do
  for exporter in $EXPORTERS; do
    start_exporter "$exporter"
    /usr/bin/python3 "$repo/bench/exporter_trickle.py" "$exporter_port" 50 0 1 "${probe_paths[@]}" # warm-up
    read -r _ trickle_us trickle_wake <<<"$(measure trickle)"
    read -r loaded_n loaded_us loaded_wake <<<"$(measure loaded)"
    kill "$exporter_pid"
    wait "$exporter_pid" || true
    one=$("$crypto" | sed -n 's/^one client probe *\([0-9.]*\) us/\1/p')
    echo "$exporter: trickle ${trickle_us} us/request (${trickle_wake} wake-ups)," \
      "loaded ${loaded_us} us/request (${loaded_wake} wake-ups, $loaded_n requests)," \
      "trickle/loaded $(awk -v a="$trickle_us" -v b="$loaded_us" 'BEGIN { printf "%.2f", a / b }')," \
      "crypto alone ${one} us" | tee -a "$out/runs.txt"
  done
done
