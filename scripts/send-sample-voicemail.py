#!/usr/bin/env python3
"""Sends one sample voice-mail e-mail to a running Orvendal server, as the exchange does.

The mail goes to <mailbox>@pbx.local with a body of the three lines the server reads
("Voice message arrived on ...", "Number: ...", "Duration: ...") and a WAV attachment
of a tone. Port, login and mailbox come from the program folder's main database
unless given:

    scripts/send-sample-voicemail.py                      # program/ beside this folder
    scripts/send-sample-voicemail.py --port 2525 --mailbox 305 --seconds 20
"""

import argparse
import datetime
import email.utils
import io
import math
import smtplib
import struct
import sys
import wave
from email.message import EmailMessage

from orvendal_sample import DEFAULT_PROGRAM, mailbox_or_exit, open_main_database, setting

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]


def tone_wav(seconds, rate=8000):
    """A mono 16-bit PCM WAV of a 440 Hz tone."""
    frames = bytearray()
    for i in range(seconds * rate):
        frames += struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    return out.getvalue()


def arrival_line(now):
    hour = now.hour % 12 or 12
    marker = "PM" if now.hour >= 12 else "AM"
    return f"Voice message arrived on {MONTHS[now.month - 1]} {now.day}, {now.year} {hour}:{now.minute:02d} {marker}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=DEFAULT_PROGRAM, help="the program folder (default: %(default)s)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, help='the server\'s SMTP port (default: setting "Port VM", else 900)')
    parser.add_argument("--mailbox", help="the mailbox number (default: the first of table Mailbox)")
    parser.add_argument("--number", default="0722123456", help="the caller's number (default: %(default)s)")
    parser.add_argument("--seconds", type=int, default=12, help="length of the message (default: %(default)s)")
    parser.add_argument("--user", help='login (default: "User VM" when "Authentification" is on)')
    parser.add_argument("--password", help='password (default: "Password VM")')
    args = parser.parse_args()

    db = open_main_database(args.program)
    port = args.port or int(setting(db, "Port VM", default="900"))
    mailbox, _ = mailbox_or_exit(db, args.mailbox)
    user, password = args.user, args.password
    if user is None and str(setting(db, "Authentification", "cx4", "0")) in ("1", "true"):
        user = setting(db, "User VM", default="")
        password = setting(db, "Password VM", default="") if password is None else password
    db.close()

    now = datetime.datetime.now()
    msg = EmailMessage()
    msg["From"] = "voicemail@pbx.local"
    msg["To"] = f"{mailbox}@pbx.local"
    msg["Subject"] = f"Voice message from {args.number}"
    msg["Date"] = email.utils.format_datetime(now.astimezone())
    msg.set_content(
        "\r\n".join([arrival_line(now), f"Number: {args.number}",
                     f"Duration: {args.seconds // 60}m {args.seconds % 60}s"]) + "\r\n")
    msg.add_attachment(tone_wav(args.seconds), maintype="audio", subtype="wav", filename="message.wav")

    try:
        with smtplib.SMTP(args.host, port, timeout=60) as smtp:
            smtp.ehlo("pbx.local")
            if user:
                smtp.login(user, password or "")
            smtp.send_message(msg, "voicemail@pbx.local", [f"{mailbox}@pbx.local"])
    except (OSError, smtplib.SMTPException) as e:
        sys.exit(f"sending to {args.host}:{port} failed: {e}")
    print(f"sent a {args.seconds} s voice mail from {args.number} to mailbox {mailbox} at {args.host}:{port}")


if __name__ == "__main__":
    main()
