#!/usr/bin/env bash
# Whether a host name that hangs in resolution holds up the other targets of a pool run: 100
# targets named localhost and one, hang.example, that no name server answers (a resolv.conf that
# points at a local UDP port that reads and never replies, bind-mounted in a mount namespace of
# its own). Needs root (unshare -m); run by hand. Results in build/bench-resolve/.
#
# Usage: bench/resolve_stall.sh [first|middle]   where the hanging target stands (default first)
#   SKIP_BUILD=1   use build/release as it is
set -euo pipefail
cd "$(dirname "$0")/.."
place=${1:-first}
out=build/bench-resolve
probe=build/release/src/main/curve-probe
node=build/release/src/node/curve-probe-node
if [ -z "${SKIP_BUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target curve-probe curve-probe-node >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"

"$node" >"$out/node.log" 2>&1 &
pids=($!)
/usr/bin/python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.77", 53))
while True:
    s.recvfrom(512)
' &
pids+=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^port=' "$out/node.log" && break
  sleep 0.05
done
dest=$(sed -n 's/^dest=//p' "$out/node.log")
port=$(sed -n 's/^port=//p' "$out/node.log")
{
  [ "$place" = first ] && echo "$dest hang.example $port hang"
  for i in $(seq 1 100); do
    echo "$dest localhost $port l$i"
    if [ "$place" = middle ] && [ "$i" = 50 ]; then echo "$dest hang.example $port hang"; fi
  done
} >"$out/targets.txt"
printf 'nameserver 127.0.0.77\noptions timeout:5 attempts:1\n' >"$out/resolv.conf"

# shellcheck disable=SC2016 # expanded by the inner shell
unshare -m bash -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' -- \
  "$out/resolv.conf" "$probe" --targets "$out/targets.txt" --timeout 15 --tries-count 1 \
  >"$out/report.txt" || true
grep '^hang ' "$out/report.txt"
tail -n 1 "$out/report.txt"
awk 'NR > 1 && $1 ~ /^l[0-9]/ && $3 == "ok" {
       n++; if ($6 > 1000) slow++; if ($6 > most) most = $6 }
     END { printf "localhost targets answered: %d; of them after more than 1 s: %d; slowest: %.1f ms\n",
           n, slow, most }' "$out/report.txt"
