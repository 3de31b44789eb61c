"""A relay on 127.0.0.1 that holds every byte for a while in each direction,
so that a round trip through it takes about twice that, as an export over
the internet meets it: the latency case's clients reach nginx through it.
Each connection gets its own connection to the target; bytes keep their
order and are never held longer than the delay, so throughput is the
target's.

With `handshake`, a connection's first request also waits out the round
trip a TCP handshake would cost over such a link (its bytes reach the
target no sooner than three delays after the connection was accepted), so
that a client which opens more connections pays for each as it would over
the internet. `peak` is the most connections open at once.

`requests()` gives, for each request since `resetpeak()`, when its first
bytes came from the client and when the last bytes of its answer were
handed back (a client makes one request at a time on a connection):
from them `sequence()` counts the round trips a run spent one after
another."""

import asyncio
import os
import socket
import threading
import time


# The most read at once: fewer pieces to hold and hand on for the 400 MiB
# of the far 2 MiB case (no faster than 64 KiB reads on this machine).
PIECE = 1 << 20


class Relay:
    def __init__(self, target, delay=0.010, core=None, handshake=False):
        self.target, self.delay = target, delay  # (host, port), seconds each way
        self.handshake = handshake
        self.open = self.peak = 0  # connections open now, and the most at once
        self.core = core  # the relay's thread runs there (nginx's core)
        self.port = None
        self.events = []  # (connection, 0 for the client's bytes or 1 for the answer's, monotonic time)
        self._connections = 0
        self._loop = None
        self._thread = None

    @property
    def proxy(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self._thread.start()
        ready.wait(10)

    def stop(self):
        if self._loop:
            self._loop.call_soon_threadsafe(lambda: asyncio.ensure_future(self._close()))
            self._thread.join(10)

    async def _close(self):
        """Ends the connections still open (a client's last one, waiting on
        nginx's keep-alive), then the loop."""
        tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        self._loop.stop()

    def _serve(self, ready):
        if self.core is not None:
            os.sched_setaffinity(0, {self.core})  # this thread only
        self._loop = asyncio.new_event_loop()
        server = self._loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", 0, limit=PIECE))
        self.port = server.sockets[0].getsockname()[1]
        ready.set()
        self._loop.run_forever()

    def resetpeak(self):
        """Called between runs, when no connection should be open."""
        self.peak = self.open
        self.events = []

    def requests(self):
        """(start, end) of each answered request since `resetpeak()`."""
        spans, current = [], {}
        for conn, way, at in list(self.events):
            if way == 0:
                if conn not in current or current[conn][1] is not None:
                    if conn in current:
                        spans.append(tuple(current[conn]))
                    current[conn] = [at, None]
            elif conn in current:
                current[conn][1] = at
        spans += [tuple(c) for c in current.values() if c[1] is not None]
        return sorted(spans)

    async def _connection(self, clientreader, clientwriter):
        accepted = time.monotonic()
        self._connections += 1
        conn = self._connections
        self.open += 1
        self.peak = max(self.peak, self.open)
        try:
            serverreader, serverwriter = await asyncio.open_connection(*self.target, limit=PIECE)
            for w in (clientwriter, serverwriter):
                w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # SYN and SYN-ACK, then the request's own way.
            earliest = accepted + 3 * self.delay if self.handshake else 0.0
            await asyncio.gather(
                self._carry(clientreader, serverwriter, earliest, lambda at: self.events.append((conn, 0, at))),
                self._carry(serverreader, clientwriter, handed=lambda at: self.events.append((conn, 1, at))))
        except asyncio.CancelledError:
            pass  # stopped (asyncio's server would report a handler that ends cancelled)
        finally:
            self.open -= 1

    async def _carry(self, reader, writer, earliest=0.0, came=None, handed=None):
        """Hands on what `reader` gives, each piece `delay` after it came
        (and not before `earliest`); `came` and `handed` are told the time
        each piece came and was handed on."""
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
                if handed:
                    handed(time.monotonic())
            writer.close()

        delivering = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(PIECE)
                if came and data:
                    came(time.monotonic())
                queue.put_nowait((max(time.monotonic() + self.delay, earliest), data))
                if not data:
                    break
        except ConnectionError:
            queue.put_nowait((time.monotonic(), b""))
        try:
            await delivering
        except ConnectionError:
            pass


def sequence(spans):
    """The longest chain of requests each begun after the one before it
    ended (the round trips spent one after another: 211 for one request at
    a time over 211), and how many requests had nothing else in flight."""
    chain, last = 0, float("-inf")
    for start, end in sorted(spans, key=lambda s: s[1]):
        if start >= last:
            chain, last = chain + 1, end
    alone = 0
    for i, (start, end) in enumerate(spans):
        if all(e <= start or s >= end for j, (s, e) in enumerate(spans) if j != i):
            alone += 1
    return chain, alone
