#!/usr/bin/python3
"""A TCP relay on loopback that gives a connection a round-trip time (this
machine's kernel has no delay module), and counts the round trips the
client waits for.

    rtt-relay.py --target-port P [--rtt-ms 100] --log FILE

Prints "PORT <n>" (flushed) once it listens on 127.0.0.1. Every chunk read
from one side is written to the other RTT/2 after it arrived, in order.

The connect: the client's connect() returns at once on loopback, where on a
real link it takes a full RTT (SYN, SYN-ACK) and the server sees the
connection half an RTT later still (the ACK's way). So the relay opens the
server's side RTT + RTT/2 after it accepted; whatever the client sends
meanwhile waits its turn.

Round trips, per connection: 1 for the connect, plus 1 for each flight of
server-to-client data that the client waited for, that is, contiguous
server-to-client chunks with no client-to-server data between them that are
followed by client-to-server data or by the client's close. The flight that
answers the client's last words (the reply to QUIT, when the client sent
QUIT and closed without waiting) comes after the close: it is not waited
for and not counted.

Appends one line per connection to FILE once the client has closed its
side (nothing it waited for comes later): "<round trips> <ms from accept
to the client's last data> <flights in all> <when it was accepted, in
seconds since the epoch>". The last field lets a client that opens several
connections an order, or keeps one past its order, have each counted with
the order it began in.
"""
import argparse
import asyncio
import os
import signal
import sys
import time


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--target-port", type=int, required=True, help="the server's port on 127.0.0.1")
    p.add_argument("--rtt-ms", type=float, default=100.0, help="round-trip time to give (ms)")
    p.add_argument("--log", required=True, help="append a line per connection")
    return p.parse_args()


class Counter:
    """Round trips as the relay sees chunks arrive, in arrival order."""

    def __init__(self):
        self.last = None  # "up" (client to server) or "down"
        self.flights = 0
        self.waited = 0
        self.t0 = time.monotonic()
        self.accepted_at = time.time()
        self.last_up = self.t0

    def chunk(self, direction):
        if direction == "down" and self.last != "down":
            self.flights += 1
        if direction == "up":
            self.last_up = time.monotonic()
            if self.last == "down":
                self.waited += 1
        self.last = direction

    def client_closed(self):
        # Closing after a flight is a next step too: the client waited.
        if self.last == "down":
            self.waited += 1
        self.last = "up"

    def line(self):
        return "%d %.3f %d %.6f\n" % (1 + self.waited, (self.last_up - self.t0) * 1000.0, self.flights,
                                      self.accepted_at)


async def pump(reader, queue, counter, direction):
    """Reads chunks and queues each with its arrival time; None at the end."""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            counter.chunk(direction)
            queue.put_nowait((time.monotonic(), data))
    except (ConnectionError, OSError):
        pass
    if direction == "up":
        counter.client_closed()
    queue.put_nowait((time.monotonic(), None))


async def deliver(queue, writer_future, hold):
    """Writes each queued chunk `hold` seconds after it arrived, in order."""
    writer = await writer_future
    try:
        while True:
            arrived, data = await queue.get()
            wait = arrived + hold - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass


def main():
    args = parse_args()
    half = args.rtt_ms / 2000.0
    log = open(args.log, "a", buffering=1)
    # Stopped by the benchmark with SIGTERM: leave without asyncio's
    # complaints about the connections still open.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    async def handle(client_reader, client_writer):
        counter = Counter()
        up, down = asyncio.Queue(), asyncio.Queue()
        server_writer = asyncio.get_running_loop().create_future()
        client_future = asyncio.get_running_loop().create_future()
        client_future.set_result(client_writer)
        up_pump = asyncio.ensure_future(pump(client_reader, up, counter, "up"))
        up_deliver = asyncio.ensure_future(deliver(up, server_writer, half))
        try:
            # The connect's full round trip, then the ACK's half way.
            await asyncio.sleep(3 * half)
            server_reader, writer = await asyncio.open_connection("127.0.0.1", args.target_port)
        except OSError as e:
            print("rtt-relay: cannot reach the server: %s" % e, file=sys.stderr)
            up_pump.cancel()
            up_deliver.cancel()
            client_writer.close()
            return
        server_writer.set_result(writer)
        down_pump = asyncio.ensure_future(pump(server_reader, down, counter, "down"))
        down_deliver = asyncio.ensure_future(deliver(down, client_future, half))
        await up_pump
        log.write(counter.line())
        # The server's last words (the reply to QUIT, its TLS close) still
        # go, but a server that waits for a close_notify the client never
        # sends does not hold the connection for long.
        await asyncio.wait([up_deliver, down_pump, down_deliver], timeout=4 * half + 1.0)
        for task in (up_deliver, down_pump, down_deliver):
            task.cancel()
        for w in (writer, client_writer):
            w.close()

    async def serve():
        server = await asyncio.start_server(handle, host="127.0.0.1", port=0)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
