"""A scripted stand-in for the faults nginx does not produce.

It serves the same tree as the nginx stand-in (list pages and photos, with
Last-Modified from the file times, keep-alive on) to the tool as its proxy,
and answers the requests of a URL with the faults scripted for it, one
fault per request, before it serves that URL normally again:

    server.script(url, [Status(503)])   # 503, then the photo
    server.script(url, [Close()])       # the connection closed unanswered
    server.script(url, [Close(True)])   # the same for each sending of one attempt
    server.script(url, [Truncate(10)])  # 10 bytes short of Content-Length
    server.script(url, [Body(data)])    # status 200 with other bytes
    server.script(url, [Reset(100)])    # 100 bytes of the body, then a reset
    server.script(url, [Gzip(True)])    # gzip-encoded, its CRC-32 spoilt
    server.script(url, [hold])          # answered once hold.release is set
    server.script(url, [stall])         # stall.at bytes, the rest once stall.release is set
    server.script(url, [Stream(n)])     # n bytes of streamed(n), chunked
    server.script(url, [Pieces(make)])  # status 200, the pieces make(content) yields, chunked
    server.script(url, [Raw(make)])     # the bytes make(content) gives, then a close

With server.closeaftereach(True) it closes every connection after its
answer without saying so in a Connection field, as a server does at its
keep-alive limit.
"""

import email.utils
import gzip
import http.server
import itertools
import os
import socket
import struct
import threading
import time
import urllib.parse

from account import APIHOST, IMAGEHOST


class Status:
    def __init__(self, code):
        self.code = code


class Close:
    """The connection closed unanswered. The tool sends a request that a kept
    connection's close left unanswered again at once, on a new connection;
    with `attempt` that sending is closed as well, so the fault fails one
    attempt whichever connection it comes on."""

    def __init__(self, attempt=False):
        self.attempt = attempt


class Truncate:
    def __init__(self, missing):
        self.missing = missing


class Body:
    def __init__(self, data):
        self.data = data


class Reset:
    """The header and the first `at` bytes of the body, then a TCP reset."""

    def __init__(self, at):
        self.at = at


class Gzip:
    """The body with Content-Encoding: gzip; with `badcrc` the CRC-32 in
    its trailer does not fit the content."""

    def __init__(self, badcrc=False):
        self.badcrc = badcrc


class Raw:
    """The bytes `make(content)` returns for the URL's content, as they are
    (status line and header included), then the connection closed."""

    def __init__(self, make):
        self.make = make


class Hold:
    """The request is answered as usual, but only once `release` is set;
    `asked` is set when it arrives."""

    def __init__(self):
        self.asked, self.release = threading.Event(), threading.Event()


class Stall:
    """The header and the first `at` bytes of the body; `asked` is set once
    they are out, and the rest follows once `release` is set."""

    def __init__(self, at):
        self.at = at
        self.asked, self.release = threading.Event(), threading.Event()


class Stream:
    """Status 200 and the `size` bytes of streamed(size), chunked, made as
    they are sent: a photo larger than any file the tree holds."""

    def __init__(self, size):
        self.size = size


class Pieces:
    """Status 200 and the pieces that `make(content)` yields for the URL's
    content, chunked, made as they are sent: a body larger than the
    server could hold."""

    def __init__(self, make):
        self.make = make


def streamed(size, piece=1 << 20):
    """`size` bytes without "Error", in pieces, the same on every call."""
    block = bytes(range(256)) * (piece // 256)
    for at in range(0, size, piece):
        yield block[:min(piece, size - at)]


def gzipped(content, badcrc=False):
    data = bytearray(gzip.compress(content, mtime=0))
    if badcrc:
        data[-8] ^= 0xFF  # the trailer: CRC-32, then the length
    return bytes(data)


_TYPES = {".json": "application/json", ".xml": "application/xml", ".jpg": "image/jpeg",
          ".png": "image/png", ".gif": "image/gif"}


def servedfile(tree, url):
    """The file of the tree that `url` names, or None."""
    parts = urllib.parse.urlsplit(url)
    # The query is taken raw, as nginx's $arg_ variables are.
    query = dict(p.partition("=")[::2] for p in parts.query.split("&"))
    if parts.hostname == APIHOST and parts.path == "/2/users/show.json":
        return os.path.join(tree, "api", query.get("username", ""), query.get("page", "") + ".json")
    if parts.hostname == APIHOST and parts.path == "/2/users/show.xml":
        return os.path.join(tree, "xml", query.get("username", ""), query.get("page", "") + ".xml")
    if parts.hostname == IMAGEHOST and parts.path.startswith("/photos/large/"):
        return os.path.join(tree, "photos", "large", parts.path[len("/photos/large/"):])
    return None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connectionid = next(self.server.connections)
        self.served = 0  # requests read on this connection

    def log_message(self, *_):
        pass

    def _answer(self, code, body, path=None, length=None, encoding=None):
        self.send_response(code)
        if path:
            self.send_header("Content-Type", _TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
            self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def _reset(self):
        # Closed at once with a zero linger: RST, not FIN. The socket is
        # closed here, before the server's teardown would shut it down with a FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rfile.close()
        self.connection.close()
        self.close_connection = True

    def _stall(self, content, path, stall):
        self.send_response(200)
        self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True))
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content[:stall.at])
        self.wfile.flush()
        stall.asked.set()
        stall.release.wait(60)
        self.wfile.write(content[stall.at:])
        self.wfile.flush()

    def _chunked(self, pieces):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for piece in pieces:
            if piece:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def do_GET(self):
        url = self.path
        self.served += 1
        with self.server.lock:
            self.server.log.append((self.connectionid, url))
            faults = self.server.faults.get(url)
            fault = faults.pop(0) if faults else None
            if isinstance(fault, Close) and fault.attempt and self.served > 1:
                faults.insert(0, fault)  # for the sending again on a new connection
        path = servedfile(self.server.tree, url)
        found = path is not None and os.path.isfile(path)
        content = b""
        if found:
            with open(path, "rb") as f:
                content = f.read()
        if isinstance(fault, Hold):
            fault.asked.set()
            fault.release.wait(60)
            fault = None
        if isinstance(fault, Stall):
            self._stall(content, path, fault)
        elif isinstance(fault, Stream):
            self._chunked(streamed(fault.size))
        elif isinstance(fault, Pieces):
            self._chunked(fault.make(content))
        elif isinstance(fault, Close):
            with self.server.lock:
                self.server.unanswered.append((self.connectionid, url))
            self.close_connection = True
        elif isinstance(fault, Raw):
            self.wfile.write(fault.make(content))
            self.wfile.flush()
            self.close_connection = True
        elif isinstance(fault, Status):
            self._answer(fault.code, b"Service Unavailable\n")
        elif isinstance(fault, Truncate):
            self._answer(200, content[:-fault.missing], path, length=len(content))
            self.close_connection = True
        elif isinstance(fault, Body):
            self._answer(200, fault.data, path)
        elif isinstance(fault, Reset):
            self._answer(200, content[:fault.at], path, length=len(content))
            time.sleep(0.2)  # the tool takes the header and what came of the body
            self._reset()
        elif isinstance(fault, Gzip):
            self._answer(200, gzipped(content, fault.badcrc), path, encoding="gzip")
        elif found:
            self._answer(200, content, path)
        else:
            self._answer(404, b"Not Found\n")
        if self.server.closeeach:
            self.close_connection = True


class FaultServer:
    def __init__(self, tree):
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.tree = tree
        self._httpd.lock = threading.Lock()
        self._httpd.log = []  # (connection number, URL) of each request read
        self._httpd.unanswered = []  # those of them closed unanswered
        self._httpd.faults = {}
        self._httpd.connections = itertools.count(1)
        self._httpd.closeeach = False
        self.port = self._httpd.server_address[1]
        self.proxy = "http://127.0.0.1:%d" % self.port
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self.port

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()

    def script(self, url, faults):
        with self._httpd.lock:
            self._httpd.faults[url] = list(faults)

    def closeaftereach(self, on):
        self._httpd.closeeach = on

    def reset(self):
        """Forgets the faults and the requests seen, and keeps connections open again."""
        with self._httpd.lock:
            self._httpd.faults.clear()
            del self._httpd.log[:]
            del self._httpd.unanswered[:]
            self._httpd.closeeach = False

    def requests(self):
        with self._httpd.lock:
            return list(self._httpd.log)

    def unanswered(self):
        """The requests of requests() that were closed unanswered."""
        with self._httpd.lock:
            return list(self._httpd.unanswered)
