#!/usr/bin/env python3
"""A real SMTP server (aiosmtpd) that receives the notification mail of the tests.

Listens on loopback port --port (given by the test, which reserved it; 0: one
the kernel picks), prints "PORT <n>" once it does, and runs until
killed. Offers AUTH LOGIN/PLAIN (also without TLS) and accepts only --user with
--password when they are given. With --cert and --key it speaks TLS from the
first byte (implicit TLS).

For each message N it writes to --outdir: msgN.eml (as received), msgN.json (the
envelope, the login used, whether TLS was on, the decoded headers and one entry
per MIME leaf part) and msgN_partK.bin (each part's decoded content).
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir
        self.n = 0

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        n = self.n
        raw = envelope.original_content or envelope.content
        with open(os.path.join(self.outdir, "msg%d.eml" % n), "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        login = None
        if isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode()
        rec = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "from": str(msg["From"]),
            "to": str(msg["To"]),
            "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "raw_subject": email.message_from_bytes(raw).get("Subject"),
            "date": str(msg["Date"]),
            "message_id": str(msg["Message-ID"]),
            "mime_version": str(msg["MIME-Version"]),
            "parts": [],
        }
        for part in msg.walk():
            if part.is_multipart():
                continue
            k = len(rec["parts"]) + 1
            path = os.path.join(self.outdir, "msg%d_part%d.bin" % (n, k))
            with open(path, "wb") as f:
                f.write(part.get_payload(decode=True) or b"")
            rec["parts"].append({
                "content_type": part.get_content_type(),
                "charset": part.get_content_charset(),
                "filename": part.get_filename(),
                "disposition": part.get_content_disposition(),
                "encoding": part.get("Content-Transfer-Encoding"),
                "file": path,
            })
        with open(os.path.join(self.outdir, "msg%d.json" % n), "w") as f:
            json.dump(rec, f)
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--outdir", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.user is not None
              and auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, auth_data=auth_data if ok else None)

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    handler = Handler(args.outdir)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(handler, hostname="peer.test", authenticator=authenticator,
                    auth_require_tls=False, auth_required=False)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", args.port, ssl=context))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
