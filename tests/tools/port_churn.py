#!/usr/bin/env python3
"""Takes free loopback ports the way many tests running side by side do, for a
bounded time, so the tests' own port handling can be tried on a busy machine.

Every second it replaces its listening sockets (each bound to port 0 on
127.0.0.1, so the kernel hands out ports from its ephemeral range, listening a
moment and closed again) and its client connections (each a fresh connect to one
of its own listeners, which takes an ephemeral port on the client side):

    port_churn.py [--listeners 2500] [--clients 1000] [--duration 900]

It prints one line of counts every ten seconds and ends after --duration seconds
or on SIGTERM/SIGINT. Loopback only; it never connects anywhere else.
"""
import argparse
import resource
import signal
import socket
import sys
import time


def raise_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


def open_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        s.setblocking(False)
        return s
    except OSError:
        s.close()
        return None


def open_client(port):
    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    c.setblocking(False)
    try:
        c.connect_ex(("127.0.0.1", port))
        return c
    except OSError:
        c.close()
        return None


def drain_accepts(listeners):
    accepted = []
    for s in listeners:
        while True:
            try:
                conn, _ = s.accept()
            except (BlockingIOError, OSError):
                break
            accepted.append(conn)
    return accepted


def close_all(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listeners", type=int, default=2500)
    p.add_argument("--clients", type=int, default=1000)
    p.add_argument("--duration", type=float, default=900.0)
    args = p.parse_args(argv)

    raise_file_limit(args.listeners + 2 * args.clients + 256)
    stop = {"now": False}

    def on_signal(signum, frame):
        stop["now"] = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    end = time.monotonic() + args.duration
    listeners, clients, accepted = [], [], []
    rounds = failed_listen = failed_connect = 0
    last_report = time.monotonic()
    while not stop["now"] and time.monotonic() < end:
        started = time.monotonic()
        # New listeners first, then the old ones go: the count held never drops.
        fresh = []
        for _ in range(args.listeners):
            s = open_listener()
            if s is None:
                failed_listen += 1
            else:
                fresh.append(s)
        close_all(accepted)
        close_all(clients)
        close_all(listeners)
        listeners = fresh
        clients = []
        for i in range(args.clients):
            if not listeners:
                break
            target = listeners[i % len(listeners)].getsockname()[1]
            c = open_client(target)
            if c is None:
                failed_connect += 1
            else:
                clients.append(c)
        time.sleep(0.05)
        accepted = drain_accepts(listeners)
        rounds += 1
        now = time.monotonic()
        if now - last_report >= 10:
            print(f"round {rounds}: {len(listeners)} listening, {len(clients)} clients, {len(accepted)} accepted, "
                  f"{failed_listen} failed listens, {failed_connect} failed connects", flush=True)
            last_report = now
        left = 1.0 - (time.monotonic() - started)
        if left > 0:
            time.sleep(left)
    close_all(accepted)
    close_all(clients)
    close_all(listeners)
    print(f"done after {rounds} rounds", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
