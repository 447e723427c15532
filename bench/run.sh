#!/usr/bin/env bash
# Measures curve-probe side by side with the floor (bench/floor.c) and a pyzmq script
# (bench/probe.py), each probing a local node on loopback. Run by hand; results in build/bench/.
#
# Usage: bench/run.sh            (builds the release preset first)
# Settings, from the environment:
#   ROUNDS=120 RUNS=5 WARMUP=1  wall time: rounds, each in another order of the commands, measured
#                               runs of each command per round (ROUNDS x RUNS >= 50), warm-up runs
#   FAIL_ROUNDS=30 FAIL_RUNS=2 FAIL_WARMUP=0   the same for the failure path (about 1 s a run)
#   CALLGRIND_RUNS=3 RSS_RUNS=5 runs per command for the instruction count and the peak memory
#   SKIP_BUILD=1                use build/release as it is
#   CURVE_PROBE, CURVE_PROBE_NODE, CURVE_PROBE_FLOOR   other binaries than build/release's
#   BENCH_OUT=build/bench       where the results go (emptied first)
# With CURVE_PROBE=build/release/bench/curve-probe-floor the floor is measured against itself: the
# ratios of that run show how much the machine's noise alone moves them.
# Many short rounds rather than a few long ones: the machine's speed drifts from one tenth of a
# second to the next, and runs within one round share its state of the moment.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

ROUNDS=${ROUNDS:-120}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
FAIL_ROUNDS=${FAIL_ROUNDS:-30}
FAIL_RUNS=${FAIL_RUNS:-2}
FAIL_WARMUP=${FAIL_WARMUP:-0}
CALLGRIND_RUNS=${CALLGRIND_RUNS:-3}
RSS_RUNS=${RSS_RUNS:-5}
PYTHON=/usr/bin/python3
SEED=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
FAIL_TIMEOUT=1

die() {
  echo "bench: $*" >&2
  exit 1
}

if ((ROUNDS * RUNS < 50)); then die "ROUNDS x RUNS must be at least 50"; fi

# --- What the driver needs -------------------------------------------------------------------
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v valgrind >/dev/null || missing+=(valgrind)
[ -x /usr/bin/time ] || missing+=(time)
"$PYTHON" -c 'import zmq' 2>/dev/null || missing+=(python3-zmq)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
if ((${#missing[@]} > 0)); then
  die "missing: ${missing[*]}; install with: scripts/install-deps.sh --bench"
fi

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  echo "Building the release preset..."
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe curve-probe-node curve-probe-floor >/dev/null
fi
CURVE_PROBE=${CURVE_PROBE:-$repo/build/release/src/main/curve-probe}
CURVE_PROBE_NODE=${CURVE_PROBE_NODE:-$repo/build/release/src/node/curve-probe-node}
CURVE_PROBE_FLOOR=${CURVE_PROBE_FLOOR:-$repo/build/release/bench/curve-probe-floor}
for binary in "$CURVE_PROBE" "$CURVE_PROBE_NODE" "$CURVE_PROBE_FLOOR"; do
  [ -x "$binary" ] || die "not built: $binary"
done

out=${BENCH_OUT:-$repo/build/bench}
rm -rf "$out"
mkdir -p "$out"

# --- The local nodes -------------------------------------------------------------------------
node_pids=()
stop_nodes() {
  local pid
  for pid in "${node_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_nodes EXIT

# start_node MODE: starts a node on loopback and sets node_dest, node_port and node_log.
start_node() {
  node_log=$out/node-$1.log
  "$CURVE_PROBE_NODE" --mode "$1" --seed "$SEED" >"$node_log" 2>&1 &
  node_pids+=($!)
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q '^port=' "$node_log" && break
    kill -0 "${node_pids[-1]}" 2>/dev/null || die "the $1 node stopped: $(cat "$node_log")"
    sleep 0.1
  done
  node_dest=$(sed -n 's/^dest=//p' "$node_log")
  node_port=$(sed -n 's/^port=//p' "$node_log")
  if [ -z "$node_dest" ] || [ -z "$node_port" ]; then die "the $1 node did not say dest= and port="; fi
}

# Requests a node has received: one line each, of the 129-byte request.
requests_in() {
  local count
  count=$(grep -c '^request from ' "$1") || true
  echo "$count"
}
check_requests() { # log before expected what
  local now
  now=$(requests_in "$1")
  if ((now - $2 != $3)); then
    die "$4: the node got $((now - $2)) requests, expected $3"
  fi
  if grep '^request from ' "$1" | grep -qv ': 129 bytes$'; then
    die "$4: the node got a request that is not 129 bytes"
  fi
}

start_node answer
answer_dest=$node_dest answer_port=$node_port answer_log=$node_log
start_node silent
silent_dest=$node_dest silent_port=$node_port silent_log=$node_log

names=(curve-probe floor pyzmq)
declare -A program=(
  [curve-probe]="$CURVE_PROBE"
  [floor]="$CURVE_PROBE_FLOOR"
  [pyzmq]="$PYTHON $repo/bench/probe.py"
)
probe_args="--dest $answer_dest --zmq_ip 127.0.0.1 --zmq_port $answer_port"
fail_args="--dest $silent_dest --zmq_ip 127.0.0.1 --zmq_port $silent_port"
fail_args+=" --timeout $FAIL_TIMEOUT --tries-count 1"
declare -A case_args=([probe]=$probe_args [help]="--help" [fail]=$fail_args)
declare -A case_log=([probe]=$answer_log [help]=$answer_log [fail]=$silent_log)
declare -A case_requests=([probe]=1 [help]=0 [fail]=1)

# order R: the R-th of the six orders of the three commands, cycling. Going through all six, each
# command comes first, second and third equally often and follows each of the others equally
# often: what ran just before (a heavy Python run, or a short one that left the CPU idle) shows in
# the next command's times, and must not favour one of them.
orders=("0 1 2" "1 2 0" "2 0 1" "0 2 1" "2 1 0" "1 0 2")
order() {
  local i
  for i in ${orders[$(($1 % ${#orders[@]}))]}; do echo "${names[i]}"; done
}

# --- The same lines from all three -----------------------------------------------------------
echo "Checking that the three print the same lines..."
for case in probe help fail; do
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086 # the command lines are split on purpose
    ${program[$name]} ${case_args[$case]} >"$out/lines-$case-$name.txt" 2>&1 ||
      die "$name exited with $? on the $case path"
  done
  for name in floor pyzmq; do
    if ! cmp -s "$out/lines-$case-curve-probe.txt" "$out/lines-$case-$name.txt"; then
      echo "WARNING: curve-probe and $name print different lines on the $case path:" >&2
      diff "$out/lines-$case-curve-probe.txt" "$out/lines-$case-$name.txt" >&2 || true
    fi
  done
done
tail -n 1 "$out/lines-probe-curve-probe.txt" | grep -qx 'ZMQ CONNECTION IS POSSIBLE!!!' ||
  die "curve-probe did not reach the node: $(cat "$out/lines-probe-curve-probe.txt")"

# --- Wall time ---------------------------------------------------------------------------------
wall() { # case rounds runs warmup
  local case=$1 rounds=$2 runs=$3 warmup=$4 round name before log=${case_log[$1]}
  for ((round = 0; round < rounds; round++)); do
    for name in $(order "$round"); do
      before=$(requests_in "$log")
      hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$out/wall-$case-$name-$round.json" \
        "${program[$name]} ${case_args[$case]}" >>"$out/hyperfine.log" 2>&1 ||
        die "hyperfine failed on $name, $case path: see $out/hyperfine.log"
      check_requests "$log" "$before" $(((warmup + runs) * case_requests[$case])) \
        "$name, $case path, round $round"
    done
  done
}
echo "Wall time of the successful probe ($ROUNDS rounds of $RUNS runs)..."
wall probe "$ROUNDS" "$RUNS" "$WARMUP"
echo "Wall time of the help path ($ROUNDS rounds of $RUNS runs)..."
wall help "$ROUNDS" "$RUNS" "$WARMUP"
echo "Wall time of the failure path ($FAIL_ROUNDS rounds of $FAIL_RUNS runs)..."
wall fail "$FAIL_ROUNDS" "$FAIL_RUNS" "$FAIL_WARMUP"

# --- Instructions and peak memory ---------------------------------------------------------------
echo "Instructions (callgrind, $CALLGRIND_RUNS runs each)..."
for case in probe help; do
  for ((round = 0; round < CALLGRIND_RUNS; round++)); do
    for name in $(order "$round"); do
      file=$out/callgrind-$case-$name-$round
      before=$(requests_in "${case_log[$case]}")
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file="$file.out" \
        ${program[$name]} ${case_args[$case]} >/dev/null 2>"$file.log"
      check_requests "${case_log[$case]}" "$before" "${case_requests[$case]}" \
        "$name under callgrind, $case path"
      sed -n 's/^summary: //p; s/^totals: //p' "$file.out" | head -n 1 >>"$out/ir-$case-$name.txt"
    done
  done
done

echo "Peak resident memory (/usr/bin/time -v, $RSS_RUNS runs each)..."
for case in probe help; do
  for ((round = 0; round < RSS_RUNS; round++)); do
    for name in $(order "$round"); do
      file=$out/time-$case-$name-$round.txt
      before=$(requests_in "${case_log[$case]}")
      # shellcheck disable=SC2086
      /usr/bin/time -v -o "$file" ${program[$name]} ${case_args[$case]} >/dev/null
      check_requests "${case_log[$case]}" "$before" "${case_requests[$case]}" \
        "$name under time, $case path"
      sed -n 's/^\tMaximum resident set size (kbytes): //p' "$file" >>"$out/rss-$case-$name.txt"
    done
  done
done

# --- The table ---------------------------------------------------------------------------------
{
  # shellcheck disable=SC1091 # the machine's own os-release, read for its name only
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
    "$(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)," \
    "libzmq $("$PYTHON" -c 'import zmq; print(zmq.zmq_version())')," \
    "pyzmq $("$PYTHON" -c 'import zmq; print(zmq.__version__)')," \
    "Python $("$PYTHON" -c 'import platform; print(platform.python_version())')"
  echo
  "$PYTHON" "$repo/bench/report.py" "$out" "$FAIL_TIMEOUT"
} | tee "$out/table.md"
