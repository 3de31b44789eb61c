#!/usr/bin/env python3
"""The tool without a proxy, talking to the built-in hosts themselves, which
a private /etc/hosts puts on 127.0.0.1 in a network namespace with loopback
alone (tests/netns/run). The server closes a connection idle for 1 s, as
real servers do after their keep-alive timeout, and takes 1.5 s over each
photo: a connection found closed while idle is replaced, and connections
stay shared for the rest of the run.

    tests/netns/run python3 tests/e2e/test_direct.py --binary build/framvik_export
"""

import argparse
import email.utils
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import test_export as base  # noqa: E402
from faultserver import servedfile  # noqa: E402

PAGES = 5
IDLE, PHOTO = 1.0, 1.5


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE  # a kept connection with no request for this long is closed

    def setup(self):
        super().setup()
        with self.server.lock:
            self.server.connections += 1

    def log_message(self, *_):
        pass

    def do_GET(self):
        url = "http://%s%s" % (self.headers.get("Host", ""), self.path)
        with self.server.lock:
            self.server.requests.append(url)
        path = servedfile(self.server.tree, url)
        if path and "/photos/" in url:
            time.sleep(PHOTO)
        if not (path and os.path.isfile(path)):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(path), usegmt=True))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class DirectTest(base.ExportCase):
    def test_an_idle_close_does_not_end_connection_sharing(self):
        with tempfile.TemporaryDirectory(prefix="framvik-direct-") as root:
            tree = account.Tree(os.path.join(root, "tree"))
            acct = tree.add("direkt", [["jpg"]] * PAGES + [[]], photosize=1500)
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), _Handler)
            server.daemon_threads = True
            server.tree, server.lock, server.connections, server.requests = tree.root, threading.Lock(), 0, []
            threading.Thread(target=server.serve_forever, daemon=True).start()
            try:
                env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
                done = subprocess.run([base.BINARY, acct.username], cwd=self.workdir, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            finally:
                server.shutdown()
                server.server_close()
            expected, requests = base.walk(acct)
            self.assertEqual(done.returncode, 0)
            self.assertTranscript(done.stdout, expected)
            self.assertEqual(server.requests, requests)
            self.assertExport(acct)
            print("\n[ %d requests over %d connections ]" % (len(server.requests), server.connections),
                  file=sys.stderr)
            # Each page's list host is found closed once, after the photo:
            # one fresh connection a page, not one a request.
            self.assertLessEqual(server.connections, PAGES + 2)


def main():
    if not os.environ.get("FRAMVIK_NETNS"):
        print("skipped: runs only in a network namespace of its own (tests/netns/run)")
        sys.exit(77)
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    args, rest = parser.parse_known_args()
    base.BINARY = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
