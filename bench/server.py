"""nginx on 127.0.0.1 as the proxy target: both hosts of the service from
the static tree, keep-alive without a request limit, and an access log
that names each request's connection so connections can be counted."""

import os
import socket
import subprocess
import time
import urllib.request

from tree import APIHOST, IMAGEHOST

CONFIG = """\
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
{user}
events {{ worker_connections 64; }}
http {{
    log_format bench '$connection\\t$connection_requests\\t$status\\t$body_bytes_sent\\t$request';
    access_log {work}/access.log bench;
    client_body_temp_path {work}/tmp/body;
    proxy_temp_path {work}/tmp/proxy;
    fastcgi_temp_path {work}/tmp/fastcgi;
    uwsgi_temp_path {work}/tmp/uwsgi;
    scgi_temp_path {work}/tmp/scgi;
    types {{ application/json json; application/xml xml; image/jpeg jpg; image/png png; image/gif gif; }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 10000000;
    keepalive_timeout 300s;
    server_tokens off;
    gzip off;
    server {{
        listen 127.0.0.1:{port};
        server_name {api};
        root {tree};
        location = /2/users/show.json {{ try_files /api/$arg_username/$arg_page.json =404; }}
        location = /2/users/show.xml {{ try_files /xml/$arg_username/$arg_page.xml =404; }}
        location / {{ return 404; }}
    }}
    server {{
        listen 127.0.0.1:{port};
        server_name {img};
        root {tree}/img;
    }}
    server {{
        listen 127.0.0.1:{port} default_server;
        location = /ready {{ return 204; }}
        location / {{ return 404; }}
    }}
}}
"""


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """One nginx master and worker, pinned to `core`."""

    def __init__(self, work, tree, core):
        self.work, self.tree, self.core = work, tree, core
        self.port = freeport()
        self.log = os.path.join(work, "access.log")
        self.proc = None
        self.lastconnection = 0

    def start(self):
        os.makedirs(os.path.join(self.work, "tmp"), exist_ok=True)
        # As root the workers would drop to nobody; they stay root instead so
        # the tree needs no particular modes.
        user = "user root root;" if os.geteuid() == 0 else ""
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(work=self.work, tree=self.tree, port=self.port, api=APIHOST,
                                  img=IMAGEHOST, user=user))
        if os.path.exists(self.log):
            os.remove(self.log)
        self.proc = subprocess.Popen(["taskset", "-c", str(self.core), "nginx", "-p", self.work,
                                      "-c", conf, "-g", "daemon off;"])
        self.offset = 0
        for _ in range(100):
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/ready" % self.port, timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("nginx did not start; see %s/error.log" % self.work)
        self.taken(1)
        self.mark()

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None

    @property
    def proxy(self):
        return "http://127.0.0.1:%d" % self.port

    def mark(self):
        """Starts a new stretch of the log for taken()."""
        self.offset = os.path.getsize(self.log)

    def taken(self, expected=0):
        """The requests logged since mark(), waiting up to 2 s for `expected`
        of them, as [(connection, status, request line)], and the number of
        connections accepted since the last call (those with no request too)."""
        deadline = time.time() + 2
        while True:
            with open(self.log, "rb") as f:
                f.seek(self.offset)
                lines = f.read().decode("utf-8", "replace").splitlines()
            if len(lines) >= expected or time.time() > deadline:
                break
            time.sleep(0.02)
        requests = []
        for line in lines:
            conn, _, status, _, request = line.split("\t", 4)
            requests.append((int(conn), int(status), request))
        last = max([self.lastconnection] + [c for c, _, _ in requests])
        opened = last - self.lastconnection
        self.lastconnection = last
        return requests, opened
