#!/usr/bin/env python3
"""Ends what a test process leaves running, however that process ends.

A test starts it with a pipe on its standard input and writes to it, one line
each, the program folders it runs programs from. When the pipe closes — the test
process ended, normally, on a failed check, by an abort or killed — it kills
every process whose program file lies in one of those folders (a server started
there, the launcher, a server the launcher started detached, which no process
group or parent-death signal reaches), and exits.
"""
import os
import signal
import sys


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
    except OSError:
        return None


def main():
    folders = set()
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            folders.add(os.path.realpath(line) + "/")
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        exe = exe_of(entry)
        if exe and any(exe.startswith(f) for f in folders):
            try:
                os.kill(int(entry), signal.SIGKILL)
                print(f"process_guard: killed {entry} ({exe}), left running by the test", file=sys.stderr)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
