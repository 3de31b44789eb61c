"""One timed run of a client, pinned to a core, and the checks of what
it made the server do and what it printed."""

import filecmp
import os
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


def timed(cmd, cwd, env, core, stdout, limit=900):
    """Runs `cmd` on `core`; wall time, user+sys CPU and peak RSS in bytes.
    A run still going after `limit` seconds is killed."""
    # The peak RSS comes from GNU time: a child's count starts from the size
    # of the process that forked it, and this one holds whole photos at times.
    rssfile = stdout + ".rss"
    wrapped = ["/usr/bin/time", "-f", "%M", "-o", rssfile, "taskset", "-c", str(core)] + cmd
    with open(stdout, "wb") as out:
        started = time.perf_counter()
        proc = subprocess.Popen(wrapped, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT)
        watchdog = threading.Timer(limit, proc.kill)
        watchdog.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - started
        watchdog.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(rssfile) as f:
        rss = int(f.read().split()[-1]) * 1024
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss": rss, "rc": proc.returncode}


def requestlines(urls):
    return ["GET %s HTTP/1.1" % url for url, _ in urls]


def checkrequests(got, opened, urls, problems):
    """Adds to `problems` where the logged requests differ from `urls`."""
    want = requestlines(urls)
    lines = [r for _, _, r in got]
    if lines != want:
        at = next((i for i, (a, b) in enumerate(zip(lines, want)) if a != b), min(len(lines), len(want)))
        problems.append("requests differ at #%d of %d/%d: %r" % (
            at, len(lines), len(want), lines[at] if at < len(lines) else None))
    bad = [s for _, s, _ in got if s != 200]
    if bad:
        problems.append("%d answers not 200" % len(bad))
    if opened != 1 or len({c for c, _, _ in got}) != 1:
        problems.append("%d connections" % opened)


def checktotal(stdout, expected, problems):
    text = open(stdout, "rb").read().decode("utf-8", "replace")
    found = re.findall(r"^total get photos = (\d+)$", text, re.M)
    if found != [str(expected)]:
        problems.append("printed total %s, not %d" % (found, expected))


def checkfiles(exportdir, account, tree, problems):
    """The photos stand whole, with the server's times, and no part file is left."""
    from tree import photopath

    names = os.listdir(exportdir)
    if any(n.endswith(".part") for n in names):
        problems.append("a .part file is left")
    photos = [(i, t) for p in range(1, account.pages + 1) for i, t in account.records(p)]
    missing = [1 for i, t in photos if not os.path.exists(os.path.join(exportdir, "%s.%s" % (i, t)))]
    if missing:
        problems.append("%d photos missing" % len(missing))
        return
    for i, t in photos[:: max(1, len(photos) // 20)]:
        mine, served = os.path.join(exportdir, "%s.%s" % (i, t)), photopath(tree, i, t)
        if os.stat(mine).st_mtime != os.stat(served).st_mtime:
            problems.append("%s.%s has other times than served" % (i, t))
            return
        if not filecmp.cmp(mine, served, shallow=False):
            problems.append("%s.%s differs from what was served" % (i, t))
            return
