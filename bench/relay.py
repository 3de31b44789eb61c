"""A relay on 127.0.0.1 that holds every byte for a while in each direction,
so that a round trip through it takes about twice that, as an export over
the internet meets it: the latency case's clients reach nginx through it.
Each connection gets its own connection to the target; bytes keep their
order and are never held longer than the delay, so throughput is the
target's."""

import asyncio
import os
import socket
import threading
import time


class Relay:
    def __init__(self, target, delay=0.010, core=None):
        self.target, self.delay = target, delay  # (host, port), seconds each way
        self.core = core  # the relay's thread runs there (nginx's core)
        self.port = None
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
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)

    def _serve(self, ready):
        if self.core is not None:
            os.sched_setaffinity(0, {self.core})  # this thread only
        self._loop = asyncio.new_event_loop()
        server = self._loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        ready.set()
        self._loop.run_forever()

    async def _connection(self, clientreader, clientwriter):
        serverreader, serverwriter = await asyncio.open_connection(*self.target)
        for w in (clientwriter, serverwriter):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(self._carry(clientreader, serverwriter), self._carry(serverreader, clientwriter))

    async def _carry(self, reader, writer):
        """Hands on what `reader` gives, each piece `delay` after it came."""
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
            writer.close()

        delivering = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(1 << 16)
                queue.put_nowait((time.monotonic() + self.delay, data))
                if not data:
                    break
        except ConnectionError:
            queue.put_nowait((time.monotonic(), b""))
        try:
            await delivering
        except ConnectionError:
            pass
