#!/usr/bin/env python3
"""Plays the SMS gateway for the notification tests.

Listens on loopback port --port (given by the test, which reserved it; 0: one
the kernel picks) and prints "PORT <n>" once it does. Reads each
connection to its end without answering and writes what arrived, byte for byte,
to --outdir as connN.bin (N counts connections from 1), renamed into place only
once the client has closed the connection.
"""
import argparse
import os
import socket
import threading

lock = threading.Lock()
count = [0]


def serve(conn, outdir):
    with lock:
        count[0] += 1
        n = count[0]
    data = b""
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    finally:
        conn.close()
    tmp = os.path.join(outdir, "conn%d.part" % n)
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, os.path.join(outdir, "conn%d.bin" % n))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--outdir", required=True)
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", args.port))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, args.outdir), daemon=True).start()


if __name__ == "__main__":
    main()
