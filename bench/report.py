#!/usr/bin/python3
# Turns the measurements that bench/run.sh leaves in build/bench/ into the table of figures,
# the ratios against the floor and the pyzmq script, and a one-line summary of the ratios.
import glob
import json
import os
import statistics
import sys

NAMES = ("curve-probe", "floor", "pyzmq")
# A probe whose reply got lost waits for all its tries (3 x 15 s): no successful run is this slow.
SLOWEST_SUCCESS = 15.0


def wall_times(out, case, name):
    times = []
    for path in sorted(glob.glob(os.path.join(out, f"wall-{case}-{name}-*.json"))):
        with open(path) as f:
            times += json.load(f)["results"][0]["times"]
    return times


def numbers(out, kind, case, name):
    path = os.path.join(out, f"{kind}-{case}-{name}.txt")
    with open(path) as f:
        return [int(line.replace(",", "")) for line in f if line.strip()]


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def main():
    out, fail_timeout = sys.argv[1], float(sys.argv[2])
    wall = {(c, n): wall_times(out, c, n) for c in ("probe", "help", "fail") for n in NAMES}
    for name in NAMES:
        slow = [t for t in wall["probe", name] if t >= SLOWEST_SUCCESS]
        if slow:
            sys.exit(f"{name}: {len(slow)} probe runs took {SLOWEST_SUCCESS} s or more: no reply")
        early = [t for t in wall["fail", name] if t < fail_timeout]
        if early:
            sys.exit(f"{name}: {len(early)} failure-path runs ended before the time-out")

    med = {k: statistics.median(v) for k, v in wall.items()}
    ir = {(c, n): statistics.median(numbers(out, "ir", c, n)) for c in ("probe", "help") for n in NAMES}
    rss = {(c, n): statistics.median(numbers(out, "rss", c, n)) for c in ("probe", "help") for n in NAMES}
    overhead = {n: (med["fail", n] - fail_timeout) * 1000 for n in NAMES}

    rows = []  # (label, values, unit format, floor ratio or None, pyzmq ratio, target, met)
    summary, missed = [], []

    def ratio_row(label, values, fmt, limit, key, pyzmq_limit=None):
        cp, floor, py = (values[n] for n in NAMES)
        to_floor, to_pyzmq = cp / floor, cp / py
        target = f"<= {limit:.2f}x floor"
        met = to_floor <= limit
        if pyzmq_limit is not None:
            target += f", <= {pyzmq_limit:.2f}x pyzmq"
            met = met and to_pyzmq <= pyzmq_limit
            summary.append(f"{key} {to_floor:.3f}x floor, {to_pyzmq:.3f}x pyzmq")
        else:
            summary.append(f"{key} {to_floor:.3f}x floor")
        if not met:
            missed.append(key)
        rows.append((label, [fmt(v) for v in (cp, floor, py)],
                     f"{to_floor:.3f}x", f"{to_pyzmq:.3f}x", target, met))

    ms = lambda v: f"{v * 1000:.2f}"
    count = lambda v: f"{v:,.0f}"
    n_probe = len(wall["probe", "floor"])
    n_help = len(wall["help", "floor"])
    n_fail = len(wall["fail", "floor"])
    ratio_row(f"successful probe, median wall time of {n_probe} runs (ms)",
              {n: med["probe", n] for n in NAMES}, ms, 1.05, "probe wall", 0.15)
    ratio_row("successful probe, instructions (callgrind)",
              {n: ir["probe", n] for n in NAMES}, count, 1.10, "probe instructions")
    ratio_row("successful probe, peak resident memory (KiB)",
              {n: rss["probe", n] for n in NAMES}, count, 1.10, "probe memory")
    ratio_row(f"help path, median wall time of {n_help} runs (ms)",
              {n: med["help", n] for n in NAMES}, ms, 1.10, "help wall")
    ratio_row("help path, instructions (callgrind)",
              {n: ir["help", n] for n in NAMES}, count, 1.10, "help instructions")
    ratio_row("help path, peak resident memory (KiB)",
              {n: rss["help", n] for n in NAMES}, count, 1.10, "help memory")
    extra = overhead["curve-probe"] - overhead["floor"]
    fail_met = extra <= 1.0
    if not fail_met:
        missed.append("failure overhead")
    summary.append(f"failure overhead {extra:+.2f} ms over floor")
    rows.append((f"failure path, median wall time of {n_fail} runs minus {fail_timeout:g} s (ms)",
                 [f"{overhead[n]:.2f}" for n in NAMES], f"{extra:+.2f} ms",
                 f"{overhead['curve-probe'] / overhead['pyzmq']:.3f}x", "<= +1 ms over floor",
                 fail_met))

    print("| Measure | curve-probe | floor | pyzmq | curve-probe / floor | curve-probe / pyzmq "
          "| Target |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for label, values, to_floor, to_pyzmq, target, met in rows:
        print(f"| {label} | {' | '.join(values)} | {to_floor} | {to_pyzmq} | {target}: "
              f"{'met' if met else 'MISSED'} |")
    print()
    print("Wall time spread, ms (first quartile / median / third quartile, minimum):")
    for case in ("probe", "help", "fail"):
        parts = []
        for name in NAMES:
            q1, q2, q3 = (v * 1000 for v in quartiles(wall[case, name]))
            parts.append(f"{name} {q1:.2f} / {q2:.2f} / {q3:.2f}, {min(wall[case, name]) * 1000:.2f}")
        print(f"  {case:5}: " + "; ".join(parts))
    print()
    verdict = "all targets met" if not missed else "MISSED: " + ", ".join(missed)
    print("curve-probe: " + "; ".join(summary) + " -- " + verdict)


if __name__ == "__main__":
    main()
