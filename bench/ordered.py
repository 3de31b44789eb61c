"""The far cases' third baseline: the tool's requests in the order the
tool must keep, made as fast as that order allows. Each list document
waits for every request before it, and the photos between two list
documents go up to N at once over up to N kept connections, as with
`-j N`. It stores each body as curl does (under its name, with the
Last-Modified time, no sync), so that the tool's figure over its figure
is what the tool adds to the order's own round trips.

    ordered.py PROXY N LISTFILE

LISTFILE holds one request a line: "list" or "photo", the URL and the
output path, separated by tabs."""

import concurrent.futures
import email.utils
import http.client
import os
import queue
import sys
import urllib.parse
import zlib


class Connections:
    """Up to `most` kept connections to the proxy, lent one per request."""

    def __init__(self, proxy, most):
        parts = urllib.parse.urlsplit(proxy)
        self.host, self.port = parts.hostname, parts.port
        self.idle = queue.LifoQueue()
        for _ in range(most):
            self.idle.put(None)  # made when first lent

    def get(self, url, output):
        conn = self.idle.get() or http.client.HTTPConnection(self.host, self.port, timeout=60)
        try:
            conn.request("GET", url, headers={"Accept-Encoding": "gzip"})
            answer = conn.getresponse()
            body = answer.read()
            if answer.status != 200:
                raise RuntimeError("%s: %d" % (url, answer.status))
            if answer.getheader("Content-Encoding") == "gzip":
                body = zlib.decompress(body, 16 + zlib.MAX_WBITS)
            with open(output, "wb") as f:
                f.write(body)
            stamp = answer.getheader("Last-Modified")
            if stamp:
                t = email.utils.parsedate_to_datetime(stamp).timestamp()
                os.utime(output, (t, t))
        except BaseException:
            conn.close()
            conn = None
            raise
        finally:
            self.idle.put(conn)


def main():
    proxy, most, listfile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(listfile) as f:
        requests = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    conns = Connections(proxy, most)
    with concurrent.futures.ThreadPoolExecutor(max_workers=most) as pool:
        photos = []  # the stretch of photos since the last list document
        for kind, url, output in requests + [("list", None, None)]:
            if kind != "list":
                photos.append((url, output))
                continue
            # Every photo of the stretch, up to `most` at once, then the list document.
            list(pool.map(lambda p: conns.get(*p), photos))  # a failure is raised here
            photos.clear()
            if url:
                conns.get(url, output)


if __name__ == "__main__":
    main()
