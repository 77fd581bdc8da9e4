#!/usr/bin/env python3
"""The reference server for bench_smtp: aiosmtpd on a free loopback port that
writes each received message to its own file in FOLDER, flushed and fsynced
(on a worker thread, so the event loop keeps serving) before the 250 reply.
Prints "PORT <n>" once it listens.

usage: smtp_bench_sink.py FOLDER
"""
import asyncio
import itertools
import os
import sys

from aiosmtpd.smtp import SMTP


class FileSink:
    def __init__(self, folder):
        self.folder = folder
        self.numbers = itertools.count(1)

    def _write(self, path, content):
        with open(path, 'wb') as f:
            f.write(content)
            f.flush()
            os.fsync(f.fileno())

    async def handle_DATA(self, server, session, envelope):
        path = os.path.join(self.folder, 'MSG%08d.msg' % next(self.numbers))
        await asyncio.get_running_loop().run_in_executor(None, self._write, path, envelope.original_content)
        return '250 OK'


async def main(folder):
    handler = FileSink(folder)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, hostname='bench.local', data_size_limit=64 * 1024 * 1024),
                                      '127.0.0.1', 0)
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == '__main__':
    try:
        asyncio.run(main(sys.argv[1]))
    except KeyboardInterrupt:
        pass
