"""nginx as the stand-in photo service, on 127.0.0.1 at a free port.

Everything nginx writes (its config, pid file, logs, temp files) lies in a
runtime directory of its own; it serves a tree made by account.Tree. The
tool reaches it as its HTTP proxy (HTTP_PROXY=http://127.0.0.1:PORT) and
sends absolute-URI requests, so the host in each request line picks the
server block: the API host or the image host.

Started by root, nginx runs as the user nobody: it needs no privilege.

The options serve the benchmark: `core` pins nginx to one CPU core,
`gzip=False` sends the list pages as they lie, `sendfile=True` hands the
files to the kernel to send. `rate` (nginx's limit_rate, e.g. "16m") holds
each photo to that many bytes a second, so that an export takes its time. A photo with a ID.TYPE.gz beside it goes out
as that file, gzip-encoded, to a client that accepts gzip.
"""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import time

from account import APIHOST, IMAGEHOST

_CONF = """\
daemon {daemon};
worker_processes 1;
pid {run}/nginx.pid;
error_log {run}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format standin '$connection $connection_requests $status $body_bytes_sent "$request"';
    access_log {run}/access.log standin;
    client_body_temp_path {run}/temp/body;
    proxy_temp_path {run}/temp/proxy;
    fastcgi_temp_path {run}/temp/fastcgi;
    uwsgi_temp_path {run}/temp/uwsgi;
    scgi_temp_path {run}/temp/scgi;
    types {{
        application/json json;
        application/xml xml;
        image/jpeg jpg;
        image/png png;
        image/gif gif;
        video/mp4 mp4;
    }}
    default_type application/octet-stream;
    keepalive_requests 100000;
    keepalive_timeout 75s;
{compression}
    sendfile {sendfile};
    tcp_nopush {sendfile};
    root {tree};

    server {{
        listen 127.0.0.1:{port} default_server;
        server_name _;
        return 404;
    }}
    server {{
        listen 127.0.0.1:{port};
        server_name {apihost};
        location = /2/users/show.json {{
            default_type application/json;
            try_files /api/$arg_username/$arg_page.json =404;
        }}
        location = /2/users/show.xml {{
            default_type application/xml;
            try_files /xml/$arg_username/$arg_page.xml =404;
        }}
        location / {{ return 404; }}
    }}
    server {{
        listen 127.0.0.1:{port};
        server_name {imagehost};
        location /photos/large/ {{ gzip_static on;{ratelimit} }}
        location / {{ return 404; }}
    }}
}}
"""

_LOGLINE = re.compile(r'^(\d+) (\d+) (\d+) (\d+) "GET (\S*) HTTP/1\.1"$')

# The list pages go out gzip-encoded, as a real service sends them.
_GZIP = """\
    gzip on;
    gzip_types application/json application/xml;
    gzip_min_length 64;"""


def findnginx():
    found = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/usr/local/sbin")
    if not found:
        raise RuntimeError("nginx is not installed (apt-get install nginx-light)")
    return found


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def _reachable(path):
    """Fails unless every directory above `path` lets others through, as
    nginx running as nobody needs."""
    parent = os.path.dirname(path)
    while parent != os.path.dirname(parent):
        if not os.stat(parent).st_mode & 0o001:
            raise RuntimeError("nginx runs as nobody and cannot pass %s (chmod o+x)" % parent)
        parent = os.path.dirname(parent)


class LogLine:
    """One request as nginx logged it."""

    def __init__(self, connection, number, status, sent, url):
        self.connection = connection  # nginx's serial number of the TCP connection
        self.number = number  # the request's number on its connection
        self.status = status
        self.sent = sent  # the body's bytes as sent (gzip-encoded where it was)
        self.url = url  # the absolute URI of the request line

    def __repr__(self):
        return "LogLine(%d, %d, %d, %d, %r)" % (self.connection, self.number, self.status, self.sent,
                                                self.url)


class Nginx:
    """nginx serving `tree`, with its runtime files in `rundir`."""

    def __init__(self, tree, rundir, core=None, gzip=True, sendfile=False, rate=None):
        self.tree = os.path.abspath(tree)
        self.rate = rate
        self.rundir = os.path.abspath(rundir)
        self.core = core
        self.gzip = gzip
        self.sendfile = sendfile
        self.port = None
        self._process = None

    @property
    def accesslog(self):
        return os.path.join(self.rundir, "access.log")

    @property
    def proxy(self):
        return "http://127.0.0.1:%d" % self.port

    def _command(self):
        conf = os.path.join(self.rundir, "nginx.conf")
        pinned = [] if self.core is None else ["taskset", "-c", str(self.core)]
        return pinned + [findnginx(), "-p", self.rundir, "-c", conf, "-e", os.path.join(self.rundir, "error.log")]

    def _prepare(self, daemon):
        os.makedirs(os.path.join(self.rundir, "temp"), exist_ok=True)
        with open(os.path.join(self.rundir, "nginx.conf"), "w") as f:
            f.write(_CONF.format(daemon="on" if daemon else "off", run=self.rundir, tree=self.tree,
                                 port=self.port, apihost=APIHOST, imagehost=IMAGEHOST,
                                 compression=_GZIP if self.gzip else "    gzip off;",
                                 sendfile="on" if self.sendfile else "off",
                                 ratelimit=" limit_rate %s;" % self.rate if self.rate else ""))
        for name in ("access.log", "error.log"):
            open(os.path.join(self.rundir, name), "a").close()
        if os.geteuid() == 0:
            for path in (self.tree, self.rundir):
                _reachable(path)
            nobody = pwd.getpwnam("nobody")
            for path in [self.rundir] + [os.path.join(self.rundir, n) for n in os.listdir(self.rundir)]:
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        return {}

    def start(self, daemon=False, attempts=5):
        """Starts nginx at a free port; with `daemon` it outlives this process
        and is stopped by stopdaemon()."""
        for _ in range(attempts):
            self.port = freeport()
            asuser = self._prepare(daemon)
            process = subprocess.Popen(self._command(), stdin=subprocess.DEVNULL, **asuser)
            if daemon and process.wait() != 0:
                continue  # the port was taken meanwhile
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and (daemon or process.poll() is None):
                if _listening(self.port):
                    self._process = None if daemon else process
                    return self.port
                time.sleep(0.05)
            if not daemon and process.poll() is None:
                process.kill()
                process.wait()
        raise RuntimeError("nginx did not start; see %s/error.log" % self.rundir)

    def stop(self):
        if self._process:
            self._process.terminate()
            self._process.wait(timeout=10)
            self._process = None

    def stopdaemon(self):
        """Stops the nginx whose pid file lies in the runtime directory."""
        try:
            with open(os.path.join(self.rundir, "nginx.pid")) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def mark(self):
        """A place in the access log; requests() reads what follows it."""
        return os.path.getsize(self.accesslog)

    def requests(self, mark, atleast=0, timeout=5.0):
        """The requests logged after `mark`, once at least `atleast` are in
        (nginx writes a line just after its answer has gone out)."""
        deadline = time.monotonic() + timeout
        while True:
            with open(self.accesslog, "rb") as f:
                f.seek(mark)
                lines = f.read().decode("utf-8", "backslashreplace").splitlines()
            if len(lines) >= atleast or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        parsed = []
        for line in lines:
            m = _LOGLINE.match(line)
            if not m:
                raise AssertionError("unexpected access log line: %r" % line)
            parsed.append(LogLine(int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[5]))
        return parsed
