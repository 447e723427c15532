#!/usr/bin/env bash
# Runs every libFuzzer target of a `fuzz` preset build for a bounded time from its committed seed
# corpus (fuzz/corpus/<name>), two targets at once (FUZZ_JOBS), and prints how many inputs each
# one ran. New inputs go to a scratch folder, so the committed corpus stays as it is. A crash
# fails the run and leaves the crashing input in build/fuzz/crashes/<name>/: fix the fault, then
# commit the input into fuzz/corpus/<name> with the fix, so that every later run tries it first.
#   scripts/fuzz.sh [seconds per target, default 30] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build/fuzz}
# Each target is one process on one core; two at once halve the step on a 2-core machine and
# leave each target its whole time.
jobs=${FUZZ_JOBS:-2}
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

names=()
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: $build/fuzz/fuzz_$name is not built" >&2; exit 1; }
  names+=("$name")
done

# Runs one target; its output goes to $scratch/NAME.log, its exit status to $scratch/NAME.status.
fuzz_one() {
  local name=$1 status=0
  local crashes=$build/crashes/$name
  mkdir -p "$scratch/$name" "$crashes"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$scratch/$name" "fuzz/corpus/$name" \
    >"$scratch/$name.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$name.status"
}

failed=0
summary=()
for ((first = 0; first < ${#names[@]}; first += jobs)); do
  batch=("${names[@]:first:jobs}")
  pids=()
  for name in "${batch[@]}"; do
    echo "--- fuzz_$name: $seconds s from $(find "fuzz/corpus/$name" -type f | wc -l) seed inputs"
    fuzz_one "$name" &
    pids+=($!)
  done
  wait "${pids[@]}"
  pids=()
  for name in "${batch[@]}"; do
    status=$(cat "$scratch/$name.status")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
    echo "--- fuzz_$name ended"
    grep -E '^(INFO: seed corpus|#[0-9]+ +(INITED|DONE))|^Done ' "$scratch/$name.log" |
      sed 's/^/    /' || true
    if [ "$status" -ne 0 ]; then
      echo "fuzz: fuzz_$name failed (exit status $status); its input is in $build/crashes/$name:" >&2
      tail -n 60 "$scratch/$name.log" >&2
      failed=1
    fi
    summary+=("fuzz_$name: ${runs:-?} executions, exit status $status")
  done
done

echo "--- fuzz executions"
printf '    %s\n' "${summary[@]}"
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: no crash"
