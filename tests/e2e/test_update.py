#!/usr/bin/env python3
"""--update end to end: the built framvik_export against the scripted server,
over accounts to which photos are posted at the top between runs (ten
records to a list page, a video now and then), each case at -j 1, 4 and 8.

Each run's transcript, the requests the server saw, the folder and the
update record are checked: the first update walks the whole list and
writes the record; an update with nothing new asks for page 1 and its
snapshot alone; one after photos were posted asks for exactly those
photos and no list past the page that holds the last complete walk's
newest record; an update killed midway, then more photos posted, leaves
no photo missing; a photo answered 404 or a list page answered 503 keeps
the record where it was, and the next update fetches what they held; a
run without --update walks every page and leaves the record alone (a
fresh folder gets none); a garbage record is told on standard error and
the whole list walked; a frontier deleted from the account, the same.

    python3 tests/e2e/test_update.py --binary build/framvik_export [-k NAME]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import test_export as base  # noqa: E402
import test_faults as faults  # noqa: E402
from faultserver import FaultServer, Hold, Status  # noqa: E402

JOBS = (1, 4, 8)
PERPAGE = 10
RECORD = ".framvik_update"
STANDIN = {}


def setUpModule():
    STANDIN["dir"] = tempfile.mkdtemp(prefix="framvik-update-")
    unittest.addModuleCleanup(shutil.rmtree, STANDIN["dir"], ignore_errors=True)
    STANDIN["tree"] = account.Tree(os.path.join(STANDIN["dir"], "tree"))
    STANDIN["server"] = FaultServer(STANDIN["tree"].root)
    STANDIN["server"].start()
    unittest.addModuleCleanup(STANDIN["server"].stop)


def types(count, start=0):
    """`count` record types, photos of the three kinds and every seventh a video."""
    return ["mp4" if (start + i) % 7 == 6 else ("jpg", "png", "gif")[(start + i) % 3] for i in range(count)]


def recordtext(frontier):
    return b"framvik_export update record 1\nfrontier %s\n" % frontier.encode()


def stopline(page):
    return b"=== update: page %d holds the last complete export's newest photo ===\n" % page


def upto(acct, page):
    """`acct` as a walk that stops after `page` sees it."""
    return account.Account(acct.username, acct.pages[:page])


def updatewalk(acct, stop, present=(), after=None, lost=()):
    """The transcript and the requests of an update walk that stops after page `stop`."""
    transcript, requests = base.walk(upto(acct, stop), present=present, after=after, lost=lost)
    closing = b"\n\n\n=== JOB END ==="
    return transcript.replace(closing, stopline(stop) + closing, 1), requests


def pageof(acct, photoid):
    return next(p.number for p in acct.pages if any(r.id == photoid for r in p.records))


class UpdateCase(faults.FaultCase):
    """Each case in a folder of its own for each -j N, over an account of
    its own: 30 records posted to begin with."""

    def setUp(self):
        STANDIN["server"].reset()

    def posting(self, name, jobs):
        posting = account.Posting(STANDIN["tree"], "%s-j%d" % (name, jobs), PERPAGE, photosize=1500)
        posting.post(types(30))
        return posting

    def run_(self, acct, jobs, update=True, faults_=None, kill=None):
        """A run over `acct`: its exit status, transcript, standard error and
        the URLs the server was asked for, in order. `faults_` (URL: faults)
        are scripted first; with `kill` (a Hold among them) the tool is
        killed once the held request has come."""
        server = STANDIN["server"]
        server.reset()
        for url, scripted in (faults_ or {}).items():
            server.script(url, scripted)
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = server.proxy
        words = (["-u"] if update else []) + ["-j", str(jobs), acct.username]
        tool = subprocess.Popen([base.BINARY, *words], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if kill:
            self.assertTrue(kill.asked.wait(60), "the held request never came")
            tool.kill()
        out, err = tool.communicate(timeout=600)
        if kill:
            kill.release.set()
            self.assertEqual(tool.returncode, -signal.SIGKILL)
        return tool.returncode, out, err, [url for _, url in server.requests()]

    def update(self, acct, jobs, incomplete=False, **kwargs):
        """An update that ends with status 0, with nothing on standard error,
        or, when the export is `incomplete`, the word that says so there."""
        status, out, err, requests = self.run_(acct, jobs, **kwargs)
        self.assertEqual(status, 0)
        if incomplete:
            self.assertTrue(err.startswith(b"framvik_export: the export is not complete: "), err)
        else:
            self.assertEqual(err, b"")
        return out, requests

    def folder(self, acct):
        return os.path.join(self.workdir, acct.username)

    def record(self, acct):
        path = os.path.join(self.folder(acct), RECORD)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def assertRequests(self, got, expected, jobs):
        """The requests of one at a time, in its order at -j 1."""
        if jobs == 1:
            self.assertEqual(got, expected)
        else:
            self.assertEqual(sorted(got), sorted(expected))

    def assertUpToDate(self, acct):
        """The folder holds every photo of `acct` as served, the snapshots of
        the pages some run kept, and the record that names its newest record."""
        names = set(os.listdir(self.folder(acct)))
        self.assertEqual({r.filename for r in acct.photos} - names, set(), "photos missing")
        self.assertEqual({n for n in names if n.endswith(".part")}, set())
        for r in acct.photos:
            self.assertFileFrom(os.path.join(self.folder(acct), r.filename), r.path, r.mtime)
        self.assertEqual(self.record(acct), recordtext(acct.pages[0].records[0].id))

    def first(self, posting, jobs):
        """The first update of a fresh folder: the whole list, and the record."""
        acct = posting.publish()
        out, requests = self.update(acct, jobs)
        transcript, expected = base.walk(acct)
        self.assertTranscript(out, transcript)
        self.assertRequests(requests, expected, jobs)
        self.assertUpToDate(acct)
        return acct

    def each(self, name, case):
        """Runs `case(posting, jobs)` at each -j N, each in a folder and over
        an account of its own, held to the same outcome."""
        for jobs in JOBS:
            with self.subTest(jobs=jobs), self.inside("j%d" % jobs):
                case(self.posting(name, jobs), jobs)


class UpdateTest(UpdateCase):
    def test_first_update_then_nothing_new_then_photos_across_a_page_boundary(self):
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            newest = acct.pages[0].records[0].id
            present = {r.id for r in acct.photos}
            # Nothing new: page 1 and its snapshot, no photo asked for.
            out, requests = self.update(acct, jobs)
            self.assertTranscript(out, updatewalk(acct, 1, present=present)[0])
            self.assertEqual(requests, [acct.jsonurl(1), acct.xmlurl(1)])
            self.assertEqual(self.record(acct), recordtext(newest))
            # Thirteen posted: the last newest record moves to page 2.
            posted = posting.post(types(13, start=30))
            acct = posting.publish()
            self.assertEqual(pageof(acct, newest), 2)
            out, requests = self.update(acct, jobs)
            transcript, expected = updatewalk(acct, 2, present=present)
            self.assertTranscript(out, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertEqual(sorted(u for u in requests if "/photos/" in u),
                             sorted(r.url for r in posted if r.accepted), "exactly the photos posted")
            self.assertEqual([u for u in requests if "show.json" in u], [acct.jsonurl(1), acct.jsonurl(2)])
            self.assertUpToDate(acct)
        self.each("uppe", case)

    def test_an_update_killed_midway_then_more_posted_leaves_no_photo_missing(self):
        """Killed once the fifteenth photo posted since is asked for, the
        newest photos are on the disk and older ones posted with them are
        not: a walk that stopped at the first photo present would leave
        those missing for good. The next update goes down to the record's
        frontier again and fetches them."""
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            frontier = acct.pages[0].records[0].id
            posted = [r for r in posting.post(types(25, start=30)) if r.accepted]
            acct = posting.publish()
            hold = Hold()
            self.run_(acct, jobs, faults_={posted[14].url: [hold]}, kill=hold)
            self.assertEqual(self.record(acct), recordtext(frontier), "a killed run moves no record")
            names = set(os.listdir(self.folder(acct)))
            missing = {r.id for r in posted if r.filename not in names}
            self.assertIn(posted[-1].id, missing, sorted(names))
            # One at a time puts page 1 on the disk before it asks for page
            # 2's photos; at -j N they may be asked for ahead, before page
            # 1's photos have left their shared sync, and a kill then takes
            # those with it (a slow build meets that).
            if jobs == 1:
                self.assertIn(posted[0].filename, names)
            more = posting.post(types(4, start=55))
            acct = posting.publish()
            out, requests = self.update(acct, jobs)
            stop = pageof(acct, frontier)
            present = {r.id for r in acct.photos} - missing - {r.id for r in more}
            transcript, expected = updatewalk(acct, stop, present=present)
            self.assertTranscript(out, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertEqual(sorted(u for u in requests if "/photos/" in u),
                             sorted(r.url for r in posted + more if r.accepted and (r in more or r.id in missing)))
            self.assertUpToDate(acct)
        self.each("avbruten", case)

    def test_a_photo_answered_404_keeps_the_record_and_the_next_update_fetches_it(self):
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            frontier = acct.pages[0].records[0].id
            present = {r.id for r in acct.photos}
            posting.post(types(25, start=30))
            acct = posting.publish()
            gone = acct.pages[2].photos[0]  # a photo posted since, on page 3
            self.assertNotIn(gone.id, present)
            out, requests = self.update(acct, jobs, incomplete=True, faults_={gone.url: [Status(404)] * 3})
            line = "sleep 10s\nsleep 10s\nGet %s: the server answered 404 Not Found\n" % gone.url
            stop = pageof(acct, frontier)
            transcript, expected = updatewalk(acct, stop, present=present, after={gone.id: line}, lost={gone.id})
            self.assertTranscript(out, transcript)
            self.assertEqual(requests.count(gone.url), 3)
            self.assertEqual(self.record(acct), recordtext(frontier), "a photo missing: the record stays")
            self.assertNotIn(gone.filename, os.listdir(self.folder(acct)))
            again, requests = self.update(acct, jobs)
            present = {r.id for r in acct.photos} - {gone.id}
            transcript, expected = updatewalk(acct, stop, present=present)
            self.assertTranscript(again, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertEqual([u for u in requests if "/photos/" in u], [gone.url])
            self.assertUpToDate(acct)
        self.each("borta", case)

    def test_a_list_page_answered_503_keeps_the_record_and_the_next_update_fetches_its_photos(self):
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            frontier = acct.pages[0].records[0].id
            posted = [r for r in posting.post(types(15, start=30)) if r.accepted]
            acct = posting.publish()
            self.assertEqual(pageof(acct, frontier), 2)
            out, requests = self.update(acct, jobs, incomplete=True,
                                        faults_={acct.jsonurl(2): [Status(503)] * 3})
            self.assertIn(b"=== page 1 END gets = %d ===\n=== page 2 START ===\nget json...\nsleep 10s\n"
                          b"sleep 10s\n=== page 2 END gets = 0 ===\n\n\n\n=== JOB END ===\n"
                          % len(acct.pages[0].photos), out)
            self.assertNotIn(b"=== update:", out)
            self.assertEqual(requests.count(acct.jsonurl(2)), 3)
            self.assertNotIn(acct.jsonurl(3), requests)
            self.assertEqual(self.record(acct), recordtext(frontier), "a list page failed: the record stays")
            out2, requests = self.update(acct, jobs)
            onpage2 = [r for r in acct.pages[1].photos if r in posted]
            present = {r.id for r in acct.photos} - {r.id for r in onpage2}
            transcript, expected = updatewalk(acct, 2, present=present)
            self.assertTranscript(out2, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertEqual(sorted(u for u in requests if "/photos/" in u), sorted(r.url for r in onpage2))
            self.assertUpToDate(acct)
        self.each("upptagen", case)

    def test_a_run_without_update_walks_every_page_and_leaves_the_record_alone(self):
        def case(posting, jobs):
            acct = posting.publish()
            out, requests = self.update(acct, jobs, update=False)
            self.assertTranscript(out, base.walk(acct)[0])
            self.assertNotIn(RECORD, os.listdir(self.folder(acct)), "a fresh folder gets no record")
            shutil.rmtree(self.folder(acct))
            acct = self.first(posting, jobs)
            newest, present = acct.pages[0].records[0].id, {r.id for r in acct.photos}
            path = os.path.join(self.folder(acct), RECORD)
            before = os.stat(path)
            posting.post(types(5, start=30))
            acct = posting.publish()
            out, requests = self.update(acct, jobs, update=False)
            transcript, expected = base.walk(acct, present=present)
            self.assertTranscript(out, transcript)
            self.assertRequests(requests, expected, jobs)
            after = os.stat(path)
            self.assertEqual((after.st_ino, after.st_mtime_ns, after.st_size),
                             (before.st_ino, before.st_mtime_ns, before.st_size))
            self.assertEqual(self.record(acct), recordtext(newest))
        self.each("vanlig", case)

    def test_a_garbage_record_is_told_and_the_whole_list_walked(self):
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            present = {r.id for r in acct.photos}
            with open(os.path.join(self.folder(acct), RECORD), "wb") as f:
                f.write(b"\x00garbage\n")
            posting.post(types(3, start=30))
            acct = posting.publish()
            status, out, err, requests = self.run_(acct, jobs)
            self.assertEqual(status, 0)
            self.assertEqual(err, b"framvik_export: the update record could not be read (./%s/%s: not an update "
                             b"record of this version): the whole list is walked\n"
                             % (acct.username.encode(), RECORD.encode()))
            transcript, expected = base.walk(acct, present=present)
            self.assertTranscript(out, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertIn(acct.jsonurl(len(acct.pages)), requests, "down to the empty page")
            self.assertUpToDate(acct)
        self.each("skrap", case)

    def test_a_frontier_deleted_from_the_account_walks_the_whole_list(self):
        def case(posting, jobs):
            acct = self.first(posting, jobs)
            present = {r.id for r in acct.photos}
            posting.delete(acct.pages[0].records[0].id)
            posting.post(types(2, start=30))
            acct = posting.publish()
            out, requests = self.update(acct, jobs)
            transcript, expected = base.walk(acct, present=present)
            self.assertTranscript(out, transcript)
            self.assertRequests(requests, expected, jobs)
            self.assertIn(acct.jsonurl(len(acct.pages)), requests, "down to the empty page")
            self.assertUpToDate(acct)
        self.each("raderad", case)


if __name__ == "__main__":
    base.main()
