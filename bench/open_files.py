#!/usr/bin/env python3
"""Runs one command and samples /proc/<pid>/fd until it ends: prints the most descriptors it held
at once, by kind (eventfd, socket, epoll, other), and that figure per open probe.

Usage: bench/open_files.py PARALLEL COMMAND [ARGS...]
"""
import collections
import os
import subprocess
import sys
import time


def kinds_of(pid):
    kinds = collections.Counter()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed since the listing
        if target.startswith("socket:"):
            kinds["socket"] += 1
        elif "eventfd" in target:
            kinds["eventfd"] += 1
        elif "eventpoll" in target:
            kinds["epoll"] += 1
        else:
            kinds["other"] += 1
    return kinds


def main():
    parallel = int(sys.argv[1])
    run = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    most = collections.Counter()
    while run.poll() is None:
        try:
            kinds = kinds_of(run.pid)
        except OSError:
            break  # ended between the poll and the listing
        if sum(kinds.values()) > sum(most.values()):
            most = kinds
        time.sleep(0.002)
    total = sum(most.values())
    shown = ", ".join(f"{kind} {count}" for kind, count in sorted(most.items()))
    print(f"most {total} ({shown}); {total / parallel:.1f} per open probe; exit {run.returncode}")


if __name__ == "__main__":
    main()
