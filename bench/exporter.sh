#!/usr/bin/env bash
# Measures curve-probe-exporter's /probe latency (p50, p99) and throughput at several
# concurrencies against answering local nodes, side by side with the Debian
# prometheus-blackbox-exporter's tcp module probing the same ports, with wrk. Also measures the
# probe engine alone in process (curve-probe-engine-latency) as the floor of the exporter's
# latency. Run by hand, never in CI; results and table.md in build/bench-exporter/.
#
# Usage: bench/exporter.sh       (builds the release preset first)
# Settings, from the environment:
#   NODES=8                 curve-probe-node processes the targets are spread over
#   CONCURRENCY="1 16 64"   connections held open by wrk
#   DURATION=10 WARMUP=2    seconds measured, and seconds of warm-up before, for each run
#   ENGINE_PROBES=3000      probes of the in-process measurement
#   SKIP_BUILD=1            use build/release as it is
#   BENCH_OUT=build/bench-exporter
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

NODES=${NODES:-8}
CONCURRENCY=${CONCURRENCY:-"1 16 64"}
DURATION=${DURATION:-10}
WARMUP=${WARMUP:-2}
ENGINE_PROBES=${ENGINE_PROBES:-3000}
BENCH_OUT=${BENCH_OUT:-$repo/build/bench-exporter}
BLACKBOX=/usr/bin/prometheus-blackbox-exporter

die() {
  echo "bench: $*" >&2
  exit 1
}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x "$BLACKBOX" ] || missing+=(prometheus-blackbox-exporter)
command -v curl >/dev/null || missing+=(curl)
if ((${#missing[@]} > 0)); then
  die "missing: ${missing[*]}; install with: scripts/install-deps.sh --bench"
fi

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  echo "Building the release preset..."
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe-exporter curve-probe-node \
    curve-probe-engine-latency >/dev/null
fi
EXPORTER=$repo/build/release/src/exporter/curve-probe-exporter
NODE=$repo/build/release/src/node/curve-probe-node
ENGINE_LATENCY=$repo/build/release/bench/curve-probe-engine-latency

rm -rf "$BENCH_OUT"
mkdir -p "$BENCH_OUT"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits for a line starting with $2 in file $1 and prints the rest of it.
wait_for_line() {
  for _ in $(seq 100); do
    if line=$(grep -m1 "^$2" "$1" 2>/dev/null); then
      echo "${line#"$2"}"
      return 0
    fi
    sleep 0.1
  done
  die "no line '$2' in $1"
}

# --- The nodes, our exporter and the contender -------------------------------------------------
targets=$BENCH_OUT/targets.txt
: >"$targets"
ours=()
theirs=()
for i in $(seq 0 $((NODES - 1))); do
  "$NODE" --address 127.0.0.1 --port 0 >"$BENCH_OUT/node$i.log" 2>&1 &
  pids+=($!)
  dest=$(wait_for_line "$BENCH_OUT/node$i.log" dest=)
  port=$(wait_for_line "$BENCH_OUT/node$i.log" port=)
  echo "$dest 127.0.0.1 $port node$i" >>"$targets"
  ours+=("/probe?target=node$i")
  theirs+=("/probe?module=tcp_connect&target=127.0.0.1:$port")
done

"$EXPORTER" --targets "$targets" --listen 127.0.0.1:0 >"$BENCH_OUT/exporter.log" 2>&1 &
pids+=($!)
exporter_pid=$!
our_port=$(wait_for_line "$BENCH_OUT/exporter.log" \
  "curve-probe-exporter: listening on http://127.0.0.1:")
our_port=${our_port%%/*}

blackbox_port=$((our_port + 1))
cat >"$BENCH_OUT/blackbox.yml" <<YAML
modules:
  tcp_connect:
    prober: tcp
    timeout: 5s
YAML
"$BLACKBOX" --config.file="$BENCH_OUT/blackbox.yml" \
  --web.listen-address="127.0.0.1:$blackbox_port" >"$BENCH_OUT/blackbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$blackbox_port/-/healthy" >/dev/null && break
  sleep 0.1
done

# Both must succeed before anything is measured.
curl -sf "http://127.0.0.1:$our_port${ours[0]}" | grep -qx 'probe_success 1' ||
  die "our exporter does not answer probe_success 1"
curl -sf "http://127.0.0.1:$blackbox_port${theirs[0]}" | grep -qx 'probe_success 1' ||
  die "the blackbox exporter does not answer probe_success 1"

# --- Measuring ----------------------------------------------------------------------------------
# Prints "requests p50_us p99_us rps" of one wrk run of $2 connections against port $1.
measure() {
  local port=$1 connections=$2
  shift 2
  local threads=$((connections < 8 ? connections : 8))
  wrk -t"$threads" -c"$connections" -d"${WARMUP}s" -s bench/rotate.lua \
    "http://127.0.0.1:$port" -- "$@" >/dev/null
  wrk -t"$threads" -c"$connections" -d"${DURATION}s" -s bench/rotate.lua \
    "http://127.0.0.1:$port" -- "$@" >"$BENCH_OUT/wrk-$port-$connections.txt"
  local result
  result=$(grep '^RESULT' "$BENCH_OUT/wrk-$port-$connections.txt")
  eval "local ${result#RESULT }"
  ((errors == 0 && non2xx == 0)) || die "wrk saw $errors errors and $non2xx failed answers"
  echo "$requests $p50_us $p99_us $((requests * 1000000 / duration_us))"
}

echo "In-process probe time ($ENGINE_PROBES probes over $NODES nodes)..."
engine=$("$ENGINE_LATENCY" "$targets" "$ENGINE_PROBES")
eval "$engine"
engine_p50=$p50_us
engine_p99=$p99_us

declare -A rows
for c in $CONCURRENCY; do
  echo "Concurrency $c: curve-probe-exporter..."
  rows[ours$c]=$(measure "$our_port" "$c" "${ours[@]}")
  echo "Concurrency $c: blackbox tcp..."
  rows[theirs$c]=$(measure "$blackbox_port" "$c" "${theirs[@]}")
done

failures=$(curl -s "http://127.0.0.1:$our_port/metrics" |
  sed -n 's/^curve_probe_exporter_probes_total{result="failure"} //p')
[ "${failures:-1}" = 0 ] || die "our exporter counted $failures failed probes"
rss_kb=$(sed -n "s/^VmRSS:[[:space:]]*//p" "/proc/$exporter_pid/status")

# --- The table ----------------------------------------------------------------------------------
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
{
  echo "| Concurrency | exporter p50 (ms) | p99 (ms) | probes/s | blackbox tcp p50 (ms) | p99 (ms) | probes/s | throughput ratio |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  for c in $CONCURRENCY; do
    read -r _ our_p50 our_p99 our_rps <<<"${rows[ours$c]}"
    read -r _ bb_p50 bb_p99 bb_rps <<<"${rows[theirs$c]}"
    ratio=$(awk -v a="$our_rps" -v b="$bb_rps" 'BEGIN { printf "%.2f", a / b }')
    echo "| $c | $(ms "$our_p50") | $(ms "$our_p99") | $our_rps | $(ms "$bb_p50") | $(ms "$bb_p99") | $bb_rps | $ratio |"
  done
  echo
  echo "In-process probe (engine alone, one at a time): p50 $(ms "$engine_p50") ms, p99 $(ms "$engine_p99") ms."
  read -r _ our_p50 _ _ <<<"${rows[ours1]:-0 0 0 0}"
  read -r _ _ _ our_rps64 <<<"${rows[ours64]:-0 0 0 0}"
  read -r _ _ _ bb_rps64 <<<"${rows[theirs64]:-0 0 1 1}"
  over=$((our_p50 - engine_p50))
  verdict() { if [ "$1" = 1 ]; then echo met; else echo "NOT met"; fi; }
  echo "Target: exporter p50 at concurrency 1 within 1 ms of the in-process probe: $(ms "$over") ms over," \
    "$(verdict $((over <= 1000)))."
  echo "Target: throughput at concurrency 64 at least half the blackbox tcp probe's:" \
    "$(awk -v a="$our_rps64" -v b="$bb_rps64" 'BEGIN { printf "%.2f", a / b }') of it," \
    "$(verdict $((our_rps64 * 2 >= bb_rps64)))."
  echo "$NODES nodes; ${DURATION} s per run after ${WARMUP} s of warm-up; exporter RSS after the runs: $rss_kb."
} >"$BENCH_OUT/table.md"
cat "$BENCH_OUT/table.md"
