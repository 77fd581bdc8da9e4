#!/usr/bin/env python3
"""A scripted SMTP peer for the notification tests.

Listens on loopback port --port (given by the test, which reserved it; 0: one
the kernel picks) and prints "PORT <n>" once it does. Serves any
number of connections until it is killed. Never offers AUTH.

  --mode normal       answer everything with success
  --mode silent       send the greeting, then never answer
  --mode reject-data  answer the end of the message with 554
  --refuse ADDR       answer RCPT TO:<ADDR> with 550 (repeatable)
  --greeting-delay S  wait S seconds before the greeting

Every line the client sends outside DATA is appended to --transcript; each
message received is written to --outdir as msgN.eml.
"""
import argparse
import os
import socket
import threading
import time

lock = threading.Lock()
count = [0]


def serve(conn, args):
    f = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode() + b"\r\n")

    def log(line):
        with lock, open(args.transcript, "ab") as t:
            t.write(line + b"\n")

    try:
        time.sleep(args.greeting_delay)
        send("220 peer ESMTP ready")
        if args.mode == "silent":
            while f.readline():
                pass
            return
        while True:
            line = f.readline()
            if not line:
                return
            bare = line.rstrip(b"\r\n")
            log(bare)
            cmd = bare.upper()
            if cmd.startswith(b"EHLO"):
                conn.sendall(b"250-peer\r\n250-8BITMIME\r\n250 SIZE 100000000\r\n")
            elif cmd.startswith(b"HELO"):
                send("250 peer")
            elif cmd.startswith(b"MAIL FROM"):
                send("250 2.1.0 OK")
            elif cmd.startswith(b"RCPT TO"):
                addr = bare.split(b"<", 1)[1].split(b">", 1)[0].decode()
                if addr in args.refuse:
                    send("550 5.1.1 <%s> mailbox unavailable" % addr)
                else:
                    send("250 2.1.5 OK")
            elif cmd == b"DATA":
                send("354 go ahead")
                data = []
                while True:
                    chunk = f.readline()
                    if not chunk:
                        return
                    if chunk in (b".\r\n", b".\n"):
                        break
                    data.append(chunk)
                with lock:
                    count[0] += 1
                    n = count[0]
                with open(os.path.join(args.outdir, "msg%d.eml" % n), "wb") as out:
                    out.write(b"".join(data))
                if args.mode == "reject-data":
                    send("554 5.7.1 message rejected by policy")
                else:
                    send("250 2.0.0 queued")
            elif cmd == b"QUIT":
                send("221 bye")
                return
            elif cmd in (b"RSET", b"NOOP"):
                send("250 OK")
            else:
                send("502 not implemented")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="normal", choices=["normal", "silent", "reject-data"])
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--greeting-delay", type=float, default=0.0)
    p.add_argument("--transcript", required=True)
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
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
