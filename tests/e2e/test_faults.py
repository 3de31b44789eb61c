#!/usr/bin/env python3
"""Faults end to end: the built framvik_export against the stand-ins with
its exchanges broken and its process killed, each faulty run followed by a
run against the healthy nginx that must finish the export byte for byte.

After a faulty run every photo is either whole under its final name (the
served bytes and times) or absent and reported; after a kill nothing under a
final name differs from what was served.

    python3 tests/e2e/test_faults.py --binary build/framvik_export [--seed N] [-k NAME]

Kills at file steps need strace (its syscall fault injection).
"""

import argparse
import collections
import contextlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import test_export as base  # noqa: E402
from faultserver import Gzip, Hold, Raw, Reset, Truncate  # noqa: E402

SEED = 20230517
KILLS = 20  # random kills that land
STANDIN = {}
ACCOUNTS = {}


def setUpModule():
    def addaccounts(tree):
        # Photos large enough that a cut falls inside their transfer.
        ACCOUNTS["flis"] = tree.add("flis", [["jpg", "png", "gif", "mp4", "jpg"], ["png", "gif"], []],
                                    photosize=64 * 1024)
        ACCOUNTS["rask"] = tree.add("rask", account.uniformlayout(8, 50), photosize=1)
        ACCOUNTS["vrang"] = tree.add("vrang", [["jpg", "png", "gif", "jpg"], ["png", "jpg"], []], photosize=1500)
        varysizes(ACCOUNTS["rask"], random.Random(SEED), 32 * 1024, 256 * 1024)
    base.startstandin(STANDIN, "framvik-faults-", addaccounts)


def varysizes(acct, rng, low, high):
    """Gives each photo of `acct` random bytes of a random size, its time kept."""
    for r in acct.photos:
        with open(r.path, "wb") as f:
            f.write(account.withouterror(rng.randbytes(rng.randint(low, high))))
        os.utime(r.path, (r.mtime, r.mtime))


def readquietly(path):
    """The bytes of `path`, read without moving its access time."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOATIME", 0))
    with os.fdopen(fd, "rb") as f:
        return f.read()


def cutat(acct, k):
    """`acct` as a run sees it when its first JSON list ends inside record k."""
    first = acct.pages[0]
    cut = account.Page(first.number, first.records[:k], first.jsonpath, first.xmlpath, first.xmlmtime)
    return account.Account(acct.username, [cut] + acct.pages[1:])


def midrecord(path, k):
    """An offset inside the head of record k of the JSON list at `path`,
    before its first "}" (each record stands on a line of its own)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    line = lines[k + 1]
    assert line.startswith(b'{"id":"') and line.index(b"}") > len(line) // 2, line
    return sum(len(x) + 1 for x in lines[:k + 1]) + len(line) // 2


def withsnapshotline(transcript, page, line):
    """`transcript` with `line` printed right after page `page`'s "save xml..."."""
    mark = b"save xml...\n=== page %d END" % page
    assert mark in transcript
    return transcript.replace(mark, b"save xml...\n" + line.encode() + b"=== page %d END" % page)


class FaultCase(base.ExportCase):
    @contextlib.contextmanager
    def inside(self, name):
        """Makes the sub-directory `name` of the working directory the one
        the tool runs in, for the block."""
        root = self.workdir
        self.workdir = os.path.join(root, name)
        os.mkdir(self.workdir)
        try:
            yield
        finally:
            self.workdir = root

    def runtool(self, words, proxy, prefix=(), killafter=None):
        """Runs the tool (behind `prefix`) in the working directory; with
        `killafter` it is sent SIGKILL after that many seconds unless it has
        ended. Returns (killed by SIGKILL, exit status, transcript)."""
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = proxy
        if prefix:  # LeakSanitizer, in an instrumented build, cannot work under a tracer
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen([*prefix, base.BINARY, *words], cwd=self.workdir, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            if killafter is not None:
                try:
                    p.wait(timeout=killafter)
                except subprocess.TimeoutExpired:
                    p.kill()
            status = p.wait(timeout=600)
            out.seek(0)
            return status == -signal.SIGKILL, status, out.read()

    def assertFileFrom(self, path, served, mtime):
        # As the base class checks, but the reading leaves the access time
        # alone: the next run keeps the file, and its times are checked again.
        st = os.stat(path)
        self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (mtime * 10**9, mtime * 10**9), path)
        self.assertTrue(readquietly(path) == readquietly(served), "%s differs from %s" % (path, served))

    def finish(self, acct, present):
        """A run against the healthy nginx completes the export."""
        transcript = self.export(acct.username, proxy=STANDIN["nginx"].proxy)
        self.assertTranscript(transcript, base.walk(acct, present=present)[0])
        self.assertExport(acct)

    def present(self, acct):
        folder = os.path.join(self.workdir, acct.username)
        names = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        return {r.id for r in acct.photos if r.filename in names}

    def assertWhole(self, acct):
        """What a stopped run may leave: files under their final names as
        served, bytes and times (an earlier snapshot set aside included),
        and partial files only under the temporary names. Returns the number
        of photos and of partial files."""
        folder = os.path.join(self.workdir, acct.username)
        if not os.path.isdir(folder):
            return 0, 0
        served = {r.filename: (r.path, r.mtime) for r in acct.photos}
        for p in acct.pages:
            served[p.xmlname] = served[p.xmlname + ".old"] = (p.xmlpath, p.xmlmtime)
        partial = {name + ".part" for name in served if not name.endswith(".old")}
        photos, parts = 0, 0
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name in partial:
                parts += 1
                continue
            self.assertIn(name, served, "a stray file in the export directory")
            self.assertFileFrom(path, *served[name])
            photos += not name.endswith((".xml", ".old"))
        return photos, parts


# One row: where the fault goes, the fault made from the served file, and
# what the run makes of it: for a photo or a snapshot the line it prints
# ({url}: the URL, {n}: the bytes missing), for the JSON list how many of
# the page's records it sees (None: all).
Row = collections.namedtuple("Row", "name target fault outcome")
CUT = "read {url}: transfer closed with {n} bytes remaining to read\n"
RESET = "read {url}: Recv failure: Connection reset by peer\n"
BADCRC = "read {url}: gzip: incorrect data check\n"
sizeof = os.path.getsize
BODYCASES = [
    Row("photo reset mid-body", "photo", lambda f: Reset(sizeof(f) // 2), RESET),
    Row("photo closed mid-body", "photo", lambda f: Truncate(sizeof(f) - sizeof(f) // 2), CUT),
    Row("photo one byte short of its length", "photo", lambda f: Truncate(1), CUT),
    Row("photo gzip-encoded with a bad CRC", "photo", lambda f: Gzip(badcrc=True), BADCRC),
    Row("JSON list reset inside record 2", "json", lambda f: Reset(midrecord(f, 2)), 2),
    Row("JSON list closed inside record 2", "json", lambda f: Truncate(sizeof(f) - midrecord(f, 2)), 2),
    Row("JSON list one byte short of its length", "json", lambda f: Truncate(1), None),
    Row("JSON list gzip-encoded with a bad CRC", "json", lambda f: Gzip(badcrc=True), None),
    Row("XML list reset mid-body", "xml", lambda f: Reset(sizeof(f) // 2), RESET),
    Row("XML list closed mid-body", "xml", lambda f: Truncate(sizeof(f) - sizeof(f) // 2), CUT),
    Row("XML list one byte short of its length", "xml", lambda f: Truncate(1), CUT),
]


def chunkedbrokenafter(content):
    """`content` as one chunk, followed by bytes that break the framing."""
    return (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(content) + content
            + b"XX0\r\n\r\n")


class HostileServerTest(FaultCase):
    """Answers no server should send, and a server that closes after each
    answer: each costs at most the attempt it spoils, and no wrong file."""

    def setUp(self):
        STANDIN["faults"].reset()
        self.acct = ACCOUNTS["vrang"]
        self.photo = self.acct.pages[0].photos[1]

    def exportscripted(self, url, *faults):
        STANDIN["faults"].script(url, faults)
        return self.runtool([self.acct.username], STANDIN["faults"].proxy)[2]

    def test_an_unusable_answer_is_a_failed_attempt_and_stores_nothing(self):
        faults = {
            "a hex Content-Length": lambda c: b"HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\n" + c,
            "two Content-Lengths": lambda c: b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Length: 5\r\n\r\n"
                                             % len(c) + c,
            "a lower-case status line": lambda c: b"http/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(c) + c,
            "a 101 never asked for": lambda c: b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + c,
        }
        for name, make in faults.items():
            with self.subTest(name), self.inside(name.replace(" ", "-")):
                started = time.monotonic()
                transcript = self.exportscripted(self.photo.url, Raw(make))
                expected, _ = base.walk(self.acct, after={self.photo.id: "sleep 10s\n"})
                self.assertTranscript(transcript, expected)
                self.assertExport(self.acct)
                self.assertLess(time.monotonic() - started, 60, "the close waited for the silence bound")

    def test_a_list_page_whose_chunked_framing_breaks_is_harvested(self):
        transcript = self.exportscripted(self.acct.jsonurl(1), Raw(chunkedbrokenafter))
        self.assertTranscript(transcript, base.walk(self.acct)[0])
        self.assertExport(self.acct)

    def test_a_server_closing_after_each_answer_costs_no_pause(self):
        # A request that crosses the server's close goes out again at once on
        # a new connection; once the host is known to close, each request has
        # a fresh one.
        STANDIN["faults"].closeaftereach(True)
        transcript = self.runtool([self.acct.username], STANDIN["faults"].proxy)[2]
        self.assertTranscript(transcript, base.walk(self.acct)[0])
        self.assertExport(self.acct)
        logged = STANDIN["faults"].requests()
        self.assertEqual(len({connection for connection, _ in logged}), len(logged))


class BrokenBodyTest(FaultCase):
    """A body broken on the wire, on the first page of `flis`: of its second
    photo (met on a connection in reuse), of its JSON list or of its XML
    list. None of these is retried: each comes after a 200 header."""

    def test_broken_bodies(self):
        for i, row in enumerate(BODYCASES):
            with self.subTest(row.name), self.inside("case%d" % i):
                self.checkrow(row)

    def checkrow(self, row):
        acct, faults = ACCOUNTS["flis"], STANDIN["faults"]
        page = acct.pages[0]
        photo = page.photos[1]
        url, served = {"photo": (photo.url, photo.path), "json": (acct.jsonurl(1), page.jsonpath),
                       "xml": (acct.xmlurl(1), page.xmlpath)}[row.target]
        fault = row.fault(served)
        seen, lost, lostpages, after = acct, set(), [], {}
        if row.target == "photo":
            lost, after = {photo.id}, {photo.id: row.outcome.format(url=url, n=getattr(fault, "missing", 0))}
        elif row.target == "json" and row.outcome is not None:
            seen = cutat(acct, row.outcome)
        expected, requests = base.walk(seen, after=after, lost=lost)
        if row.target == "xml":
            expected = withsnapshotline(expected, 1, row.outcome.format(url=url, n=getattr(fault, "missing", 0)))
            lostpages = [page]
        photos, pages = base.walked(seen, lost)
        # A photo lost is told at the end, in a pipe too.
        error = base.notcomplete(len(photos), len(photos), len(lost)) if lost else b""
        faults.reset()
        faults.script(url, [fault])
        transcript = self.export(acct.username, proxy=faults.proxy, error=error)
        self.assertTranscript(transcript, expected)
        # Each request once: a broken body is not fetched again.
        self.assertEqual([u for _, u in faults.requests()], requests)
        self.assertHolds(acct, photos, [p for p in pages if p not in lostpages])
        self.finish(acct, present={r.id for r in photos})


def strace():
    found = shutil.which("strace")
    if not found:
        raise RuntimeError("strace is not installed (apt-get install strace)")
    return found


class KillTest(FaultCase):
    """SIGKILL during runs: at random moments over `rask`, 400 photos of
    32-256 KiB on 8 pages, and at each file step over `flis`."""

    def killedrun(self, acct, **how):
        killed, status, transcript = self.runtool([acct.username], STANDIN["nginx"].proxy, **how)
        # The console is written in order: a stopped run has printed a prefix of the whole.
        self.assertTrue(base.walk(acct)[0].startswith(transcript), transcript[-300:])
        return killed, status

    def test_random_kills_never_leave_a_partial_photo_under_its_name(self):
        acct = ACCOUNTS["rask"]
        # The kills are spread over the time of a whole fresh export.
        with self.inside("timed"):
            started = time.monotonic()
            self.assertEqual(self.killedrun(acct), (False, 0))
            span = 1.25 * (time.monotonic() - started)
        rng = random.Random(SEED)
        print("\nrandom kills: seed %d, delays uniform in 0-%.3f s" % (SEED, span), file=sys.stderr)
        kills, rounds = 0, 0
        while kills < KILLS:
            # Each round starts afresh and ends with the first run not killed.
            rounds += 1
            with self.inside("round%d" % rounds):
                while True:
                    present = self.present(acct)
                    delay = rng.uniform(0, span) if kills < KILLS else None
                    killed, status = self.killedrun(acct, killafter=delay)
                    if not killed:
                        self.assertEqual(status, 0)
                        self.finish(acct, present=present)
                        break
                    kills += 1
                    photos, parts = self.assertWhole(acct)
                    print("kill %2d (round %d) after %.3f s: %3d photos whole, %d partial files"
                          % (kills, rounds, delay, photos, parts), file=sys.stderr)

    def test_kills_at_each_file_step(self):
        """Killed through strace at the n-th link, rename, time setting or
        removal of a run, for every n, in a fresh export and in a finished
        one (a fresh one renames nothing: its files are linked into place,
        and no earlier snapshot is set aside)."""
        acct = ACCOUNTS["flis"]
        for finished in (False, True):
            calls = ("linkat", "rename", "utimensat", "unlink") if finished else ("linkat", "utimensat", "unlink")
            for call in calls:
                for n in range(1, 100):
                    with self.subTest(call=call, n=n, finished=finished), \
                            self.inside("%s-%d-%s" % (call, n, "finished" if finished else "fresh")):
                        if finished:
                            self.finish(acct, present=set())
                        # -f: the kept files are named on a thread of their own.
                        injected = [strace(), "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call,
                                    "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, n)]
                        killed, status = self.killedrun(acct, prefix=injected)
                        if status == 0:
                            break  # the run makes fewer such calls
                        self.assertTrue(killed, status)
                        self.assertWhole(acct)
                        self.finish(acct, present=self.present(acct))
                else:
                    self.fail("a run made 99 %s calls" % call)
                self.assertGreater(n, 1, "a run made no %s call" % call)


class WaitTest(FaultCase):
    """While the tool waits for an answer, all it has printed so far is out."""

    def test_every_line_is_out_while_an_answer_is_awaited(self):
        acct, faults = ACCOUNTS["flis"], STANDIN["faults"]
        photo = acct.pages[0].photos[2]
        hold = Hold()
        faults.reset()
        faults.script(photo.url, [hold])
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = faults.proxy
        whole = base.walk(acct)[0]
        line = photo.url.encode() + b"\n"
        with tempfile.NamedTemporaryFile() as out:
            p = subprocess.Popen([base.BINARY, acct.username], cwd=self.workdir, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(hold.asked.wait(60), "the held photo was never asked for")
                with open(out.name, "rb") as f:
                    shown = f.read()
            finally:
                hold.release.set()
                status = p.wait(timeout=120)
            with open(out.name, "rb") as f:
                transcript = f.read()
        self.assertTranscript(shown, whole[:whole.index(line) + len(line)])
        self.assertEqual(status, 0)
        self.assertTranscript(transcript, whole)


def main():
    global SEED
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    parser.add_argument("--seed", type=int, default=SEED)
    args, rest = parser.parse_known_args()
    base.BINARY = os.path.abspath(args.binary)
    SEED = args.seed
    if not os.access(base.BINARY, os.X_OK):
        sys.exit("no framvik_export binary at %s (build it, or name it with --binary)" % base.BINARY)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
