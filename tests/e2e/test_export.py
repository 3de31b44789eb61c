#!/usr/bin/env python3
"""End-to-end tests: the built framvik_export against the stand-in service.

Each test runs the binary in a fresh working directory, reaching nginx (or,
for faults, the scripted server) through HTTP_PROXY, and compares the whole
transcript byte for byte, the files and their times with what the served
account implies.

    python3 tests/e2e/test_export.py --binary build/framvik_export [-k NAME]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import account  # noqa: E402
import nginxrunner  # noqa: E402
from faultserver import Body, Close, FaultServer, Status, Truncate  # noqa: E402

BINARY = None
# Whether the program's standard error is in text mode, every line feed
# written as CR LF (a Windows program's C runtime).
TEXTSTDERR = False
USAGE = b"[ERROR] command line error\n        example: framvik_export.exe brenmoor\n"
LASTPAGE = 999

# The accounts every test draws on, served by both stand-ins.
LAYOUTS = {
    "ingrid": [["jpg", "png", "mp4", "gif"], ["gif", "jpg", "png"], ["png", "mp4", "jpg"], []],
    "kalla": [["png", "mp4"], []],
    "mo %d rk": [["jpg", "gif"], []],
    "tindra": [["jpg", "gif"], ["mp4", "mp4"], ["png"], []],
    "lange": [["gif"]] * 1000,
    "vesla": [["jpg", "png", "gif"], []],
}
ACCOUNTS = {}
STANDIN = {}


def startstandin(standin, prefix, addaccounts):
    """Writes a tree in a fresh directory, lets `addaccounts(tree)` fill it,
    and serves it from nginx and the fault server until the module ends."""
    standin["dir"] = tempfile.mkdtemp(prefix=prefix)
    unittest.addModuleCleanup(shutil.rmtree, standin["dir"], ignore_errors=True)
    os.chmod(standin["dir"], 0o755)  # nginx may run as another user
    tree = account.Tree(os.path.join(standin["dir"], "tree"))
    addaccounts(tree)
    standin["nginx"] = nginxrunner.Nginx(tree.root, os.path.join(standin["dir"], "run"))
    standin["nginx"].start()
    unittest.addModuleCleanup(standin["nginx"].stop)
    standin["faults"] = FaultServer(tree.root)
    standin["faults"].start()
    unittest.addModuleCleanup(standin["faults"].stop)


def setUpModule():
    def addaccounts(tree):
        for name, layout in LAYOUTS.items():
            ACCOUNTS[name] = tree.add(name, layout, photosize=8 if name == "lange" else 1500)
    startstandin(STANDIN, "framvik-standin-", addaccounts)


def nophoto(page):
    """Whether a list page holds records and none of them a photo: such a
    page does not end the walk."""
    return bool(page.records) and not any(r.accepted for r in page.records)


def walk(acct, present=(), after=None, lost=(), attempts=None):
    """The transcript and the requests of a run over `acct`.

    present: ids of photos already on disk; after: id -> text printed after
    the photo's line; lost: ids whose fetch yields no file; attempts: id ->
    number of requests made for the photo."""
    after, attempts = after or {}, attempts or {}
    out, requests, total = [], [], 0
    for page in acct.pages[:LASTPAGE]:
        out += ["=== page %d START ===\n" % page.number, "get json...\n"]
        requests.append(acct.jsonurl(page.number))
        count = 0
        for i, r in enumerate(page.records):
            if not r.accepted:
                out.append("%02d [ERROR] id=%s , type=%s\n" % (i, r.id, r.type))
                continue
            out += ["%02d %s\n" % (i, r.url), after.get(r.id, "")]
            if r.id not in present:
                requests += [r.url] * attempts.get(r.id, 1)
            count += r.id not in lost
        if count:
            out.append("save xml...\n")
            requests.append(acct.xmlurl(page.number))
        out.append("=== page %d END gets = %d ===\n" % (page.number, count))
        total += count
        if count == 0 and not nophoto(page):
            break
    out.append("\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % total)
    out.append("Please check the count of the photos on this page.\nhttp://%s/photos/%s\n"
               % (account.WEBHOST, acct.username))
    return "".join(out).encode(), requests


def notcomplete(photos, fetched, failed):
    """The word a run whose photos failed leaves on a standard error that is
    no terminal: the counts, and to run again."""
    return (b"framvik_export: the export is not complete: %d photo%s, %d fetched now, %d failed\n"
            b"framvik_export: run the same command again later to fetch what failed\n"
            % (photos, b"" if photos == 1 else b"s", fetched, failed))


def walked(acct, lost=()):
    """The photos and the productive pages of a run over `acct`."""
    photos, pages = [], []
    for page in acct.pages[:LASTPAGE]:
        got = [r for r in page.photos if r.id not in lost]
        photos += got
        if got:
            pages.append(page)
        elif not nophoto(page):
            break
    return photos, pages


class ExportCase(unittest.TestCase):
    """Runs each test in a fresh working directory, removed when the test
    passes and kept, with its path printed, when it fails."""

    def run(self, result=None):
        result = result or self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        self.workdir = tempfile.mkdtemp(prefix="framvik-e2e-")
        try:
            return super().run(result)
        finally:
            if len(result.failures) + len(result.errors) > before:
                print("\nkept the working directory of %s: %s" % (self.id(), self.workdir), file=sys.stderr)
            else:
                shutil.rmtree(self.workdir, ignore_errors=True)

    def export(self, *words, proxy, error=b""):
        """The transcript of a run, checked to have written `error` to a
        standard error that is no terminal (nothing, for a complete export)."""
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = proxy
        done = subprocess.run([BINARY, *words], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, error.replace(b"\n", b"\r\n") if TEXTSTDERR else error)
        return done.stdout

    def assertTranscript(self, got, expected):
        # As text for a readable diff; surrogateescape keeps every byte.
        self.assertMultiLineEqual(got.decode("utf-8", "surrogateescape"),
                                  expected.decode("utf-8", "surrogateescape"))

    def assertFileFrom(self, path, served, mtime):
        # The times first: reading the file may move its access time.
        st = os.stat(path)
        self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (mtime * 10**9, mtime * 10**9), path)
        with open(path, "rb") as f, open(served, "rb") as g:
            self.assertTrue(f.read() == g.read(), "%s differs from %s" % (path, served))

    def assertExport(self, acct, lost=()):
        """The export directory holds exactly the photos got and the XML
        snapshots of the productive pages, each as served, with the times of
        its Last-Modified."""
        self.assertHolds(acct, *walked(acct, lost))

    def assertHolds(self, acct, photos, pages):
        """The export directory holds exactly `photos` and the snapshots of
        `pages`, each as served."""
        folder = os.path.join(self.workdir, acct.username)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted([r.filename for r in photos] + [p.xmlname for p in pages]))
        for r in photos:
            self.assertFileFrom(os.path.join(folder, r.filename), r.path, r.mtime)
        for p in pages:
            self.assertFileFrom(os.path.join(folder, p.xmlname), p.xmlpath, p.xmlmtime)


class NginxExportTest(ExportCase):
    """Runs against nginx serving the accounts."""

    def exportlogged(self, *words, error=b""):
        """The transcript, and the place in nginx's log where the run began."""
        nginx = STANDIN["nginx"]
        mark = nginx.mark()
        return self.export(*words, proxy=nginx.proxy, error=error), mark

    def assertRequests(self, mark, expected):
        """nginx logged exactly the `expected` requests since `mark`, all
        answered with 200; returns what it logged."""
        logged = STANDIN["nginx"].requests(mark, atleast=len(expected))
        self.assertEqual([line.url for line in logged], expected)
        self.assertTrue(all(line.status == 200 for line in logged), logged)
        return logged

    def test_usage_text_without_an_account_name(self):
        transcript, mark = self.exportlogged()
        self.assertEqual(transcript, USAGE)
        self.assertEqual(len(transcript), 72)
        self.assertEqual(os.listdir(self.workdir), [])
        self.assertRequests(mark, [])

    def test_fresh_export_of_several_pages(self):
        acct = ACCOUNTS["ingrid"]
        transcript, mark = self.exportlogged("ingrid")
        expected, requests = walk(acct)
        self.assertTranscript(transcript, expected)
        self.assertExport(acct)
        logged = self.assertRequests(mark, requests)
        # One keep-alive connection carries the whole run, from its first request.
        self.assertEqual({line.connection for line in logged}, {logged[0].connection})
        self.assertEqual([line.number for line in logged], list(range(1, len(logged) + 1)))

    def test_second_run_fetches_only_the_snapshots(self):
        acct = ACCOUNTS["ingrid"]
        first, mark = self.exportlogged("ingrid")
        self.assertRequests(mark, walk(acct)[1])
        second, mark = self.exportlogged("ingrid")
        expected, requests = walk(acct, present={r.id for r in acct.photos})
        self.assertTranscript(second, first)
        self.assertTranscript(second, expected)
        self.assertRequests(mark, requests)
        self.assertExport(acct)

    def test_interrupted_export_is_finished_by_a_second_run(self):
        acct = ACCOUNTS["ingrid"]
        _, mark = self.exportlogged("ingrid")
        self.assertRequests(mark, walk(acct)[1])
        folder = os.path.join(self.workdir, "ingrid")
        gone = [acct.pages[0].photos[1], acct.pages[2].photos[0]]
        for r in gone:
            os.remove(os.path.join(folder, r.filename))
        # What a kill during a write leaves behind.
        with open(os.path.join(folder, gone[0].filename + ".part"), "wb") as f:
            f.write(b"half a photo")
        transcript, mark = self.exportlogged("ingrid")
        missing = {r.id for r in gone}
        expected, requests = walk(acct, present={r.id for r in acct.photos} - missing)
        self.assertTranscript(transcript, expected)
        self.assertRequests(mark, requests)
        self.assertExport(acct)

    def test_a_photo_answered_404_is_not_stored_and_a_later_run_gets_it(self):
        """nginx's own 404 page, which holds no "Error", on all three
        attempts: nothing is stored or counted, and the word at the end says
        so, also on a run that finds the others present and fetches one
        more; once the photo is back the next run fetches it and the export
        is complete, of which a standard error that is no terminal is not told."""
        acct = ACCOUNTS["ingrid"]
        photo, another = acct.pages[0].photos[1], acct.pages[2].photos[0]
        folder = os.path.join(self.workdir, "ingrid")
        line = "sleep 10s\nsleep 10s\nGet %s: the server answered 404 Not Found\n" % photo.url
        photos, pages = walked(acct, lost={photo.id})
        os.rename(photo.path, photo.path + ".away")
        try:
            transcript, _ = self.exportlogged("ingrid", error=notcomplete(len(photos), len(photos), 1))
            self.assertTranscript(transcript, walk(acct, after={photo.id: line}, lost={photo.id})[0])
            # Its files are not read here: that would move their access times.
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted([r.filename for r in photos] + [p.xmlname for p in pages]))
            os.remove(os.path.join(folder, another.filename))
            transcript, _ = self.exportlogged("ingrid", error=notcomplete(len(photos), 1, 1))
            present = {r.id for r in acct.photos} - {photo.id, another.id}
            self.assertTranscript(transcript, walk(acct, present=present, after={photo.id: line}, lost={photo.id})[0])
        finally:
            os.rename(photo.path + ".away", photo.path)
        second, mark = self.exportlogged("ingrid")
        expected, requests = walk(acct, present={r.id for r in acct.photos} - {photo.id})
        self.assertTranscript(second, expected)
        self.assertRequests(mark, requests)
        self.assertExport(acct)

    def test_words_after_the_account_name_are_ignored(self):
        acct = ACCOUNTS["kalla"]
        told = b"framvik_export: the words after the account name are ignored (extra --words); options come before it\n"
        transcript, mark = self.exportlogged("kalla", "extra", "--words", error=told)
        expected, requests = walk(acct)
        self.assertTranscript(transcript, expected)
        self.assertRequests(mark, requests)
        self.assertExport(acct)

    def test_account_name_with_percent_d_and_blank_is_used_unchanged(self):
        acct = ACCOUNTS["mo %d rk"]
        transcript, mark = self.exportlogged("mo %d rk")
        expected, requests = walk(acct)
        self.assertTranscript(transcript, expected)
        self.assertTrue(transcript.endswith(b"\nhttp://framvik.example/photos/mo %d rk\n"))
        self.assertEqual(os.listdir(self.workdir), ["mo %d rk"])
        logged = self.assertRequests(mark, requests)
        self.assertIn("username=mo%20%d%20rk&page=1", logged[0].url)
        self.assertExport(acct)

    def test_walk_goes_past_a_page_with_nothing_to_fetch_and_stops_at_the_first_that_yields_nothing(self):
        """Page 2 lists only videos: its count is 0, it has no snapshot, and
        the walk goes on to page 3; the empty page 4 ends it. A second run
        over the export finds everything present, page 3 included."""
        acct = ACCOUNTS["tindra"]
        transcript, mark = self.exportlogged("tindra")
        expected, requests = walk(acct)
        self.assertIn(b"00 [ERROR] id=%s , type=mp4\n01 [ERROR] id=%s , type=mp4\n=== page 2 END gets = 0 ===\n"
                      b"=== page 3 START ===\n"
                      % (acct.pages[1].records[0].id.encode(), acct.pages[1].records[1].id.encode()), transcript)
        self.assertTrue(transcript.endswith(
            b"=== page 4 END gets = 0 ===\n\n\n\n=== JOB END ===\ntotal get photos = 3\n\n"
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/tindra\n"))
        self.assertTranscript(transcript, expected)
        logged = self.assertRequests(mark, requests)
        self.assertIn(acct.jsonurl(3), [line.url for line in logged])
        self.assertNotIn(acct.xmlurl(2), [line.url for line in logged])
        self.assertNotIn(acct.jsonurl(5), [line.url for line in logged])
        self.assertExport(acct)
        transcript, mark = self.exportlogged("tindra")
        expected, requests = walk(acct, present={r.id for r in acct.photos})
        self.assertTranscript(transcript, expected)
        self.assertRequests(mark, requests)

    def test_walk_ends_after_page_999(self):
        acct = ACCOUNTS["lange"]
        transcript, mark = self.exportlogged("lange")
        expected, requests = walk(acct)
        self.assertTrue(transcript.endswith(
            b"save xml...\n=== page 999 END gets = 1 ===\n\n\n\n=== JOB END ===\ntotal get photos = 999\n\n"
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/lange\n"))
        self.assertTranscript(transcript, expected)
        logged = self.assertRequests(mark, requests)
        self.assertNotIn(acct.jsonurl(1000), [line.url for line in logged])
        self.assertExport(acct)


class FaultExportTest(ExportCase):
    """Runs against the scripted server, with a fault on the second photo of
    the account's only page, so that it meets a connection in reuse."""

    def setUp(self):
        STANDIN["faults"].reset()
        self.acct = ACCOUNTS["vesla"]
        self.photo = self.acct.pages[0].photos[1]

    def exportscripted(self, *faults, error=b""):
        STANDIN["faults"].script(self.photo.url, faults)
        return self.export("vesla", proxy=STANDIN["faults"].proxy, error=error), STANDIN["faults"].requests()

    def test_status_503_then_200_pauses_once(self):
        transcript, logged = self.exportscripted(Status(503))
        expected, requests = walk(self.acct, after={self.photo.id: "sleep 10s\n"},
                                  attempts={self.photo.id: 2})
        self.assertTranscript(transcript, expected)
        self.assertEqual([url for _, url in logged], requests)
        self.assertExport(self.acct)

    def test_a_connection_in_reuse_closed_unanswered_costs_no_pause(self):
        # The request the close left unanswered goes out again at once on a
        # new connection, within the same attempt.
        transcript, logged = self.exportscripted(Close())
        expected, requests = walk(self.acct)
        self.assertTranscript(transcript, expected)
        requests.insert(requests.index(self.photo.url), self.photo.url)
        self.assertEqual([url for _, url in logged], requests)
        sent = [connection for connection, url in logged if url == self.photo.url]
        self.assertEqual(len(set(sent)), 2, "sent again on the same connection")
        self.assertExport(self.acct)

    def test_connection_closed_unanswered_at_each_sending_then_200_pauses_once(self):
        transcript, logged = self.exportscripted(Close(attempt=True))
        expected, requests = walk(self.acct, after={self.photo.id: "sleep 10s\n"},
                                  attempts={self.photo.id: 2})
        self.assertTranscript(transcript, expected)
        # Sent once more within the first attempt, and no more.
        requests.insert(requests.index(self.photo.url), self.photo.url)
        self.assertEqual([url for _, url in logged], requests)
        self.assertExport(self.acct)

    def test_body_holding_error_is_refused_silently(self):
        data = self.photo.content()
        transcript, logged = self.exportscripted(Body(data[:700] + b"Error" + data[700:]), error=notcomplete(2, 2, 1))
        expected, requests = walk(self.acct, lost={self.photo.id})
        self.assertIn(b"=== page 1 END gets = 2 ===\n", transcript)
        self.assertTranscript(transcript, expected)
        self.assertEqual([url for _, url in logged], requests)
        self.assertExport(self.acct, lost={self.photo.id})

    def test_body_shorter_than_its_length_is_a_read_error(self):
        transcript, logged = self.exportscripted(Truncate(10), error=notcomplete(2, 2, 1))
        line = "read %s: transfer closed with 10 bytes remaining to read\n" % self.photo.url
        expected, requests = walk(self.acct, after={self.photo.id: line}, lost={self.photo.id})
        self.assertTranscript(transcript, expected)
        self.assertEqual([url for _, url in logged], requests)
        # Nothing under the final name, nor a partial file beside it.
        self.assertExport(self.acct, lost={self.photo.id})


def main():
    global BINARY, TEXTSTDERR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    parser.add_argument("--text-stderr", action="store_true",
                        help="the program writes each line feed on standard error as CR LF (Windows)")
    args, rest = parser.parse_known_args()
    BINARY, TEXTSTDERR = os.path.abspath(args.binary), args.text_stderr
    if not os.access(BINARY, os.X_OK):
        sys.exit("no framvik_export binary at %s (build it, or name it with --binary)" % BINARY)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
