#!/usr/bin/env python3
"""-j N against -j 1 on misbehaving servers and disks, end to end.

One table of scenarios: each is run at -j 1, 4 and 8, each run in a
working directory of its own against a scripted server of its own (so the
three of a scenario, and the scenarios, can run side by side without
taking one another's faults), and every -j N must give what -j 1 gives:
the transcript byte for byte, the counts, the files with their bytes and
times, and the multiset of requests. A scenario whose outcome hangs on
timing (a server that closes a moment after each answer) runs alone. A disk that
fills up is checked on its own: which photo meets the full disk is timing,
so there each run is held to what a full disk allows (whole files, each
failure under its photo, counts as the disk holds them).

    python3 tests/e2e/test_differential.py --binary build/framvik_export \
        --shim build/tests/e2e/libframvik_syncshim.so [--row WORD] [-k NAME]

A redirect to a refused port is followed straight to 127.0.0.1: that
scenario runs only inside a network namespace with loopback alone
(tests/netns/run, which sets FRAMVIK_NETNS=1), as ctest runs the suite.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import faultserver  # noqa: E402
import test_export as base  # noqa: E402
import test_faults as faults  # noqa: E402
import test_jobs  # noqa: E402
from faultserver import Body, Close, Gzip, Hold, Raw, Reset, Status, Truncate  # noqa: E402

JOBS = (1, 4, 8)
SHIM = None
ROWFILTER = None
TREE = {}
ACCOUNTS = {}
EIO = "Input/output error"
DELAYSTEP = 0.015  # photo k of `sen` and `tom` is answered (8 - k) steps late
VIDEOS = 200000
BIGPHOTO = 8 << 20  # page 1's photo of `glomsk`: long enough in coming that -j N asks for page 2 meanwhile
SLEEP = b"sleep 10s\n"


def setUpModule():
    root = tempfile.mkdtemp(prefix="framvik-differential-")
    unittest.addModuleCleanup(shutil.rmtree, root, ignore_errors=True)
    os.chmod(root, 0o755)
    tree = account.Tree(os.path.join(root, "tree"))
    TREE["root"] = tree.root

    def add(name, layout, size=3000):
        ACCOUNTS[name] = tree.add(name, layout, photosize=size)

    add("travel", [["jpg", "png", "gif", "jpg"] * 2, ["png", "gif", "jpg"] * 4, []])
    add("tyst", [["jpg", "png", "gif", "jpg", "png", "gif"], ["jpg", "png", "gif"], []])
    add("rar", [["jpg", "png", "gif", "jpg", "png", "gif"], ["jpg", "gif"], []])
    add("borta", [["jpg", "png", "gif", "jpg", "png"], ["gif", "jpg"], []])
    add("brus", [["jpg", "png", "gif", "jpg", "png", "gif", "jpg", "png", "gif", "jpg"],
                 ["png", "gif", "jpg", "png"], []], size=64 * 1024)
    add("varaktig", [["jpg", "png", "mp4"], ["gif", "jpg"], []])
    add("sen", [["jpg"] * 8, []])
    add("tom", [["jpg"] * 8, []])
    add("stang", [["jpg", "png", "gif", "jpg"] * 2, ["png", "gif", "jpg", "png"], []])
    add("avbrott", [["jpg", "png", "gif", "mp4", "jpg"], ["png", "gif", "jpg"], ["gif"], []], size=20000)
    add("full", [["jpg", "png", "gif", "jpg"] * 2, []], size=200 * 1024)
    ACCOUNTS["dubbel"] = test_jobs.repeatfirst(tree.add("dubbel", [["jpg", "png", "gif", "jpg", "png"], ["gif"], []]))
    gone = ACCOUNTS["borta"].pages[0].photos[2]
    os.remove(gone.path)  # answered 404 on every attempt
    ACCOUNTS["video"] = videos(tree, "video", VIDEOS)
    for name, first in (("zwei", 2), ("drei", 3), ("allezwei", 2)):
        ACCOUNTS[name] = listedagain(tree.add(name, [["jpg"] * first, ["jpg"], []]))
    add("spaet", [["jpg", "jpg"], ["jpg", "jpg"], []])
    add("glomsk", [["jpg"], ["jpg"], []])
    enlarge(photo(ACCOUNTS["glomsk"], 0, 0), BIGPHOTO)


def listedagain(acct):
    """`acct` with page 1's first photo listed once more at the top of page 2."""
    page = acct.pages[1]
    page.records.insert(0, acct.pages[0].records[0])
    account._writefile(page.jsonpath, account._jsonpage(acct.username, page.number, page.records, {}))
    return acct


def enlarge(record, size):
    """Makes the photo of `record` `size` random bytes long, its time kept."""
    with open(record.path, "wb") as f:
        f.write(account.withouterror(random.Random(record.id).randbytes(size)))
    os.utime(record.path, (record.mtime, record.mtime))


def videos(tree, username, count):
    """An account whose first page lists `count` videos and nothing else,
    then an empty page: written as list pages alone (no video is served)."""
    records = [account.Record("%010d" % (9100000000 + i), "%x" % i, "mp4", 0, None) for i in range(count)]
    pages = []
    for number, recs in enumerate([records, []], start=1):
        jsonpath = os.path.join(tree.root, "api", username, "%d.json" % number)
        xmlpath = os.path.join(tree.root, "xml", username, "%d.xml" % number)
        account._writefile(jsonpath, account._jsonpage(username, number, recs, {}))
        pages.append(account.Page(number, recs, jsonpath, xmlpath, 0))
    return account.Account(username, pages)


class _Delayed(faultserver._Handler):
    def do_GET(self):
        time.sleep(self.server.delays.get(self.path, 0))
        super().do_GET()
        if self.server.closeeach and self.server.lingering:
            self._linger(time.monotonic() + self.server.lingering)

    def _linger(self, closeat):
        """The close comes `lingering` seconds after the answer: a request
        sent on the connection meanwhile is read whole and left unanswered."""
        left = closeat - time.monotonic()
        ready, _, _ = select.select([self.connection], [], [], max(0, left))
        lines = []
        while ready:
            line = self.rfile.readline(65537)
            if line in (b"", b"\r\n", b"\n"):
                break
            lines.append(line)
        words = lines[0].split() if lines else []
        if len(words) > 1:
            with self.server.lock:
                self.server.log.append((self.connectionid, words[1].decode("latin-1")))
                self.server.unanswered.append((self.connectionid, words[1].decode("latin-1")))
        time.sleep(max(0, closeat - time.monotonic()))


class DelayedServer(faultserver.FaultServer):
    """The scripted server, answering the URLs of `delays` that many seconds late."""

    def __init__(self, tree, delays):
        super().__init__(tree)
        self._httpd.RequestHandlerClass = _Delayed
        self._httpd.delays = delays
        self._httpd.lingering = 0
        # A tool that drops a connection it no longer wants is no error here.
        self._httpd.handle_error = lambda request, address: None

    def linger(self, seconds):
        """With closeaftereach, each close comes `seconds` after the answer."""
        self._httpd.lingering = seconds


def deadport():
    """A port on 127.0.0.1 on which nothing listens: a connection there is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def redirectedto(target):
    return Raw(lambda content: b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % target.encode())


# The time a hand-made answer gives its photo.
LASTMODIFIED = b"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"


def shortlength(content):
    """A Content-Length 100 bytes short of the body that follows it."""
    return b"HTTP/1.1 200 OK\r\n%sContent-Length: %d\r\n\r\n" % (LASTMODIFIED, len(content) - 100) + content


def twolengths(content):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Length: 5\r\n\r\n" % len(content) + content


def hexlength(content):
    return b"HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\n" + content


def witherror(photo):
    data = photo.content()
    return Body(data[:700] + b"Error" + data[700:])


def photo(acct, page, k):
    return acct.pages[page].photos[k]


# One scenario. faults(acct): {url: [fault, ...]} made afresh for each run;
# delays(acct): {url: seconds}; failsync: the shim's FRAMVIK_FAILSYNC ("#N":
# the run's Nth sync of files fails, "*": every one, "<TEXT": those of the
# files whose bytes begin with TEXT, and a sync of all files once after each);
# earlier: files written into the export folder before the run; killat(acct):
# the URL at whose request the run is killed, then finished by another;
# limit: an address-space limit; alone: its outcome hangs on timing, so it
# runs with nothing beside it; closeeach: the server closes each connection
# that many seconds after its answer without saying so; netns: needs loopback
# to itself (a direct connection); pauses: the "sleep 10s" lines of -j 1,
# which show its faults met the tool as meant; check(case, acct, runs): what the scenario must give at
# every -j, beyond giving the same at each; lostpage: a page whose photos
# all fail to reach the disk, after which -j N may have asked ahead for
# that page's snapshot and the next page's list and photos (and for no
# other request -j 1 does not make), none of them shown or kept.
Row = collections.namedtuple(
    "Row", "name account faults delays failsync earlier killat limit closeeach alone netns pauses check lostpage",
    defaults=(None,) * 12)

EARLIERXML = (b"<photos>an earlier run's copy</photos>\n", 1600000000)


def putearlierxml(folder):
    with open(os.path.join(folder, "1.xml"), "wb") as f:
        f.write(EARLIERXML[0])
    os.utime(os.path.join(folder, "1.xml"), (EARLIERXML[1], EARLIERXML[1]))


def lostinlistorder(case, acct, runs):
    """Every photo of the page is reported lost, in the order of the list
    (whether a snapshot was taken is the next scenario's)."""
    lines = [line for line in runs[1].transcript.split(b"\n")
             if line.startswith(b"sync ") and b".xml: " not in line]
    case.assertEqual(lines, [b"sync ./%s/%s: %s" % (acct.username.encode(), r.filename.encode(), EIO.encode())
                             for r in acct.pages[0].photos])


def nosnapshotofalostpage(case, acct, runs):
    """A page whose photos all failed to reach the disk takes no snapshot:
    no line, no request at -j 1 (at -j N one asked ahead is dropped), and
    the earlier copy stays as it was."""
    for n, run in runs.items():
        with case.subTest(jobs=n):
            case.assertNotIn(b"save xml...\n", run.transcript)
            case.assertIn(b"=== page 1 END gets = 0 ===\n", run.transcript)
            if n == 1:
                case.assertNotIn(acct.xmlurl(1), run.requests)
            case.assertEqual(run.files.get(os.path.join(acct.username, "1.xml"), (None,))[:2],
                             (hashlib.sha256(EARLIERXML[0]).hexdigest(), EARLIERXML[1] * 10**9))


def onlysnapshotslost(case, acct, runs):
    """On a disk that loses every snapshot, each snapshot is reported lost,
    no photo with it: every page counts its photo, and the walk goes on to
    the empty page."""
    lines = [b"sync ./%s/%s: %s" % (acct.username.encode(), p.xmlname.encode(), EIO.encode())
             for p in acct.pages[:2]]
    for n, run in runs.items():
        with case.subTest(jobs=n):
            case.assertEqual(run.counts, ([(1, 1), (2, 1), (3, 0)], [2]))
            case.assertEqual([line for line in run.transcript.split(b"\n") if line.startswith(b"sync ")], lines)
            for r in acct.photos:
                case.assertEqual(run.files.get(os.path.join(acct.username, r.filename), (None,))[0],
                                 hashlib.sha256(r.content()).hexdigest(), r.filename)
            case.assertEqual(sorted(run.files), sorted(os.path.join(acct.username, r.filename)
                                                       for r in acct.photos))


def noclosecostsapause(case, acct, runs):
    """A request that crossed a close was sent again at once: no pause at
    any -j, every URL answered as often as at -j 1 (the comparison of the
    runs), and the closes did meet requests, each sent again."""
    for n, run in runs.items():
        with case.subTest(jobs=n):
            case.assertNotIn(SLEEP, run.transcript)
            case.assertLessEqual(set(run.unanswered), set(run.requests), "a request left unanswered, not sent again")
    case.assertGreater(len(runs[1].unanswered), 0, "no request met a close at -j 1")


def videosheld(case, acct, runs):
    case.assertIn(b"\n%d [ERROR] id=" % (VIDEOS - 1), runs[1].transcript)
    case.assertIn(b"=== page 1 END gets = 0 ===\n=== page 2 START ===\n", runs[1].transcript)


def secondslow(acct):
    """Page 1's photos after the first answered 1.5 s apart: the first is
    then alone in the first sync of files, at every -j."""
    return {r.url: 1.5 * k for k, r in enumerate(acct.pages[0].photos) if k > 0}


def fetchedagain(page1, page2):
    """The first copy of the photo on both pages lost on the way to the
    disk: page 1 counts the rest, page 2 fetches it again and counts it,
    and it stands on the disk at the end."""
    def check(case, acct, runs):
        shared = photo(acct, 0, 0)
        for n, run in runs.items():
            with case.subTest(jobs=n):
                case.assertEqual(run.counts, ([(1, page1), (2, page2), (3, 0)], [page1 + page2]))
                case.assertEqual(run.requests[shared.url], 2)
                case.assertEqual(run.transcript.count(b"sync ./%s/%s: " % (acct.username.encode(),
                                                                          shared.filename.encode())), 1)
                case.assertIn(os.path.join(acct.username, shared.filename), run.files)
    return check


def neverbelowzero(case, acct, runs):
    """Every sync failing: page 1 counts 0 (never less), takes no snapshot
    and ends the walk, and no photo of page 2 is counted or kept."""
    for n, run in runs.items():
        with case.subTest(jobs=n):
            case.assertEqual(run.counts, ([(1, 0)], [0]))
            case.assertNotIn(b"save xml...\n", run.transcript)
            case.assertEqual([name for name in run.files if not name.endswith(".steps")], [])


def endsasonealone(case, acct, runs):
    """A page that ends the walk cuts what was asked ahead (page 2's photos,
    answered 30 s late): the run ends about when -j 1 ends, not 30 s later."""
    neverbelowzero(case, acct, runs)
    for n, run in runs.items():
        with case.subTest(jobs=n):
            case.assertLess(run.elapsed, runs[1].elapsed + 5, "waited for work the walk no longer wants")


def latestfirst(acct):
    return {r.url: (8 - k) * DELAYSTEP for k, r in enumerate(acct.pages[0].photos)}


ROWS = [
    Row("busy answers 429 and 503, then the photo", "travel",
        pauses=2, faults=lambda a: {photo(a, 0, 2).url: [Status(429)], photo(a, 0, 5).url: [Status(503)]}),
    Row("closed unanswered, and redirected to a refused port", "tyst", netns=True, pauses=2,
        faults=lambda a: {photo(a, 0, 1).url: [Close(attempt=True)],
                          photo(a, 0, 4).url: [redirectedto("http://127.0.0.1:%d/x" % deadport())]}),
    Row("a hex and a doubled Content-Length, each a failed attempt", "rar", pauses=2,
        faults=lambda a: {photo(a, 0, 1).url: [Raw(hexlength)], photo(a, 0, 3).url: [Raw(twolengths)]}),
    Row("a photo answered 404 on every attempt", "borta", pauses=2),
    Row("bodies broken: reset, cut, Error, bad gzip, a short Content-Length; lists cut", "brus", pauses=0,
        faults=lambda a: {
            photo(a, 0, 1).url: [Reset(os.path.getsize(photo(a, 0, 1).path) // 2)],
            photo(a, 0, 2).url: [Truncate(os.path.getsize(photo(a, 0, 2).path) // 2)],
            photo(a, 0, 3).url: [witherror(photo(a, 0, 3))],
            photo(a, 0, 4).url: [Gzip(badcrc=True)],
            photo(a, 0, 5).url: [Raw(shortlength)],
            photo(a, 0, 6).url: [Gzip()],
            photo(a, 0, 8).url: [Truncate(1)],
            a.jsonurl(1): [Raw(faults.chunkedbrokenafter)],
            a.jsonurl(2): [Reset(faults.midrecord(a.pages[1].jsonpath, 2))],
            a.xmlurl(1): [Truncate(os.path.getsize(a.pages[0].xmlpath) // 2)],
        }),
    Row("a photo listed three times, answered 503 first", "dubbel", pauses=1,
        faults=lambda a: {photo(a, 0, 0).url: [Status(503)]}),
    Row("the second sync of files fails: a page's photos and the snapshot before them", "varaktig",
        failsync="#2", lostpage=2),
    Row("killed at the second list page, then finished", "avbrott",
        faults=lambda a: {photo(a, 0, 1).url: [Reset(1000)]}, killat=lambda a: a.jsonurl(2)),
    # A request on a kept connection that the close leaves unanswered goes
    # out again at once on a new one: no pause, however long the close
    # takes, at any -j.
    Row("closing each connection a moment after its answer, unsaid", "stang", closeeach=0.1, alone=True,
        pauses=0, check=noclosecostsapause),
    Row("closing each connection 600 ms after its answer, unsaid", "stang", closeeach=0.6, alone=True,
        pauses=0, check=noclosecostsapause),
    Row("closing each connection 1.5 s after its answer, unsaid", "stang", closeeach=1.5, alone=True,
        pauses=0, check=noclosecostsapause),
    # Lost photos reported as they complete would come in reverse order.
    Row("photos lost on their way to the disk, later ones answered sooner", "sen",
        delays=latestfirst, failsync="*", check=lostinlistorder, lostpage=1),
    # The count is known only once the photos are on the disk; the
    # snapshot must wait for it.
    Row("a page whose photos were all lost takes no snapshot", "tom",
        delays=latestfirst, failsync="*", earlier=putearlierxml, check=nosnapshotofalostpage, lostpage=1),
    # A photo of the next page that the page shown also lists is tested
    # for only once the page shown is counted, never against its copy
    # still on its way to the disk.
    Row("a photo listed on two pages in a row, its first copy lost on the way to the disk", "zwei",
        delays=secondslow, failsync="#1", check=fetchedagain(1, 2)),
    Row("the same with a third photo on the first page", "drei",
        delays=secondslow, failsync="#1", check=fetchedagain(2, 2)),
    Row("the same with every sync failing", "allezwei", delays=secondslow, failsync="*",
        check=neverbelowzero, lostpage=1),
    Row("a page lost whole while the next page's photos are answered 30 s late", "spaet",
        delays=lambda a: {r.url: 30 for r in a.pages[1].photos}, failsync="*", check=endsasonealone, lostpage=1),
    # The snapshot waits for the next page's photo and shares its sync;
    # when that sync fails, each file's own sync tells which one is lost.
    Row("a disk that loses every snapshot, sharing a failed sync with the next page's photo", "glomsk",
        failsync="<<?xml", check=onlysnapshotslost),
    # The refused records of a page are held as at -j 1, whatever N.
    Row("200,000 videos on one page under an address-space limit", "video",
        limit=48 << 20, check=videosheld),
]
# The address space -j 1 needs for the 200,000 videos is about 22 MiB, and
# about 5 MiB more for each 100,000 more: 48 MiB leaves it more than twice
# its need, not room for a run that holds the records several times over.


class Outcome:
    """What one run left: its transcript, standard error and status, the
    files of its working directory (path: digest, mtime, atime), the
    requests the server answered, as a multiset, and those it read and
    left unanswered as it closed their connection, as a list."""

    def __init__(self, status, transcript, stderr, files, requests, unanswered=(), elapsed=0.0):
        self.status, self.transcript, self.stderr = status, transcript, stderr
        self.files, self.requests, self.unanswered = files, requests, list(unanswered)
        self.elapsed = elapsed

    @property
    def counts(self):
        ends = re.findall(rb"=== page (\d+) END gets = (\d+) ===\n", self.transcript)
        total = re.findall(rb"\ntotal get photos = (\d+)\n", self.transcript)
        return [(int(p), int(g)) for p, g in ends], [int(t) for t in total]


# The word a run that is not complete leaves on a standard error that is no
# terminal; a complete one leaves none there.
NOTCOMPLETE = re.compile(rb"framvik_export: the export is not complete: (\d+) photos?, \d+ fetched now, \d+ failed\n"
                         rb"framvik_export: [^\n]+\n\Z")


def filesof(root):
    """Each file under `root`: its digest, mtime and atime (taken before it
    is read, and read without moving the access time)."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = hashlib.sha256(faults.readquietly(path)).hexdigest()
            found[os.path.relpath(path, root)] = (digest, st.st_mtime_ns, st.st_atime_ns)
    return found


def environment(proxy, shimlog=None, failsync=None):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
    env["HTTP_PROXY"] = proxy
    if failsync is not None:
        env.update(LD_PRELOAD=SHIM, FRAMVIK_SYNCLOG=shimlog, FRAMVIK_FAILSYNC=failsync)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return env


def runtool(command, workdir, env, holdfor=None):
    """Runs `command` in `workdir`; with `holdfor` (a Hold) it is killed
    once the held request has come. (status, stdout, stderr)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            if holdfor is not None:
                holdfor.asked.wait(120)
                p.kill()
                holdfor.release.set()
            status = p.wait(timeout=600)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


def outcome(status, out, err, workdir, server):
    unanswered = [u for _, u in server.unanswered()]
    answered = collections.Counter(u for _, u in server.requests()) - collections.Counter(unanswered)
    return Outcome(status, out, err, filesof(workdir), answered, unanswered)


def runrow(row, n, root):
    """Runs scenario `row` at -j `n`: a fresh working directory and server.
    Returns the Outcome, or for a killed run (killed, finished)."""
    acct = ACCOUNTS[row.account]
    workdir = os.path.join(root, "%s-j%d" % (re.sub(r"[^a-z0-9]+", "-", row.name.lower()), n))
    os.mkdir(workdir)
    server = DelayedServer(TREE["root"], row.delays(acct) if row.delays else {})
    server.closeaftereach(bool(row.closeeach))
    server.linger(row.closeeach or 0)
    server.start()
    try:
        for url, scripted in (row.faults(acct) if row.faults else {}).items():
            server.script(url, scripted)
        if row.earlier:
            os.mkdir(os.path.join(workdir, acct.username))
            row.earlier(os.path.join(workdir, acct.username))
        env = environment(server.proxy, workdir + ".steps", row.failsync)
        prefix = ["prlimit", "--as=%d" % row.limit] if row.limit else []
        command = [*prefix, base.BINARY, "-j", str(n), acct.username]
        hold = None
        if row.killat:
            hold = Hold()
            server.script(row.killat(acct), [hold])
        started = time.monotonic()
        status, out, err = runtool(command, workdir, env, holdfor=hold)
        first = outcome(status, out, err, workdir, server)
        first.elapsed = time.monotonic() - started
        if not row.killat:
            return first
        server.reset()
        status, out, err = runtool(command, workdir, env)
        return first, outcome(status, out, err, workdir, server)
    finally:
        server.stop()


def instrumented():
    with open(base.BINARY, "rb") as f:
        program = f.read()
    return b"__asan_init" in program or b"__tsan_init" in program


def firstdifference(a, b):
    """The first line where `a` and `b` part, with the two lines before it."""
    la, lb = a.split(b"\n"), b.split(b"\n")
    i = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
    show = lambda lines: b"\n".join(lines[max(0, i - 2):i + 3]).decode("utf-8", "replace")  # noqa: E731
    return "line %d of %d / %d lines:\n--- -j 1\n%s\n--- -j N\n%s" % (i + 1, len(la), len(lb), show(la), show(lb))


def askedahead(acct, page):
    """What -j N may have asked for ahead of a page whose photos were all
    lost: its snapshot, the next page's list and photos."""
    urls = {acct.xmlurl(page)}
    if page < len(acct.pages):
        urls |= {acct.jsonurl(page + 1)} | {r.url for r in acct.pages[page].photos}
    return urls


class DifferentialTest(base.ExportCase):
    def assertSameRun(self, single, multiple, ahead=None):
        """`multiple` gave what `single` (-j 1) gave. `ahead`: the requests
        -j N may have made beyond -j 1's, once each."""
        self.assertEqual(multiple.counts, single.counts)
        if ahead is not None:
            extra = multiple.requests - single.requests
            self.assertEqual(single.requests - multiple.requests, collections.Counter(), "-j N asked for less")
            self.assertTrue(set(extra) <= ahead and max(extra.values(), default=1) == 1,
                            "-j N asked for more than what runs ahead: %s" % extra)
            multiple = Outcome(multiple.status, multiple.transcript, multiple.stderr, multiple.files,
                               multiple.requests - extra)
        self.assertTrue(multiple.transcript == single.transcript,
                        firstdifference(single.transcript, multiple.transcript))
        self.assertEqual(multiple.requests, single.requests)
        self.assertEqual(multiple.files, single.files)

    def checkrows(self, rows, together):
        rows = [r for r in rows if ROWFILTER is None or ROWFILTER in r.name]
        skipped = [r for r in rows if r.netns and os.environ.get("FRAMVIK_NETNS") != "1"]
        for r in skipped:
            print("\nleft out, outside a network namespace of its own (tests/netns/run): %s" % r.name,
                  file=sys.stderr)
        rows = [r for r in rows if r not in skipped]
        if instrumented():
            print("\nleft out, a sanitizer reserving more address space than the limit: %s"
                  % ", ".join(r.name for r in rows if r.limit), file=sys.stderr)
            rows = [r for r in rows if not r.limit]
        tasks = [(r, n) for r in rows for n in JOBS]
        outcomes = {}
        started = time.monotonic()
        if together:
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(tasks))) as pool:
                futures = {task: pool.submit(runrow, *task, self.workdir) for task in tasks}
                outcomes = {task: f.result() for task, f in futures.items()}
        else:
            outcomes = {task: runrow(*task, self.workdir) for task in tasks}
        print("\n%d scenarios at -j %s in %.1f s" % (len(rows), "/".join(map(str, JOBS)), time.monotonic() - started),
              file=sys.stderr)
        for row in rows:
            with self.subTest(scenario=row.name):
                self.checkrow(row, {n: outcomes[(row, n)] for n in JOBS})

    def checkrow(self, row, runs):
        if isinstance(runs[1], tuple):  # killed, then finished
            # The kill comes when the held request arrives, which -j N may
            # send ahead of its line: what the killed run got that far
            # differs, and with it what the finishing run fetches. What
            # holds at every -j: no file under its name but a whole one,
            # then the finishing run's counts and files.
            acct = ACCOUNTS[row.account]
            for n in JOBS:
                with self.subTest(jobs=n, run="killed run"):
                    killed, finished = runs[n]
                    self.assertEqual((killed.status, killed.stderr), (-signal.SIGKILL, b""))
                    served = {os.path.join(acct.username, r.filename): r for r in acct.photos}
                    for name, (digest, _, _) in killed.files.items():
                        if name in served:
                            with open(served[name].path, "rb") as f:
                                self.assertEqual(digest, hashlib.sha256(f.read()).hexdigest(), name)
                with self.subTest(jobs=n, run="finishing run"):
                    self.assertEqual((finished.status, finished.stderr), (0, b""))
                    self.assertEqual(finished.counts, runs[1][1].counts)
                    self.assertEqual(finished.files, runs[1][1].files)
        else:
            self.comparejobs(row, runs)
            if row.pauses is not None:
                self.assertEqual(runs[1].transcript.count(SLEEP), row.pauses, "the pauses of -j 1")
        if row.check:
            row.check(self, ACCOUNTS[row.account], runs)

    def assertClosingWord(self, outcome):
        """Standard error holds nothing, or the word of an export that is not
        complete, counting the transcript's total."""
        if outcome.stderr:
            word = NOTCOMPLETE.match(outcome.stderr)
            self.assertTrue(word, outcome.stderr)
            self.assertEqual([int(word.group(1))], outcome.counts[1])

    def comparejobs(self, row, runs, name=None, status=0):
        for n in JOBS:
            with self.subTest(jobs=n, **({"run": name} if name else {})):
                # The word at the end, its counts of photos present and
                # fetched included, is that of one at a time.
                self.assertEqual((runs[n].status, runs[n].stderr), (status, runs[1].stderr))
                self.assertClosingWord(runs[n])
                if n != 1:
                    ahead = askedahead(ACCOUNTS[row.account], row.lostpage) if row.lostpage else None
                    self.assertSameRun(runs[1], runs[n], ahead=ahead)

    def test_each_scenario_gives_at_every_j_what_one_at_a_time_gives(self):
        self.checkrows([r for r in ROWS if not r.alone], together=True)

    def test_each_scenario_that_hangs_on_timing_alone(self):
        self.checkrows([r for r in ROWS if r.alone], together=False)

    def test_a_full_disk_leaves_whole_files_each_failure_under_its_photo_and_counts_what_stands(self):
        """Eight photos of 200 KiB into a tmpfs of 1 MiB: which of them meet
        the full disk is timing, but at every -j each file under its final
        name is whole with its times, each failure line stands under the
        photo (or the snapshot) it names, and the page counts what stands."""
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("a small tmpfs needs root and a mount namespace (unshare -m), not permitted here")
        acct = ACCOUNTS["full"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(JOBS)) as pool:
            runs = dict(zip(JOBS, pool.map(lambda n: self.ontinydisk(acct, n), JOBS)))
        for n, (done, folder) in runs.items():
            with self.subTest(jobs=n):
                self.assertEqual(done.returncode, 0)
                self.assertClosingWord(Outcome(done.returncode, done.stdout, done.stderr, {}, None))
                self.assertTrue(done.stderr, "not every photo fits")
                self.assertFullDisk(acct, done.stdout, folder)

    def ontinydisk(self, acct, n):
        """A run at -j `n` in a fresh tmpfs of 1 MiB; its outcome and the
        copy of its export folder, times kept, made before the mount goes."""
        mountpoint, copy = (os.path.join(self.workdir, "%s-j%d" % (what, n)) for what in ("disk", "copy"))
        os.mkdir(mountpoint)
        os.mkdir(copy)
        server = DelayedServer(TREE["root"], {})
        server.start()
        script = ('mount -t tmpfs -o size=1m framvik "$1" || exit 90; dir=$1; out=$2; shift 2; '
                  '(cd "$dir" && exec "$@"); status=$?; cp -a "$dir"/. "$out"; exit $status')
        try:
            done = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mountpoint, copy, base.BINARY,
                                   "-j", str(n), acct.username], env=environment(server.proxy),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        finally:
            server.stop()
        return done, os.path.join(copy, acct.username)

    def assertFullDisk(self, acct, transcript, folder):
        served = {r.filename: (r.path, r.mtime) for r in acct.photos}
        served.update({p.xmlname: (p.xmlpath, p.xmlmtime) for p in acct.pages})
        standing = sorted(os.listdir(folder))
        for name in standing:
            self.assertIn(name, served, "a stray file under the export folder")
            path, mtime = served[name]
            st = os.stat(os.path.join(folder, name))
            self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (mtime * 10**9,) * 2, name)
            self.assertTrue(faults.readquietly(os.path.join(folder, name)) == faults.readquietly(path),
                            "%s is not whole" % name)
        failures, under = 0, None
        for line in transcript.decode().split("\n"):
            record = re.match(r"\d{2,} http://\S+/(\S+)$", line)
            if record or line == "save xml...":
                under = record.group(1) if record else acct.pages[0].xmlname
            elif line.startswith(("=== ", "get json...", "sleep 10s", "total get photos", "Please check",
                                  "http://")) or not line:
                under = None if line.startswith("=== page") else under
            else:
                failures += 1
                self.assertIsNotNone(under, "a failure line under no photo: %r" % line)
                self.assertIn(" ./%s/%s: " % (acct.username, under), line, "a failure line under another photo")
        self.assertGreater(failures, 0, "the disk never filled up")
        got = len([r for r in acct.pages[0].photos if r.filename in standing])
        self.assertIn(b"=== page 1 END gets = %d ===\n" % got, transcript)
        self.assertIn(b"\ntotal get photos = %d\n" % got, transcript)


def main():
    global SHIM, ROWFILTER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    parser.add_argument("--shim", default=os.path.join(HERE, "..", "..", "build", "tests", "e2e",
                                                       "libframvik_syncshim.so"))
    parser.add_argument("--row", help="only the scenarios whose name holds this text")
    args, rest = parser.parse_known_args()
    base.BINARY, SHIM, ROWFILTER = os.path.abspath(args.binary), os.path.abspath(args.shim), args.row
    for path in (base.BINARY, SHIM):
        if not os.path.exists(path):
            sys.exit("no %s (build it, or name it with --binary / --shim)" % path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
