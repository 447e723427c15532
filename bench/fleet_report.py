#!/usr/bin/python3
# Turns the runs that bench/fleet.sh measured into the table of medians, CPU time per probe
# beside the libsodium work of one client probe, and the targets of curve-probe --targets.
#
# Usage: fleet_report.py RUNS CRYPTO SILENT_TIMEOUT
# RUNS: one line a run, "CASE CONTENDER WALL_S USER_S SYS_S MAXRSS_KIB"; CRYPTO: the output of
# curve-probe-crypto-timing.
import collections
import re
import statistics
import sys

ORDER = ("curve-probe", "curve-probe-io1", "curve-probe-io2", "curve-probe-io4", "no-pool", "before",
         "floor", "floor-monitor", "processes", "pyzmq")
LABELS = {
    "curve-probe": "curve-probe --targets",
    "curve-probe-io1": "curve-probe --targets --io-threads 1",
    "curve-probe-io2": "curve-probe --targets --io-threads 2",
    "curve-probe-io4": "curve-probe --targets --io-threads 4",
    "no-pool": "curve-probe without the allocation pool, --io-threads 1",
    "before": "curve-probe --targets of another build (BEFORE_PROBE)",
    "floor": "floor (fleet_floor.c)",
    "floor-monitor": "floor with a monitor (fleet_floor.c --monitor)",
    "processes": "curve-probe processes, xargs -P 64",
    "pyzmq": "pyzmq (fleet_probe.py)",
}


def case_key(case):
    n = int(case.split("-")[0])
    return (n, case != str(n))


def size_of(case):
    return int(case.split("-")[0])


def main():
    runs_path, crypto_path, silent_timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    runs = collections.defaultdict(list)
    with open(runs_path) as f:
        for line in f:
            case, name, wall, user, system, rss = line.split()
            runs[case, name].append((float(wall), float(user) + float(system), int(rss)))
    with open(crypto_path) as f:
        crypto_text = f.read()
    one_probe = float(re.search(r"one client probe\s+([0-9.]+) us", crypto_text).group(1))

    med = {}
    for key, values in runs.items():
        med[key] = tuple(statistics.median(v[i] for v in values) for i in range(3)) + (len(values),)
    cases = sorted({case for case, _ in runs}, key=case_key)
    names = [n for n in ORDER if any((c, n) in med for c in cases)]

    print("| Pool | Contender | Runs | Wall (s) | CPU, user + sys (s) | CPU per probe (µs) "
          "| Peak RSS (MiB) |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for case in cases:
        n = size_of(case)
        pool = f"{n:,}" + (", 10 % silent" if case.endswith("-silent") else "")
        for name in names:
            if (case, name) not in med:
                continue
            wall, cpu, rss, count = med[case, name]
            print(f"| {pool} | {LABELS[name]} | {count} | {wall:.3f} | {cpu:.3f} "
                  f"| {cpu / n * 1e6:,.0f} | {rss / 1024:.1f} |")
    print()
    print("The libsodium work of one client probe, each call timed alone (min of 5 batches):")
    print()
    for line in crypto_text.strip().splitlines():
        print("    " + line)
    print()

    if "curve-probe" not in names:
        return
    checks = []

    def check(label, value, limit, text):
        checks.append((label, value, limit, text, value <= limit))

    def fig(case, name, i):
        return med[case, name][i] if (case, name) in med else None

    def checks_of(probe, label):
        cp_wall, cp_cpu = fig("1000", probe, 0), fig("1000", probe, 1)
        if cp_wall is None:
            return

        def check_of(case, value, limit, text):
            check(f"{label}, {case}", value, limit, text)

        if fig("1000", "floor", 0) is not None:
            check_of("N = 1,000: wall", cp_wall, 0.6 * fig("1000", "floor", 0), "<= 0.6x the floor's")
            check_of("N = 1,000: CPU", cp_cpu, 0.9 * fig("1000", "floor", 1), "<= 0.9x the floor's")
        if fig("1000", "floor-monitor", 0) is not None:
            check_of("N = 1,000: wall", cp_wall, fig("1000", "floor-monitor", 0),
                     "<= the monitored floor's")
            check_of("N = 1,000: CPU", cp_cpu, fig("1000", "floor-monitor", 1),
                     "<= the monitored floor's")
        if fig("1000", "processes", 1) is not None:
            check_of("N = 1,000: CPU", cp_cpu, 0.15 * fig("1000", "processes", 1),
                     "<= 0.15x the processes'")
        if fig("1000", "pyzmq", 0) is not None:
            check_of("N = 1,000: wall", cp_wall, 0.2 * fig("1000", "pyzmq", 0), "<= 0.2x pyzmq's")
        if fig("10000", probe, 2) is not None:
            check_of("peak RSS, N = 10,000 (MiB)", fig("10000", probe, 2) / 1024,
                     1.5 * fig("1000", probe, 2) / 1024, "<= 1.5x that at N = 1,000")
        if fig("1000-silent", probe, 0) is not None:
            check_of("N = 1,000, 10 % silent: wall", fig("1000-silent", probe, 0),
                     silent_timeout + cp_wall,
                     f"<= the {silent_timeout:g} s wait + N = 1,000's wall")
        check_of("N = 1,000: CPU per probe (µs)", cp_cpu / 1000 * 1e6, 3 * one_probe,
                 "<= 3x the libsodium work alone")

    checks_of("curve-probe", "default")
    print("| Target of curve-probe --targets | Measured | Limit | |")
    print("|---|---:|---:|---|")
    for label, value, limit, text, met in checks:
        print(f"| {label} {text} | {value:.3f} | {limit:.3f} | {'met' if met else 'MISSED'} |")
    print()
    def ratios(title, base, others):
        rows = [(case, other) for case in cases for other in others
                if (case, other) in med and (case, base) in med]
        if not rows:
            return
        print(f"| Pool | {title} | Wall | CPU |")
        print("|---|---|---:|---:|")
        for case, other in rows:
            n = size_of(case)
            pool = f"{n:,}" + (", 10 % silent" if case.endswith("-silent") else "")
            print(f"| {pool} | {LABELS[other]} | {med[case, other][0] / med[case, base][0]:.2f}x "
                  f"| {med[case, other][1] / med[case, base][1]:.2f}x |")
        print()

    ratios("against --io-threads 1", "curve-probe-io1",
           ("curve-probe-io2", "curve-probe-io4", "curve-probe"))
    ratios("against the program without the pool", "no-pool", ("curve-probe-io1", "curve-probe"))
    ratios("against the build before", "before", ("curve-probe",))

    for n in (1000, 10000):
        cp_cpu = fig(str(n), "curve-probe", 1)
        if cp_cpu is None:
            continue
        cpu_per_probe = cp_cpu / n * 1e6
        print(f"CPU per probe at N = {n:,}: curve-probe --targets {cpu_per_probe:,.0f} µs, "
              f"{cpu_per_probe / one_probe:.2f}x the {one_probe:,.0f} µs of libsodium work in one "
              "client probe.")


if __name__ == "__main__":
    main()
