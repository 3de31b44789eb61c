#!/usr/bin/env python3
"""Several photos at once (-j N) end to end: the built framvik_export against
the stand-ins, its transcript, files and requests held to those of one at a
time.

  - against nginx, at -j 1, 4 and 8: the same transcript, the same files and
    the same requests, no page's request before every request of the page
    two before it has ended;
  - against a server that counts the requests it holds and answers each a
    little late: never more than N in flight; a page's photos after its
    list, its snapshot and the next page's list only once it is sure to
    yield, nothing two pages ahead; the connections reused, and a busy
    answer (429, 503) halving the photos in flight for the rest of the run;
  - a second run over a finished export, its snapshots asked for beside the
    next list;
  - SIGKILL at random moments under -j 4, then a run that finishes the export.

The values -j and --jobs refuse are tried with the other command-line errors
in tests/cmdline/badnames.py.

    python3 tests/e2e/test_jobs.py --binary build/framvik_export [--seed N] [-k NAME]
"""

import collections
import os
import random
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import faultserver  # noqa: E402
import test_export as base  # noqa: E402
import test_faults as faults  # noqa: E402
from faultserver import Status  # noqa: E402

JOBS = (1, 4, 8)
DELAY = 0.05  # how long the counting server holds each request
STANDIN = {}
ACCOUNTS = {}


class Seen:
    """One request as the counting server held it."""

    def __init__(self, connection, url, arrived, inflight):
        self.connection = connection
        self.url = url
        self.arrived = arrived  # when its head was read
        self.inflight = inflight  # the requests held then, itself included
        self.answering = None  # when its answer began to go out

    def __repr__(self):
        return "Seen(%d, %r, %d in flight)" % (self.connection, self.url, self.inflight)


class _Held(faultserver._Handler):
    def do_GET(self):
        httpd = self.server
        with httpd.lock:
            httpd.inflight += 1
            seen = Seen(self.connectionid, self.path, time.monotonic(), httpd.inflight)
        time.sleep(httpd.delay)
        # Let go before the answer is written: once its last byte is out the
        # tool may send the next request before this thread is back.
        with httpd.lock:
            httpd.inflight -= 1
            seen.answering = time.monotonic()
            httpd.seen.append(seen)
        super().do_GET()


class CountingServer(faultserver.FaultServer):
    """The scripted server (faults included), holding each request `delay`
    seconds before it answers, and telling how many it held at once."""

    def __init__(self, tree, delay):
        super().__init__(tree)
        self._httpd.RequestHandlerClass = _Held
        self.delay = self._httpd.delay = delay
        self._httpd.inflight = 0
        self._httpd.seen = []

    def hold(self, delay):
        self._httpd.delay = delay

    def reset(self):
        """As the scripted server's, and the holding back to the first delay."""
        super().reset()
        with self._httpd.lock:
            del self._httpd.seen[:]
            self._httpd.delay = self.delay

    def seen(self):
        """The requests held since the last reset, in the order they came."""
        with self._httpd.lock:
            return sorted(self._httpd.seen, key=lambda s: s.arrived)


def setUpModule():
    def addaccounts(tree):
        for name in ("ingrid", "tindra", "kalla"):
            ACCOUNTS[name] = tree.add(name, base.LAYOUTS[name], photosize=1500)
        # Pages long enough to keep eight photos in flight, a refused video now and then.
        ACCOUNTS["breid"] = tree.add("breid", account.uniformlayout(4, 20, refusedevery=7), photosize=20000)
        ACCOUNTS["tett"] = tree.add("tett", account.uniformlayout(3, 16), photosize=4000)
        ACCOUNTS["travel"] = tree.add("travel", [["jpg", "png", "gif", "jpg"] * 2] + account.uniformlayout(2, 12),
                                      photosize=4000)
        ACCOUNTS["dubbel"] = repeatfirst(tree.add("dubbel", [["jpg", "png", "gif", "jpg", "png"], ["gif"], []]))
        ACCOUNTS["brott"] = tree.add("brott", account.uniformlayout(5, 24), photosize=1)
        faults.varysizes(ACCOUNTS["brott"], random.Random(faults.SEED), 32 * 1024, 256 * 1024)
    base.startstandin(STANDIN, "framvik-jobs-", addaccounts)
    STANDIN["counting"] = CountingServer(os.path.join(STANDIN["dir"], "tree"), DELAY)
    STANDIN["counting"].start()
    unittest.addModuleCleanup(STANDIN["counting"].stop)


def repeatfirst(acct):
    """`acct` with its first photo listed twice more on the first page: right
    after itself, while it is in flight, and last."""
    page = acct.pages[0]
    page.records[1:1] = [page.records[0]]
    page.records.append(page.records[0])
    account._writefile(page.jsonpath, account._jsonpage(acct.username, page.number, page.records, {}))
    return acct


def stepof(acct, url):
    """What `url` asks for: ("list", N), ("photo", N) or ("snapshot", N),
    N its page."""
    query = dict(part.split("=", 1) for part in url.partition("?")[2].split("&") if "=" in part)
    if "/2/users/show.json" in url:
        return "list", int(query["page"])
    if "/2/users/show.xml" in url:
        return "snapshot", int(query["page"])
    for page in acct.pages:
        if any(r.url == url for r in page.photos):
            return "photo", page.number
    raise AssertionError("%s is not a request of %s" % (url, acct.username))


def pagesof(acct, urls):
    return [stepof(acct, url)[1] for url in urls]


def jobs(n):
    return ["-j", str(n)]


class JobsCase(faults.FaultCase):
    def setUp(self):
        STANDIN["counting"].reset()

    def exportjobs(self, n, acct, proxy):
        return self.export(*jobs(n), acct.username, proxy=proxy)


class SameAsOneAtATimeTest(JobsCase):
    """Against nginx: whatever N, the transcript, the files and the requests
    of -j 1, but for the order of the photos of a page among themselves."""

    def test_transcript_files_and_requests_match_one_at_a_time(self):
        nginx = STANDIN["nginx"]
        for name in ("ingrid", "tindra", "kalla", "breid"):
            acct = ACCOUNTS[name]
            expected, requests = base.walk(acct)
            single = None
            for n in JOBS:
                with self.subTest(account=name, jobs=n), self.inside("%s-j%d" % (name, n)):
                    mark = nginx.mark()
                    self.assertTranscript(self.exportjobs(n, acct, nginx.proxy), expected)
                    self.assertExport(acct)
                    logged = nginx.requests(mark, atleast=len(requests))
                    self.assertTrue(all(line.status == 200 for line in logged), logged)
                    urls = [line.url for line in logged]
                    single = single or urls
                    self.assertEqual(sorted(urls), sorted(single))
                    # Logged as answered: a page's requests all end before
                    # any of the page two after it begins.
                    pages = pagesof(acct, urls)
                    for i, page in enumerate(pages):
                        self.assertTrue(all(p > page - 2 for p in pages[i:]), (urls[i], urls))
                    if n == 1:
                        self.assertEqual(urls, requests)


class InFlightTest(JobsCase):
    """Against the counting server: what is in flight at once, and when."""

    def assertSteps(self, seen, requests, acct, jobs):
        """The requests seen are those of `requests`, and none came before
        what it rests on was being answered: a page's photos its list; the
        next page's list and the page's snapshot a photo of the page (at -j
        1, every request of the step before); any request of a page every
        request of the page two before it."""
        self.assertEqual(sorted(s.url for s in seen), sorted(requests))
        first, last = {}, collections.defaultdict(float)  # step: the first, the last answer begun
        for s in seen:
            step = stepof(acct, s.url)
            first[step] = min(first.get(step, s.answering), s.answering)
            last[step[1]] = max(last[step[1]], s.answering)
        if jobs == 1:
            self.assertEqual([s.url for s in seen], requests)
            return
        for s in seen:
            kind, page = stepof(acct, s.url)
            rests = [last[page - 2]] if page > 2 else []
            if kind == "photo":
                rests.append(first[("list", page)])
            elif kind == "snapshot":
                rests.append(first.get(("photo", page), first[("list", page)]))
            elif page > 1:
                rests.append(first.get(("photo", page - 1), first[("list", page - 1)]))
            self.assertGreater(s.arrived, max(rests, default=0.0), "%r came too early" % s)

    def test_at_most_n_at_once_pages_in_turn_connections_reused(self):
        server = STANDIN["counting"]
        acct = ACCOUNTS["tett"]
        expected, requests = base.walk(acct)
        for n in JOBS:
            with self.subTest(jobs=n), self.inside("j%d" % n):
                server.reset()
                self.assertTranscript(self.exportjobs(n, acct, server.proxy), expected)
                self.assertExport(acct)
                seen = server.seen()
                self.assertSteps(seen, requests, acct, n)
                # Sixteen photos to a page, each held a while: more than half
                # of N go at once (all N unless the machine is busy); one
                # at a time is never two.
                most = max(s.inflight for s in seen)
                self.assertLessEqual(most, n, seen)
                if n == 1:
                    self.assertEqual(most, 1, seen)
                else:
                    self.assertGreater(most, n // 2, seen)
                connections = {s.connection for s in seen}
                photohosts = {s.connection for s in seen if "/photos/" in s.url}
                self.assertLess(len(connections), len(seen))
                self.assertLessEqual(len(photohosts), n + 1, seen)
                if n == 1:
                    self.assertEqual(len(connections), 1, seen)

    def test_a_second_run_asks_for_a_snapshot_beside_the_next_list(self):
        """Over a finished export every photo is present, so each page is
        sure at once: its snapshot and the next page's list go out
        together, one round trip a page where one at a time takes two."""
        server = STANDIN["counting"]
        acct = ACCOUNTS["tett"]
        self.assertTranscript(self.exportjobs(1, acct, server.proxy), base.walk(acct)[0])
        present = {r.id for r in acct.photos}
        expected, requests = base.walk(acct, present=present)
        for n in JOBS:
            with self.subTest(jobs=n):
                server.reset()
                self.assertTranscript(self.exportjobs(n, acct, server.proxy), expected)
                seen = server.seen()
                self.assertSteps(seen, requests, acct, n)
                for page in acct.pages[:-1]:
                    pair = [s for s in seen if s.url in (acct.xmlurl(page.number), acct.jsonurl(page.number + 1))]
                    together = max(pair, key=lambda s: s.arrived).arrived < min(pair, key=lambda s: s.arrived).answering
                    self.assertEqual(together, n > 1, pair)
                self.assertExport(acct)

    def test_a_photo_listed_again_is_asked_for_once_and_counted_each_time(self):
        server = STANDIN["counting"]
        acct = ACCOUNTS["dubbel"]
        expected, requests = base.walk(acct)
        photos, pages = base.walked(acct)
        for n in JOBS:
            with self.subTest(jobs=n), self.inside("j%d" % n):
                server.reset()
                transcript = self.exportjobs(n, acct, server.proxy)
                self.assertIn(b"=== page 1 END gets = 7 ===\n", transcript)
                self.assertTranscript(transcript, expected)
                self.assertHolds(acct, list(dict.fromkeys(photos)), pages)
                self.assertSteps(server.seen(), list(dict.fromkeys(requests)), acct, n)

    def test_busy_answers_halve_the_photos_in_flight_for_the_rest_of_the_run(self):
        """At -j 8 two photos of the first page are answered 429 and 503 while
        the others are in flight: their pauses run side by side (one 10 s
        wait), and from there on at most two photos go at once."""
        server = STANDIN["counting"]
        server.hold(0.1)  # long enough for all eight to be asked before the first answer
        acct = ACCOUNTS["travel"]
        first = acct.pages[0].photos
        busy = {first[2]: Status(429), first[5]: Status(503)}
        for photo, status in busy.items():
            server.script(photo.url, [status])
        started = time.monotonic()
        transcript = self.exportjobs(8, acct, server.proxy)
        self.assertLess(time.monotonic() - started, 18, "the two pauses were taken one after the other")
        expected, requests = base.walk(acct, after={p.id: "sleep 10s\n" for p in busy},
                                       attempts={p.id: 2 for p in busy})
        self.assertTranscript(transcript, expected)
        self.assertExport(acct)
        seen = server.seen()
        self.assertSteps(seen, requests, acct, 8)
        photosof = [{r.url for r in page.photos} for page in acct.pages]
        self.assertGreater(max(s.inflight for s in seen if s.url in photosof[0]), 4, seen)
        later = [s for s in seen if s.url in photosof[1] | photosof[2]]
        self.assertEqual(len(later), 24)
        self.assertEqual(max(s.inflight for s in later), 2, later)


class JobsKillTest(JobsCase):
    """SIGKILL at random moments of runs at -j 4 over `brott`, 120 photos of
    32-256 KiB on 5 pages: a fresh export killed, the run after it killed
    too where it lasts that long, then the export finished at -j 4."""

    KILLS = 6  # that land

    def killedrun(self, acct, delay):
        killed, status, transcript = self.runtool(jobs(4) + [acct.username], STANDIN["nginx"].proxy,
                                                  killafter=delay)
        self.assertTrue(killed or status == 0, status)
        # The lines are shown in list order: a stopped run has printed a prefix of the whole.
        self.assertTrue(base.walk(acct)[0].startswith(transcript), transcript[-300:])
        photos, parts = self.assertWhole(acct)
        print("%s after %.3f s: %3d photos whole, %d partial files"
              % ("killed" if killed else "ended", delay, photos, parts), file=sys.stderr)
        return killed

    def test_random_kills_leave_no_wrong_file_and_a_rerun_finishes(self):
        acct = ACCOUNTS["brott"]
        proxy = STANDIN["nginx"].proxy
        with self.inside("clean"):
            started = time.monotonic()
            self.assertTranscript(self.exportjobs(4, acct, proxy), base.walk(acct)[0])
            span = time.monotonic() - started
            self.assertExport(acct)
        rng = random.Random(faults.SEED)
        print("\nkills at -j 4: seed %d, delays uniform in 0-%.3f s" % (faults.SEED, span), file=sys.stderr)
        kills = 0
        for round_ in range(3 * self.KILLS):
            if kills >= self.KILLS:
                break
            with self.subTest(round=round_), self.inside("round%d" % round_):
                kills += self.killedrun(acct, rng.uniform(0, span))
                kills += self.killedrun(acct, rng.uniform(0, span))
                present = self.present(acct)
                self.assertTranscript(self.exportjobs(4, acct, proxy), base.walk(acct, present=present)[0])
                self.assertExport(acct)
        self.assertGreaterEqual(kills, self.KILLS)


if __name__ == "__main__":
    faults.main()  # --binary, --seed, and unittest's own options
