-- wrk script for bench/exporter.sh: requests the paths given after "--" in turn, and prints one
-- RESULT line that the driver reads.
local paths = {}
local next_path = 0

function init(args)
  for i = 1, #args do paths[i] = args[i] end
end

function request()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d errors=%d non2xx=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status))
end
