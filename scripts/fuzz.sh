#!/usr/bin/env bash
# Runs every libFuzzer target of a `fuzz` preset build for a bounded time from its committed seed
# corpus (fuzz/corpus/<name>), and prints how many inputs each one ran. New inputs go to a
# scratch folder, so the committed corpus stays as it is. A crash fails the run and leaves the
# crashing input in build/fuzz/crashes/<name>/: fix the fault, then commit the input into
# fuzz/corpus/<name> with the fix, so that every later run tries it first.
#   scripts/fuzz.sh [seconds per target, default 30] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build/fuzz}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
summary=()
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target=$build/fuzz/fuzz_$name
  [ -x "$target" ] || { echo "fuzz: $target is not built" >&2; exit 1; }
  crashes=$build/crashes/$name
  mkdir -p "$scratch/$name" "$crashes"
  echo "--- fuzz_$name: $seconds s from $(find "$corpus" -type f | wc -l) seed inputs"
  status=0
  "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$scratch/$name" "$corpus" >"$scratch/$name.log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
  grep -E '^(INFO: seed corpus|#[0-9]+ +(INITED|DONE))|^Done ' "$scratch/$name.log" |
    sed 's/^/    /' || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: fuzz_$name failed (exit status $status); its input is in $crashes:" >&2
    tail -n 60 "$scratch/$name.log" >&2
    failed=1
  fi
  summary+=("fuzz_$name: ${runs:-?} executions, exit status $status")
done

echo "--- fuzz executions"
printf '    %s\n' "${summary[@]}"
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: no crash"
