#!/usr/bin/env python3
"""An aiosmtpd server that can start out "down", for the end-to-end notification tests.

Listens on loopback port --port (given by the test, which reserved it; 0: one
the kernel picks), prints "PORT <n>" once it does, and runs until
killed; the port stays the same whether the service is down or up.

While the file --up-flag does not exist, every connection is answered with
"421 ... Service not available" and closed (after TLS, with --cert/--key), and one
line is appended to --outdir/refused.txt before the answer. Once the file exists,
connections are served by aiosmtpd with the message handler of notify_aiosmtpd.py
(msgN.eml, msgN.json, msgN_partK.bin in --outdir), AUTH LOGIN/PLAIN accepted only
for --user with --password. Without --up-flag the service is up from the start.
"""
import argparse
import asyncio
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from notify_aiosmtpd import Handler


class Refuse(asyncio.Protocol):
    def __init__(self, log):
        self.log = log

    def connection_made(self, transport):
        with open(self.log, "a") as f:
            f.write("refused\n")
        transport.write(b"421 peer.test Service not available, closing transmission channel\r\n")
        transport.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--outdir", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--up-flag")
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
    refused_log = os.path.join(args.outdir, "refused.txt")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        if args.up_flag and not os.path.exists(args.up_flag):
            return Refuse(refused_log)
        return SMTP(handler, hostname="peer.test", authenticator=authenticator,
                    auth_require_tls=False, auth_required=False)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", args.port, ssl=context))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
