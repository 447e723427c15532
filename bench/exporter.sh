#!/usr/bin/env bash
# Measures curve-probe-exporter's /probe latency (p50, p99) and throughput at several
# concurrencies against answering local nodes, side by side with the Debian
# prometheus-blackbox-exporter's tcp module probing the same ports, with wrk. Also measures the
# probe engine alone in process (curve-probe-engine-latency) as the floor of the exporter's
# latency, the highest concurrency with one probe engine (--engines 1) beside the default, and the
# same load spread over several exporter processes. Run by hand, never in CI; results and
# table.md in build/bench-exporter/.
#
# Usage: bench/exporter.sh       (builds the release preset first)
# Settings, from the environment:
#   NODES=8                 curve-probe-node processes the targets are spread over
#   CONCURRENCY="1 16 64"   connections held open by wrk
#   SPREAD=4                exporter processes that share the highest concurrency in the last
#                           row (each gets its part of the connections); 0 leaves the row out
#   ENGINES=                --engines of the measured exporters (empty: the exporter's default)
#   DURATION=10 WARMUP=2    seconds measured, and seconds of warm-up before, for each run
#   ENGINE_PROBES=3000      probes of the in-process measurement
#   SKIP_BUILD=1            use build/release as it is
#   BENCH_OUT=build/bench-exporter
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

NODES=${NODES:-8}
CONCURRENCY=${CONCURRENCY:-"1 16 64"}
SPREAD=${SPREAD:-4}
DURATION=${DURATION:-10}
WARMUP=${WARMUP:-2}
ENGINE_PROBES=${ENGINE_PROBES:-3000}
ENGINES=${ENGINES:-}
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
  local line
  for _ in $(seq 100); do
    if line=$(grep -m1 "^$2" "$1" 2>/dev/null); then
      echo "${line#"$2"}"
      return 0
    fi
    sleep 0.1
  done
  die "no line '$2' in $1"
}

# The number after "NAME=" in the text $2.
field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<" $2"; }

# --- The nodes, the exporters and the contender ------------------------------------------------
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

# The first exporter serves every row; the others join it for the spread row.
our_ports=()
our_pids=()
for e in $(seq 0 $((SPREAD > 1 ? SPREAD - 1 : 0))); do
  "$EXPORTER" --targets "$targets" --listen 127.0.0.1:0 ${ENGINES:+--engines "$ENGINES"} \
    >"$BENCH_OUT/exporter$e.log" 2>&1 &
  pids+=($!)
  our_pids+=($!)
  port=$(wait_for_line "$BENCH_OUT/exporter$e.log" \
    "curve-probe-exporter: listening on http://127.0.0.1:")
  our_ports+=("${port%%/*}")
done
our_port=${our_ports[0]}
# One engine, for the row that shows what the engines add.
"$EXPORTER" --targets "$targets" --listen 127.0.0.1:0 --engines 1 >"$BENCH_OUT/exporter-one.log" 2>&1 &
pids+=($!)
one_port=$(wait_for_line "$BENCH_OUT/exporter-one.log" \
  "curve-probe-exporter: listening on http://127.0.0.1:")
one_port=${one_port%%/*}

blackbox_port=$((our_port + 100))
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
for port in "${our_ports[@]}" "$one_port"; do
  curl -sf "http://127.0.0.1:$port${ours[0]}" | grep -qx 'probe_success 1' ||
    die "our exporter on port $port does not answer probe_success 1"
done
curl -sf "http://127.0.0.1:$blackbox_port${theirs[0]}" | grep -qx 'probe_success 1' ||
  die "the blackbox exporter does not answer probe_success 1"

# --- Measuring ----------------------------------------------------------------------------------
# Runs wrk with $2 connections against each port of the list $1 at once and prints
# "requests p50_us p99_us probes_per_second": the requests and the rate summed, the percentiles
# the highest of the runs.
measure() {
  local ports connections=$2
  read -r -a ports <<<"$1"
  shift 2
  local each=$((connections / ${#ports[@]}))
  local threads=$((each < 8 ? each : 8))
  local files=() port
  for port in "${ports[@]}"; do
    wrk -t"$threads" -c"$each" -d"${WARMUP}s" -s bench/rotate.lua \
      "http://127.0.0.1:$port" -- "$@" >/dev/null &
  done
  wait
  for port in "${ports[@]}"; do
    files+=("$BENCH_OUT/wrk-$port-$connections.txt")
    wrk -t"$threads" -c"$each" -d"${DURATION}s" -s bench/rotate.lua \
      "http://127.0.0.1:$port" -- "$@" >"${files[-1]}" &
  done
  wait
  local requests=0 p50=0 p99=0 rate=0 file result
  for file in "${files[@]}"; do
    result=$(grep '^RESULT' "$file") || die "no RESULT line in $file"
    (($(field errors "$result") == 0 && $(field non2xx "$result") == 0)) ||
      die "wrk saw errors or failed answers: $result"
    requests=$((requests + $(field requests "$result")))
    rate=$((rate + $(field requests "$result") * 1000000 / $(field duration_us "$result")))
    p50=$((p50 > $(field p50_us "$result") ? p50 : $(field p50_us "$result")))
    p99=$((p99 > $(field p99_us "$result") ? p99 : $(field p99_us "$result")))
  done
  echo "$requests $p50 $p99 $rate"
}

echo "In-process probe time ($ENGINE_PROBES probes over $NODES nodes)..."
engine=$("$ENGINE_LATENCY" "$targets" "$ENGINE_PROBES")
engine_p50=$(field p50_us "$engine")
engine_p99=$(field p99_us "$engine")

declare -A rows
highest=1
for c in $CONCURRENCY; do
  echo "Concurrency $c: curve-probe-exporter..."
  rows[ours$c]=$(measure "$our_port" "$c" "${ours[@]}")
  echo "Concurrency $c: blackbox tcp..."
  rows[theirs$c]=$(measure "$blackbox_port" "$c" "${theirs[@]}")
  highest=$c
done
echo "Concurrency $highest: curve-probe-exporter --engines 1..."
rows[one]=$(measure "$one_port" "$highest" "${ours[@]}")
if ((SPREAD > 1)); then
  echo "Concurrency $highest over $SPREAD exporters..."
  rows[spread]=$(measure "${our_ports[*]}" "$highest" "${ours[@]}")
fi

rss=""
for port in "${our_ports[@]}" "$one_port"; do
  failures=$(curl -s "http://127.0.0.1:$port/metrics" |
    sed -n 's/^curve_probe_exporter_probes_total{result="failure"} //p')
  [ "${failures:-1}" = 0 ] || die "the exporter on port $port counted $failures failed probes"
done
rss=$(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/${our_pids[0]}/status")

# --- The table ----------------------------------------------------------------------------------
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { if [ "$1" = 1 ]; then echo met; else echo "NOT met"; fi; }
{
  echo "| Concurrency | exporter p50 (ms) | p99 (ms) | probes/s | blackbox tcp p50 (ms) | p99 (ms) | probes/s | throughput ratio |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for c in $CONCURRENCY; do
    read -r _ our_p50 our_p99 our_rps <<<"${rows[ours$c]}"
    read -r _ bb_p50 bb_p99 bb_rps <<<"${rows[theirs$c]}"
    echo "| $c | $(ms "$our_p50") | $(ms "$our_p99") | $our_rps | $(ms "$bb_p50") | $(ms "$bb_p99") | $bb_rps | $(ratio "$our_rps" "$bb_rps") |"
  done
  read -r _ our_p50 our_p99 our_rps <<<"${rows[one]}"
  read -r _ bb_p50 bb_p99 bb_rps <<<"${rows[theirs$highest]}"
  echo "| $highest, one engine | $(ms "$our_p50") | $(ms "$our_p99") | $our_rps | $(ms "$bb_p50") | $(ms "$bb_p99") | $bb_rps | $(ratio "$our_rps" "$bb_rps") |"
  if ((SPREAD > 1)); then
    read -r _ our_p50 our_p99 our_rps <<<"${rows[spread]}"
    read -r _ bb_p50 bb_p99 bb_rps <<<"${rows[theirs$highest]}"
    echo "| $highest over $SPREAD exporters | $(ms "$our_p50") | $(ms "$our_p99") | $our_rps | $(ms "$bb_p50") | $(ms "$bb_p99") | $bb_rps | $(ratio "$our_rps" "$bb_rps") |"
  fi
  echo
  echo "In-process probe (the engine alone, one probe at a time): p50 $(ms "$engine_p50") ms, p99 $(ms "$engine_p99") ms."
  read -r _ our_p50 _ _ <<<"${rows[ours${CONCURRENCY%% *}]}"
  read -r _ _ _ our_rps <<<"${rows[ours$highest]}"
  read -r _ _ _ bb_rps <<<"${rows[theirs$highest]}"
  over=$((our_p50 - engine_p50))
  echo "Target: exporter p50 at concurrency ${CONCURRENCY%% *} within 1 ms of the in-process probe" \
    "($(ms "$over") ms over): $(verdict $((over <= 1000)))."
  echo "Target: throughput at concurrency $highest at least 0.6 of the blackbox tcp probe's" \
    "($(ratio "$our_rps" "$bb_rps") of it): $(verdict $((our_rps * 10 >= bb_rps * 6)))."
  echo "$NODES nodes; $DURATION s per run after $WARMUP s of warm-up; the exporter's RSS after" \
    "the runs: $rss."
} >"$BENCH_OUT/table.md"
cat "$BENCH_OUT/table.md"
