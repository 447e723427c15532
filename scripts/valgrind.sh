#!/usr/bin/env bash
# Resource check: curve-probe under valgrind memcheck for a positive run, a negative run, a
# fatal stop raised with the socket open (with its call-stack listing) and two runs with the
# socket monitor (--explain, --output json), each against a curve-probe-node started here on
# 127.0.0.1. Fails on any memory error, any block definitely,
# indirectly or possibly lost, any descriptor of the program's left open at exit, or an
# unexpected verdict or exit status. Needs a built tree (default build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
probe=$build/src/main/curve-probe
node=$build/src/node/curve-probe-node
work=$(mktemp -d)
node_pids=()

cleanup() {
  for pid in "${node_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# start_node NAME ARGS...: runs a node in the background; its dest and port go to
# $work/NAME.dest and $work/NAME.port.
start_node() {
  local name=$1
  shift
  "$node" "$@" >"$work/$name.node" &
  node_pids+=($!)
  for _ in $(seq 200); do
    grep -qs '^port=' "$work/$name.node" && break
    sleep 0.05
  done
  sed -n 's/^dest=//p' "$work/$name.node" >"$work/$name.dest"
  sed -n 's/^port=//p' "$work/$name.node" >"$work/$name.port"
  [ -s "$work/$name.port" ] || { echo "valgrind: the $name node did not start" >&2; exit 1; }
}

failed=0

# check RUN NODE EXPECTED_STATUS EXPECTED_TEXT ARGS...: runs the probe under memcheck against NODE.
check() {
  local run=$1 target=$2 expected_status=$3 expected_text=$4
  shift 4
  local log=$work/$run.valgrind
  echo "--- $run run: curve-probe --dest <$target node> --zmq_ip 127.0.0.1 --zmq_port <port> $*"
  local status=0
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --track-fds=yes \
    --suppressions=tests/valgrind.supp --log-file="$log" \
    "$probe" --dest "$(cat "$work/$target.dest")" --zmq_ip 127.0.0.1 \
    --zmq_port "$(cat "$work/$target.port")" "$@" >"$work/$run.out" 2>"$work/$run.err" ||
    status=$?
  sed 's/^/    /' "$work/$run.out"
  grep -E 'fatal' "$work/$run.err" | sed 's/^/    (stderr) /' || true
  grep -E 'ERROR SUMMARY|in use at exit|total heap usage|lost:|reachable:|suppressed:|All heap blocks|FILE DESCRIPTORS' \
    "$log" | sed 's/^==[0-9]*== /    valgrind: /'
  # Descriptors the test harness handed down are not the program's.
  local left_open
  left_open=$(awk '/== Open /{open=1; next} open{if ($0 !~ /inherited from parent/) n++; open=0}
                   END{print n+0}' "$log")
  if [ "$status" -eq 99 ]; then
    echo "valgrind: $run run: memcheck found errors:" >&2
    cat "$log" >&2
    failed=1
  elif [ "$status" -ne "$expected_status" ]; then
    echo "valgrind: $run run: exit status $status, expected $expected_status" >&2
    cat "$work/$run.err" >&2
    failed=1
  fi
  if ! grep -qF -- "$expected_text" "$work/$run.out" "$work/$run.err"; then
    echo "valgrind: $run run: \"$expected_text\" was not printed" >&2
    failed=1
  fi
  if [ "$left_open" -ne 0 ]; then
    echo "valgrind: $run run: $left_open descriptors of the program open at exit:" >&2
    cat "$log" >&2
    failed=1
  fi
}

start_node answering --mode answer
start_node silent --mode silent

check positive answering 0 "ZMQ CONNECTION IS POSSIBLE!!!"
check negative silent 0 "Error: Cannot connect to remote server" --timeout 1 --tries-count 2
CURVE_PROBE_BACKTRACE=1 check fatal-stop silent 101 "arithmetic overflow" \
  --timeout 9223372036854775807
# The socket monitor that the diagnosis options attach: its inproc pair and event buffers too.
check explained answering 0 "Diagnosis: ok: " --explain
check json-negative silent 1 '"reason":"no_reply"' --output json --timeout 1 --tries-count 2

[ "$failed" -eq 0 ] || exit 1
echo "valgrind: clean"
