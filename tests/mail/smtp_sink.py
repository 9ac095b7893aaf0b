"""A real SMTP server for the mail tests: aiosmtpd on a free loopback port.

    /usr/bin/python3 smtp_sink.py OUTPUT_DIR

Prints the port it listens on, then stores every message it accepts as
OUTPUT_DIR/NNNNNN.eml (the content as received, dot-stuffing removed) with
OUTPUT_DIR/NNNNNN.env beside it (the envelope sender on the first line, then
one recipient per line). The .eml appears last, by a rename, so a reader never
sees half a message. Runs until it is terminated.
"""
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%06d" % self.count)
        with open(base + ".env", "w", encoding="utf-8", errors="surrogateescape") as env:
            env.write(envelope.mail_from + "\n")
            for recipient in envelope.rcpt_tos:
                env.write(recipient + "\n")
        with open(base + ".part", "wb") as content:
            content.write(envelope.original_content)
        os.rename(base + ".part", base + ".eml")
        return "250 Message accepted for delivery"


async def serve(directory):
    loop = asyncio.get_running_loop()
    handler = Sink(directory)
    server = await loop.create_server(
        lambda: SMTP(handler, loop=loop, hostname="sink.test"), host="127.0.0.1", port=0)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1]))
