#!/usr/bin/env python3
"""Sends one raw message file with smtplib, as a mail client of the exchange would.

Usage: e2e_send_mail.py HOST PORT FROM TO FILE
Exit 0 when the server accepted the message; otherwise the reason on stderr and exit 1.
"""
import smtplib
import sys


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    host, port, sender, recipient, path = sys.argv[1:6]
    with open(path, "rb") as f:
        data = f.read()
    try:
        with smtplib.SMTP(host, int(port), timeout=120) as client:
            refused = client.sendmail(sender, [recipient], data)
    except (OSError, smtplib.SMTPException) as e:
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        return 1
    if refused:
        print(f"refused recipients: {refused}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
