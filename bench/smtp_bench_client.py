#!/usr/bin/env python3
"""Sends one e-mail file COUNT times to an SMTP server over CONNECTIONS parallel
connections and prints the wall-clock seconds as JSON.

The message is dot-stuffed once up front and written with sendall, so the
client's own cost stays small next to the server's.

usage: smtp_bench_client.py PORT MAILFILE COUNT CONNECTIONS
"""
import json
import re
import socket
import sys
import threading
import time


def read_reply(f):
    lines = []
    while True:
        line = f.readline()
        if not line:
            raise ConnectionError('connection closed')
        lines.append(line)
        if len(line) < 4 or line[3:4] != b'-':
            return lines[0][:3], b''.join(lines)


def expect(f, code):
    got, text = read_reply(f)
    if got != code:
        raise RuntimeError('expected %s, got %r' % (code.decode(), text))


def main():
    port, path, count, conns = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    raw = open(path, 'rb').read()
    if not raw.endswith(b'\r\n'):
        raw += b'\r\n'
    data = re.sub(rb'(?m)^\.', b'..', raw) + b'.\r\n'
    lock = threading.Lock()
    state = {'left': count, 'sent': 0}
    errors = []

    def take():
        with lock:
            if state['left'] == 0:
                return False
            state['left'] -= 1
            return True

    def worker():
        try:
            s = socket.create_connection(('127.0.0.1', port), timeout=120)
            f = s.makefile('rb')
            expect(f, b'220')
            s.sendall(b'EHLO bench.example\r\n')
            expect(f, b'250')
            while take():
                s.sendall(b'MAIL FROM:<vm@pbx.example>\r\n')
                expect(f, b'250')
                s.sendall(b'RCPT TO:<305@pbx.example>\r\n')
                expect(f, b'250')
                s.sendall(b'DATA\r\n')
                expect(f, b'354')
                s.sendall(data)
                expect(f, b'250')
                with lock:
                    state['sent'] += 1
            s.sendall(b'QUIT\r\n')
            read_reply(f)
            s.close()
        except Exception as e:  # reported, counted as a failed run
            errors.append(repr(e))

    threads = [threading.Thread(target=worker) for _ in range(conns)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - start
    print(json.dumps({'seconds': seconds, 'sent': state['sent'], 'errors': errors}))
    return 0 if not errors and state['sent'] == count else 1


if __name__ == '__main__':
    sys.exit(main())
