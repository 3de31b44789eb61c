"""One timed run of a client, pinned to a core, and the checks of what
it made the server do and what it printed."""

import hashlib
import os
import pty
import re
import subprocess
import threading
import time

PROXYVARS = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
             "no_proxy", "NO_PROXY")


def cleanenv(**extra):
    env = {k: v for k, v in os.environ.items() if k not in PROXYVARS}
    env.update(extra)
    return env


class Terminal:
    """A pseudo-terminal for a run's standard error, read to its end by a
    thread as a terminal would be; `drawn` counts the progress lines."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.written = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                piece = os.read(self.master, 65536)
            except OSError:  # EIO: every writer has closed it
                break
            if not piece:
                break
            self.written += piece

    def close(self):
        os.close(self.slave)
        self.reader.join(timeout=10)
        os.close(self.master)
        return self.written.count(b"/s")  # each drawing ends in the rate


def timed(cmd, cwd, env, core, stdout, limit=900, terminal=False):
    """Runs `cmd` on `core`; wall time, user+sys CPU and peak RSS in bytes.
    A run still going after `limit` seconds is killed. With `terminal` its
    standard error is a pseudo-terminal, whose progress lines are counted."""
    # The peak RSS comes from GNU time: a child's count starts from the size
    # of the process that forked it, and this one holds whole photos at times.
    rssfile = stdout + ".rss"
    wrapped = ["/usr/bin/time", "-f", "%M", "-o", rssfile, "taskset", "-c", str(core)] + cmd
    tty = Terminal() if terminal else None
    with open(stdout, "wb") as out:
        started = time.perf_counter()
        proc = subprocess.Popen(wrapped, cwd=cwd, env=env, stdout=out,
                                stderr=tty.slave if tty else subprocess.STDOUT)
        watchdog = threading.Timer(limit, proc.kill)
        watchdog.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - started
        watchdog.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(rssfile) as f:
        rss = int(f.read().split()[-1]) * 1024
    figures = {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": rss, "rc": proc.returncode}
    if tty:
        figures["drawn"] = tty.close()
    return figures


def checksame(lines, want, got, problems):
    """Adds to `problems` where the logged request URLs `lines` differ from
    `want`, and the answers of `got` that were not 200."""
    if lines != want:
        at = next((i for i, (a, b) in enumerate(zip(lines, want)) if a != b), min(len(lines), len(want)))
        problems.append("requests differ at #%d of %d/%d: %r" % (
            at, len(lines), len(want), lines[at] if at < len(lines) else None))
    bad = [r for r in got if r.status != 200]
    if bad:
        problems.append("%d answers not 200" % len(bad))


def checkrequests(got, opened, urls, problems):
    """Adds to `problems` where the logged requests (nginxrunner.LogLine)
    differ from `urls`."""
    checksame([r.url for r in got], [url for url, _ in urls], got, problems)
    if opened != 1 or len({r.connection for r in got}) != 1:
        problems.append("%d connections" % opened)


def checktotal(stdout, expected, problems):
    text = open(stdout, "rb").read().decode("utf-8", "replace")
    found = re.findall(r"^total get photos = (\d+)$", text, re.M)
    if found != [str(expected)]:
        problems.append("printed total %s, not %d" % (found, expected))


_digests = {}


def digest(path, keep=False):
    """The SHA-256 of the file at `path`; with `keep` (a served file, which
    does not change) taken once."""
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if not keep or key not in _digests:
        with open(path, "rb") as f:
            _digests[key] = hashlib.file_digest(f, "sha256").hexdigest()
    return _digests[key]


def checkfiles(exportdir, account, problems):
    """The photos stand whole, with the server's times, and no part file is left."""
    names = os.listdir(exportdir)
    if any(n.endswith(".part") for n in names):
        problems.append("a .part file is left")
    photos = account.photos
    missing = [1 for r in photos if not os.path.exists(os.path.join(exportdir, r.filename))]
    if missing:
        problems.append("%d photos missing" % len(missing))
        return
    for r in photos[:: max(1, len(photos) // 20)]:
        mine = os.path.join(exportdir, r.filename)
        if os.stat(mine).st_mtime != os.stat(r.path).st_mtime:
            problems.append("%s has other times than served" % r.filename)
            return
        if os.path.getsize(mine) != os.path.getsize(r.path) or digest(mine) != digest(r.path, keep=True):
            problems.append("%s differs from what was served" % r.filename)
            return


def checkunordered(got, opened, urls, most, problems, islist=None):
    """Adds to `problems` where the logged requests differ from `urls`
    when up to `most` go at once over up to `most` connections. With
    `islist` (true for a list page's URL) the list pages stand where `urls`
    has them and only the photos between two of them may come in any
    order; without it any order goes."""
    def runs(seq):
        """`seq` with each stretch of photos (all of it without `islist`) sorted."""
        out, stretch = [], []
        for url in seq:
            if islist and islist(url):
                out += sorted(stretch) + [url]
                stretch = []
            else:
                stretch.append(url)
        return out + sorted(stretch)
    checksame(runs([r.url for r in got]), runs([url for url, _ in urls]), got, problems)
    used = len({r.connection for r in got})
    if opened > most or used > most:
        problems.append("%d connections (%d used), more than %d" % (opened, used, most))


def checkpipelined(got, opened, urls, most, problems, ispage):
    """Adds to `problems` where the logged requests differ from `urls` as
    `-j N` may reorder them, the next page fetched while this one's last
    requests are in flight: the same requests, the pages' first lists
    (`ispage`) in order, every other request logged after its page's list,
    over up to `most` connections."""
    checksame(sorted(r.url for r in got), sorted(url for url, _ in urls), got, problems)
    pageof, page = {}, 0
    for url, _ in urls:
        if ispage(url):
            page += 1
        pageof.setdefault(url, page)
    seen = 0
    for r in got:
        if ispage(r.url):
            if pageof.get(r.url) != seen + 1:
                problems.append("list page %s out of order" % r.url)
                break
            seen += 1
        elif pageof.get(r.url, 0) > seen:
            problems.append("%s before its page's list" % r.url)
            break
    used = len({r.connection for r in got})
    if opened > most or used > most:
        problems.append("%d connections (%d used), more than %d" % (opened, used, most))
