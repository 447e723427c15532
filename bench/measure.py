#!/usr/bin/python3
# Runs one command and prints one line: its wall time (s), user and system CPU time (s) and peak
# resident memory (KiB). The CPU times and the memory are those /usr/bin/time -v reports (wait4's
# rusage of the command and of every process it waited for; the memory is the largest of them),
# here to the microsecond rather than the hundredth of a second.
#
# Usage: measure.py STDIN STDOUT COMMAND [ARGUMENT...]   (STDIN and STDOUT are file names)
# The exit status is the command's; 128 + the signal that killed it.
import os
import sys
import time


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: measure.py STDIN STDOUT COMMAND [ARGUMENT...]")
    stdin, stdout, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    print(f"{wall:.6f} {usage.ru_utime:.6f} {usage.ru_stime:.6f} {usage.ru_maxrss}")
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main())
