#!/usr/bin/env python3
"""Plays the call-accounting program for one call record, sent to a running Orvendal server.

The server connects to the call-accounting program (settings "Ravik IP address" and
"Port Ravik") and tries again every 30 seconds while nobody listens. This script
listens there, waits for the server to connect, sends one record line for an
incoming call to the first extension of a mailbox, and ends:

    scripts/send-sample-call.py                           # program/ beside this folder
    scripts/send-sample-call.py --port 1353 --extension 305 --seconds 75

Nothing else may listen on that port meanwhile (a real call-accounting program).
"""

import argparse
import datetime
import socket
import sys
import time

from orvendal_sample import DEFAULT_PROGRAM, first_extension, mailbox_or_exit, open_main_database, setting


def record_line(start, caller, extension, seconds, trunk):
    """One record of an incoming call (type 2: field 3 the number, field 4 the extension)."""
    return (f"^C_SMDR_|1@|{start:%Y-%m-%d}|2@|{start:%H:%M:%S}|3@|{caller}|4@|{extension}|5@|{seconds}"
            f"|6@|0|7@||8@||9@|0|10@||11@|2|12@|{trunk}|13@|\r\n").encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=DEFAULT_PROGRAM, help="the program folder (default: %(default)s)")
    parser.add_argument("--host", help='address to listen on (default: setting "Ravik IP address", else 127.0.0.1)')
    parser.add_argument("--port", type=int, help='port to listen on (default: setting "Port Ravik", else 1353)')
    parser.add_argument("--extension", help="the called extension (default: the first mailbox's first extension)")
    parser.add_argument("--number", default="0722987654", help="the caller's number (default: %(default)s)")
    parser.add_argument("--seconds", type=int, default=75, help="talk time (default: %(default)s)")
    parser.add_argument("--trunk", default="5", help="the trunk (default: %(default)s)")
    parser.add_argument("--wait", type=int, default=90, help="seconds to wait for the server (default: %(default)s)")
    args = parser.parse_args()

    db = open_main_database(args.program)
    host = args.host or setting(db, "Ravik IP address", default="127.0.0.1")
    port = args.port or int(setting(db, "Port Ravik", default="1353"))
    extension = args.extension
    if not extension:
        number, extensions = mailbox_or_exit(db, None)
        extension = first_extension(number, extensions)
    db.close()
    if port == 0:
        sys.exit('"Port Ravik" is 0: the server\'s call-accounting link is switched off')

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((host, port))
    except OSError as e:
        sys.exit(f"cannot listen on {host}:{port}: {e}")
    listener.listen(1)
    listener.settimeout(args.wait)
    print(f"listening on {host}:{port}; waiting up to {args.wait} s for the server to connect")
    try:
        conn, peer = listener.accept()
    except socket.timeout:
        sys.exit("the server did not connect: is it running, with this port as \"Port Ravik\"?")
    finally:
        listener.close()

    # The call ended a moment ago.
    start = datetime.datetime.now().replace(microsecond=0) - datetime.timedelta(seconds=args.seconds)
    line = record_line(start, args.number, extension, args.seconds, args.trunk)
    with conn:
        conn.sendall(line)
        # Give the server time to read before the link closes (it reconnects later by itself).
        time.sleep(2)
    print(f"sent to {peer[0]}:{peer[1]}: {line.decode('ascii').strip()}")


if __name__ == "__main__":
    main()
