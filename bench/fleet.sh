#!/usr/bin/env bash
# Measures a pool run: curve-probe --targets (by default and with 1, 2 and 4 I/O threads) beside
# the same program built without its allocation pool, the floor of a pool run
# (bench/fleet_floor.c), the same probes as separate curve-probe processes (xargs -P 64) and a
# pyzmq script of the same concurrency (bench/fleet_probe.py), against 8 local nodes on loopback.
# Run by hand; results in build/bench-fleet/.
#
# Usage: bench/fleet.sh            (builds the release preset first)
# Settings, from the environment:
#   ROUNDS=5 ROUNDS_LARGE=3   rounds of each case (the order of the contenders rotating between
#                             rounds); ROUNDS_LARGE for N = 10,000
#   SIZES="1 10 100 1000 10000"   the answering pools; then N = 1,000 with every tenth silent
#   NODES=8 NODE_IO_THREADS=2     the answering nodes and their libzmq I/O threads
#   PARALLEL=256 PROCESSES=64     probes at once in one process; processes at once for xargs
#   TIMEOUT=5 SILENT_TIMEOUT=2    --timeout of the answering pools and of the one with silent
#                                 targets (one try each)
#   CONTENDERS="curve-probe curve-probe-io1 curve-probe-io2 curve-probe-io4 no-pool floor
#               floor-monitor processes pyzmq"
#                             curve-probe-ioN: --io-threads N; no-pool: curve-probe built with
#                             -DCURVE_PROBE_SODIUM_POOL=OFF (in build/release-no-pool), with one
#                             I/O thread, as before the pool
#   NO_POOL_PROBE=...         another curve-probe for the no-pool contender (skips its build)
#   BEFORE_PROBE=...          the curve-probe of another build (say main's, from a `git worktree`
#                             of it), measured as the "before" contender with curve-probe's options
#   SKIP_BUILD=1                  use build/release as it is
#   BENCH_OUT=build/bench-fleet   where the results go (emptied first)
# Every run is checked: each node must have got one 129-byte request per target, and the run's
# own count of answers must be the number of answering targets.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

ROUNDS=${ROUNDS:-5}
ROUNDS_LARGE=${ROUNDS_LARGE:-3}
SIZES=${SIZES:-"1 10 100 1000 10000"}
NODES=${NODES:-8}
NODE_IO_THREADS=${NODE_IO_THREADS:-2}
PARALLEL=${PARALLEL:-256}
PROCESSES=${PROCESSES:-64}
TIMEOUT=${TIMEOUT:-5}
SILENT_TIMEOUT=${SILENT_TIMEOUT:-2}
CONTENDERS=${CONTENDERS:-"curve-probe curve-probe-io1 curve-probe-io2 curve-probe-io4 no-pool floor floor-monitor processes pyzmq"}
PYTHON=/usr/bin/python3

die() {
  echo "fleet: $*" >&2
  exit 1
}

missing=()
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
  cmake --build --preset release --target curve-probe curve-probe-node curve-probe-fleet-floor \
    curve-probe-crypto-timing >/dev/null
  # The same program with libsodium's own allocations, for the side-by-side before and after.
  if [[ " $CONTENDERS " == *" no-pool "* && -z "${NO_POOL_PROBE:-}" ]]; then
    echo "Building curve-probe without the allocation pool..."
    cmake -S . -B build/release-no-pool -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCURVE_PROBE_SODIUM_POOL=OFF -DCURVE_PROBE_TESTS=OFF -DCURVE_PROBE_BENCH=OFF >/dev/null
    cmake --build build/release-no-pool --target curve-probe >/dev/null
  fi
fi
bin=$repo/build/release
probe=$bin/src/main/curve-probe
node=$bin/src/node/curve-probe-node
floor=$bin/bench/curve-probe-fleet-floor
timing=$bin/bench/curve-probe-crypto-timing
no_pool_probe=${NO_POOL_PROBE:-$repo/build/release-no-pool/src/main/curve-probe}
binaries=("$probe" "$node" "$floor" "$timing")
[[ " $CONTENDERS " == *" no-pool "* ]] && binaries+=("$no_pool_probe")
[[ " $CONTENDERS " == *" before "* ]] && binaries+=("${BEFORE_PROBE:?before: set BEFORE_PROBE}")
for binary in "${binaries[@]}"; do
  [ -x "$binary" ] || die "not built: $binary"
done

out=${BENCH_OUT:-$repo/build/bench-fleet}
rm -rf "$out"
mkdir -p "$out"

# --- The nodes ---------------------------------------------------------------------------------
# shellcheck source=bench/local_nodes.sh
. "$repo/bench/local_nodes.sh"

for ((i = 1; i <= NODES; i++)); do start_node "n$i" --io-threads "$NODE_IO_THREADS"; done
start_node silent --mode silent --io-threads "$NODE_IO_THREADS"
nodes=()
for ((i = 1; i <= NODES; i++)); do nodes+=("$(node_field "n$i" dest) 127.0.0.1 $(node_field "n$i" port)"); done
silent="$(node_field silent dest) 127.0.0.1 $(node_field silent port)"

# Requests the nodes have received, and a check that each is the 129-byte request.
requests() { cat "$out"/*.node | grep -c '^request from ' || true; }
check_requests() { # before expected what
  local now
  now=$(requests)
  ((now - $1 == $2)) || die "$3: the nodes got $((now - $1)) requests, expected $2"
}

# --- The pools ---------------------------------------------------------------------------------
# targets N [silent]: the file of N targets spread over the nodes, with every tenth target the
# silent node when asked; and the same as one command line a line, for xargs.
targets() {
  local n=$1 with_silent=${2:-} k file
  file=$out/targets-$n${with_silent:+-silent}
  for ((k = 0; k < n; k++)); do
    if [ -n "$with_silent" ] && ((k % 10 == 9)); then
      echo "$silent t$k"
    else
      echo "${nodes[k % NODES]} t$k"
    fi
  done >"$file.txt"
  awk -v timeout="$3" '{ print "--dest", $1, "--zmq_ip", $2, "--zmq_port", $3, "--timeout",
    timeout, "--tries-count 1" }' "$file.txt" >"$file.args"
}

cases=()
for n in $SIZES; do
  targets "$n" "" "$TIMEOUT"
  cases+=("$n")
done
targets 1000 silent "$SILENT_TIMEOUT"
cases+=("1000-silent")

# command CONTENDER CASE: the command line (as words) of one run.
command_of() {
  local file=$out/targets-$2 timeout=$TIMEOUT
  [[ $2 == *-silent ]] && timeout=$SILENT_TIMEOUT
  case $1 in
    curve-probe) echo "$probe --targets $file.txt --timeout $timeout --tries-count 1 --parallel $PARALLEL" ;;
    curve-probe-io[0-9]*) echo "$probe --targets $file.txt --timeout $timeout --tries-count 1 --parallel $PARALLEL --io-threads ${1#curve-probe-io}" ;;
    no-pool) echo "$no_pool_probe --targets $file.txt --timeout $timeout --tries-count 1 --parallel $PARALLEL --io-threads 1" ;;
    before) echo "$BEFORE_PROBE --targets $file.txt --timeout $timeout --tries-count 1 --parallel $PARALLEL" ;;
    floor) echo "$floor $file.txt --timeout $timeout --parallel $PARALLEL" ;;
    floor-monitor) echo "$floor $file.txt --timeout $timeout --parallel $PARALLEL --monitor" ;;
    processes) echo "xargs -P $PROCESSES -L 1 $probe" ;;
    pyzmq) echo "$PYTHON $repo/bench/fleet_probe.py $file.txt --timeout $timeout --parallel $PARALLEL" ;;
  esac
}

# answers CONTENDER OUTPUT: the answering targets as the run itself counted them.
answers() {
  case $1 in
    curve-probe | curve-probe-io* | no-pool | before) sed -n 's/^[0-9]* targets\{0,1\}: \([0-9]*\) ok.*/\1/p' "$2" | tail -n 1 ;;
    floor | floor-monitor | pyzmq) sed -n 's/^[0-9]* targets: \([0-9]*\) ok.*/\1/p' "$2" ;;
    processes) grep -c '^ZMQ CONNECTION IS POSSIBLE!!!$' "$2" || true ;;
  esac
}

# --- The runs ----------------------------------------------------------------------------------
read -r -a contenders <<<"$CONTENDERS"
echo "Measuring: ${contenders[*]} over ${cases[*]} ($ROUNDS rounds, $ROUNDS_LARGE for 10000)..."
for case in "${cases[@]}"; do
  n=${case%-silent}
  answering=$n
  [[ $case == *-silent ]] && answering=$((n - n / 10))
  rounds=$ROUNDS
  ((n >= 10000)) && rounds=$ROUNDS_LARGE
  for ((round = 0; round < rounds; round++)); do
    count=${#contenders[@]}
    for ((k = 0; k < count; k++)); do
      name=${contenders[(k + round) % count]}
      input=/dev/null
      [ "$name" = processes ] && input=$out/targets-$case.args
      before=$(requests)
      # shellcheck disable=SC2046 # the command line is split on purpose
      figures=$("$PYTHON" "$repo/bench/measure.py" "$input" "$out/output.txt" \
        $(command_of "$name" "$case")) || true
      [ -n "$figures" ] || die "$name, $case: not measured"
      check_requests "$before" "$n" "$name, $case, round $round"
      got=$(answers "$name" "$out/output.txt")
      [ "$got" = "$answering" ] ||
        die "$name, $case, round $round: $got answered, expected $answering (see $out/output.txt)"
      echo "$case $name $figures" >>"$out/runs.txt"
    done
  done
  echo "  $case done"
done

# --- The table ---------------------------------------------------------------------------------
"$timing" >"$out/crypto.txt"
{
  # shellcheck disable=SC1091 # the machine's own os-release, read for its name only
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
    "$(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB," \
    "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)," \
    "libzmq $("$PYTHON" -c 'import zmq; print(zmq.zmq_version())')," \
    "pyzmq $("$PYTHON" -c 'import zmq; print(zmq.__version__)')"
  echo "$NODES nodes with $NODE_IO_THREADS I/O threads each; --parallel $PARALLEL;" \
    "xargs -P $PROCESSES; --timeout $TIMEOUT (silent pool: $SILENT_TIMEOUT), one try"
  echo
  "$PYTHON" "$repo/bench/fleet_report.py" "$out/runs.txt" "$out/crypto.txt" "$SILENT_TIMEOUT"
} | tee "$out/table.md"
