"""The built tool on a terminal, fed list pages whose types drive terminals.

A stand-in proxy on 127.0.0.1 answers every request: page 1 lists records
whose types hold escape sequences (a new window title, a cleared screen),
other control characters and bytes that are not UTF-8; none of them is a
photo type, so each gets its error line quoting the type. Run on a
pseudo-terminal, the tool must show every control character but the line
feed as a visible character; run with its output in a pipe, it must write
the very bytes it was sent.

    terminal.py --binary PATH
"""

import argparse
import http.server
import os
import pty
import select
import subprocess
import sys
import tempfile
import threading
import tty
import unittest

ARGS = None

# (the type a record holds, how a terminal must be shown it)
TYPES = [
    (b"\x1b]0;owned\x07\x1b[2J", "\u241b]0;owned\u2407\u241b[2J".encode()),
    (b"\x1bP1$r\x1b\\\x9b", "\u241bP1$r\u241b\\\ufffd".encode()),
    (b"\xc2\x9b" b"31m\xc2\x9d" b"0;t\xc2\x9c", b"<U+009B>31m<U+009D>0;t<U+009C>"),
    (b"a\tb\rc\x08d\x7f\x00", "a\u2409b\u240dc\u2408d\u2421\u2400".encode()),
    (b"\xc0\x9b" b"2J", "\ufffd\ufffd2J".encode()),
    ("jp\u00f6g \u6771".encode(), "jp\u00f6g \u6771".encode()),
]
LISTED = b'{"photos":[' + b",".join(
    b'{"id":"%d","short_id":"a","type":"%s"}' % (i + 1, t) for i, (t, _) in enumerate(TYPES)) + b"]}"


class StandIn(http.server.BaseHTTPRequestHandler):
    """The service behind the proxy: page 1 with the records above, nothing more."""

    protocol_version = "HTTP/1.1"

    def do_GET(self):
        target = self.raw_requestline.split(b" ")[1]
        if target.startswith(b"http://api.framvik.example/2/users/show.json?"):
            body = LISTED if target.endswith(b"&page=1") else b'{"photos":[]}'
            self.send_response(200)
        else:
            body = b""
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def transcript(typetexts):
    """The whole transcript of a run whose records show the types as `typetexts`."""
    lines = b"".join(b"%02d [ERROR] id=%d , type=%s\n" % (i, i + 1, t) for i, t in enumerate(typetexts))
    return (b"=== page 1 START ===\nget json...\n" + lines + b"=== page 1 END gets = 0 ===\n"
            b"\n\n\n=== JOB END ===\ntotal get photos = 0\n\n"
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/brenmoor\n")


class Terminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def start(self, work, stdout):
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = "http://127.0.0.1:%d" % self.server.server_address[1]
        return subprocess.Popen([ARGS.binary, "brenmoor"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=stdout)

    def test_a_terminal_is_shown_every_control_character(self):
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as the tool wrote them: no CR added to line feeds
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, slave)
            os.close(slave)
            out = b""
            while True:
                ready, _, _ = select.select([master], [], [], 60)
                self.assertTrue(ready, "no output for 60 s")
                try:
                    piece = os.read(master, 65536)
                except OSError:  # EIO: the tool has closed the terminal
                    break
                if not piece:
                    break
                out += piece
            os.close(master)
            self.assertEqual(run.wait(timeout=60), 0)
        self.assertEqual(out, transcript([shown for _, shown in TYPES]))

    def test_redirected_output_gets_the_bytes_unchanged(self):
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE)
            out, _ = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0)
        self.assertEqual(out, transcript([sent for sent, _ in TYPES]))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
