#!/usr/bin/env python3
"""End-to-end tests of the Windows build under Wine.

framvik_export.exe, for x86-64 or i686, runs under wine64 against the
stand-in service (nginx on 127.0.0.1, reached through HTTP_PROXY) and what
it leaves is checked from the Linux side: the transcript byte for byte
(UTF-8 as it is, line feeds only, whether standard output is a pipe or a
file), the export folder with a non-ASCII account name, the files and their
times. LimitsTest holds what a 32-bit program may get wrong: a photo past
4 GiB, a chunked photo of 1 GiB, a list page of 50,000 records, times
outside 1970 to 2038, a name outside the Basic Multilingual Plane, a folder
path past 260 characters.

    python3 tests/wine/test_wine.py --exe build-win/i686/framvik_export.exe [-k NAME]

WINEPREFIX and the other Wine variables come from the environment
(tests/wine/run sets them); FRAMVIK_JOBS_ROUNDS (5 when unset) is how many
times the runs at -j 4 and -j 8 are made.
"""

import argparse
import calendar
import email.utils
import fcntl
import hashlib
import http.server
import os
import pty
import re
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))

import account  # noqa: E402
import nginxrunner  # noqa: E402

EXE = None
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
USAGE = b"[ERROR] command line error\n        example: framvik_export.exe brenmoor\n"

NONASCII = "\u00c5sa-\u0411\u0440\u0435\u043d-\u6771\u4eac"  # Åsa-Брен-東京
EMOJI = "\U0001F4F7bren\U0001F98A"  # 📷bren🦊: each a surrogate pair in UTF-16
LONGNAME = "brenmoor-" + "djup" * 25  # 109 characters
LAYOUTS = {
    NONASCII: [["jpg", "png", "mp4"], ["gif"], []],
    EMOJI: [["jpg", "mp4", "png"], ["gif"], []],
    "brenmoor": [["png", "gif"], []],
    LONGNAME: [["jpg", "gif"], []],
}
ACCOUNTS = {}
STANDIN = {}
# How many times the runs with several photos at once are made; with 0,
# none is (the interrupt test's included).
JOBS_ROUNDS = int(os.environ.get("FRAMVIK_JOBS_ROUNDS", "5"))


def setUpModule():
    # The prefix's services start with the first program of a Wine server
    # and inherit its standard output; under a persistent server
    # (tests/wine/run starts one) they never end, and a test reading a
    # program's output to its end would wait for ever. Started here, they
    # hold no pipe of a test.
    subprocess.run([WINE, "wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    STANDIN["dir"] = tempfile.mkdtemp(prefix="framvik-wine-standin-")
    unittest.addModuleCleanup(shutil.rmtree, STANDIN["dir"], ignore_errors=True)
    os.chmod(STANDIN["dir"], 0o755)  # nginx runs as nobody
    tree = account.Tree(os.path.join(STANDIN["dir"], "tree"))
    for name, layout in LAYOUTS.items():
        ACCOUNTS[name] = tree.add(name, layout, photosize=2000)
    STANDIN["nginx"] = nginxrunner.Nginx(tree.root, os.path.join(STANDIN["dir"], "run"))
    STANDIN["nginx"].start()
    unittest.addModuleCleanup(STANDIN["nginx"].stop)


def transcript(acct, present=()):
    """What a run over `acct` prints, with the photos `present` on disk."""
    out, total = [], 0
    for page in acct.pages:
        out += ["=== page %d START ===\n" % page.number, "get json...\n"]
        for i, r in enumerate(page.records):
            out.append("%02d %s\n" % (i, r.url) if r.accepted else "%02d [ERROR] id=%s , type=%s\n" % (i, r.id, r.type))
        count = len(page.photos)
        if count:
            out.append("save xml...\n")
        out.append("=== page %d END gets = %d ===\n" % (page.number, count))
        total += count
        if not count:
            break
    out.append("\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % total)
    out.append("Please check the count of the photos on this page.\nhttp://%s/photos/%s\n"
               % (account.WEBHOST, acct.username))
    return "".join(out).encode()


def requests(acct, present=()):
    """The URLs a run over `acct` asks for, with the photos `present` on disk."""
    urls = []
    for page in acct.pages:
        urls.append(acct.jsonurl(page.number))
        urls += [r.url for r in page.photos if r.id not in present]
        if not page.photos:
            break
        urls.append(acct.xmlurl(page.number))
    return urls


def aslogged(url):
    """`url` as nginx writes it into its log: bytes outside printable
    ASCII, the quote and the backslash as \\xHH."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else "\\x%02X" % b for b in url.encode())


class WineCase(unittest.TestCase):
    """Runs each test in a working directory of its own."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="framvik-wine-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def export(self, *words, stdout=subprocess.PIPE, tz="UTC", proxy=None, extra=None, cwd=None, stderr=b""):
        """Runs the program in the working directory (or `cwd`); its
        transcript when standard output is the pipe, its standard error
        `stderr`."""
        # The system's root store decides on certificates, not a file the
        # build machine names.
        dropped = ("http_proxy", "no_proxy", "ssl_cert_file", "ssl_cert_dir")
        env = {k: v for k, v in os.environ.items() if k.lower() not in dropped}
        env["HTTP_PROXY"] = proxy or STANDIN["nginx"].proxy
        env["TZ"] = tz
        env.update(extra or {})
        done = subprocess.run([WINE, EXE, *words], cwd=cwd or self.workdir, env=env, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stderr, stderr)
        return done.stdout

    def exportlogged(self, *words, **options):
        mark = STANDIN["nginx"].mark()
        out = self.export(*words, **options)
        return out, mark

    def assertRequests(self, mark, expected):
        logged = STANDIN["nginx"].requests(mark, atleast=len(expected))
        self.assertEqual([line.url for line in logged], [aslogged(url) for url in expected])
        self.assertTrue(all(line.status == 200 for line in logged), logged)

    maxDiff = None

    def assertTranscript(self, got, expected):
        self.assertNotIn(b"\r", got)
        self.assertMultiLineEqual(got.decode("utf-8", "surrogateescape"), expected.decode("utf-8", "surrogateescape"))

    def assertExport(self, acct, workdir=None):
        """The folder holds the photos and the XML pages as served, each
        with both times those of its Last-Modified."""
        workdir = workdir or self.workdir
        folder = os.path.join(workdir, acct.username)
        self.assertEqual(os.listdir(workdir), [acct.username])
        pages = [p for p in acct.pages if p.photos]
        expected = [(r.filename, r.path, r.mtime) for r in acct.photos]
        expected += [(p.xmlname, p.xmlpath, p.xmlmtime) for p in pages]
        self.assertEqual(sorted(os.listdir(folder)), sorted(name for name, _, _ in expected))
        for name, served, mtime in expected:
            path = os.path.join(folder, name)
            st = os.stat(path)
            self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (mtime * 10**9, mtime * 10**9), path)
            with open(path, "rb") as f, open(served, "rb") as g:
                self.assertTrue(f.read() == g.read(), "%s differs from %s" % (path, served))


class WineExportTest(WineCase):
    def test_usage_text_without_an_account_name(self):
        self.assertEqual(self.export(), USAGE)
        self.assertEqual(os.listdir(self.workdir), [])

    def test_help_and_version_and_nothing_else(self):
        mark = STANDIN["nginx"].mark()
        for word in ("--help", "-h"):
            with self.subTest(word=word):
                out = self.export(word)
                self.assertTrue(out.startswith(b"Usage: framvik_export [-u] [-j N] NAME\n"), out)
                self.assertTrue(out.endswith(b"\nThe manual: README.txt in the zip file the program came in\n"), out)
        for word in ("--version", "-V"):
            with self.subTest(word=word):
                lines = self.export(word).decode().split("\n")
                self.assertRegex(lines[0], r"^framvik_export [0-9]+\.[0-9]+$")
                self.assertRegex(lines[1], r"^libcurl [0-9.]+ \(Schannel\)$")
                self.assertEqual([line.split(" ")[0] for line in lines[2:]], ["zlib", "RE2", "date", ""])
                for line in lines[2:-1]:
                    self.assertRegex(line, r"^\S+ [0-9][0-9.]*$")
        self.assertEqual(os.listdir(self.workdir), [])
        self.assertEqual(STANDIN["nginx"].requests(mark), [])

    def test_a_name_behind_two_dashes_is_exported(self):
        out = self.export("--", NONASCII)
        self.assertTranscript(out, transcript(ACCOUNTS[NONASCII]))
        self.assertExport(ACCOUNTS[NONASCII])

    def test_non_ascii_account_name_end_to_end(self):
        # Outside the Basic Multilingual Plane a character is two UTF-16
        # units on the command line and in the file names.
        for name in (NONASCII, EMOJI):
            with self.subTest(name=name):
                acct = ACCOUNTS[name]
                workdir = tempfile.mkdtemp(prefix="framvik-wine-", dir=self.workdir)
                out, mark = self.exportlogged(name, cwd=workdir)
                self.assertIn(("http://framvik.example/photos/" + name + "\n").encode(), out)
                self.assertTranscript(out, transcript(acct))
                self.assertRequests(mark, requests(acct))
                # The name went into the query of each request as its UTF-8 bytes.
                self.assertIn(aslogged("username=" + name + "&page=1"), STANDIN["nginx"].requests(mark)[0].url)
                self.assertExport(acct, workdir)

    def test_second_run_skips_the_photos_on_disk(self):
        acct = ACCOUNTS[NONASCII]
        first = self.export(NONASCII)
        out, mark = self.exportlogged(NONASCII)
        self.assertTranscript(out, first)
        self.assertRequests(mark, requests(acct, present={r.id for r in acct.photos}))
        self.assertExport(acct)

    def test_an_update_keeps_its_record_in_a_non_ascii_folder_and_stops_at_its_frontier(self):
        acct = ACCOUNTS[NONASCII]
        record = os.path.join(self.workdir, NONASCII, ".framvik_update")
        written = b"framvik_export update record 1\nfrontier %s\n" % acct.pages[0].records[0].id.encode()
        out, mark = self.exportlogged("-u", NONASCII)
        self.assertTranscript(out, transcript(acct))
        self.assertRequests(mark, requests(acct))
        with open(record, "rb") as f:
            self.assertEqual(f.read(), written)
        self.assertFalse(os.path.exists(record + ".part"))
        # Nothing new: page 1 alone, then the line that says why.
        stopped = transcript(account.Account(NONASCII, acct.pages[:1])).replace(
            b"\n\n\n=== JOB END", b"=== update: page 1 holds the last complete export's newest photo ===\n"
            b"\n\n\n=== JOB END", 1)
        out, mark = self.exportlogged("-u", "-j", "4", NONASCII)
        self.assertTranscript(out, stopped)
        self.assertRequests(mark, [acct.jsonurl(1), acct.xmlurl(1)])
        # A garbage record is told, the whole list walked, a record written anew.
        with open(record, "wb") as f:
            f.write(b"garbage")
        # Standard error is written as the usage errors are: in text mode, CR LF.
        told = ("framvik_export: the update record could not be read (.\\%s\\.framvik_update: not an update "
                "record of this version): the whole list is walked\r\n" % NONASCII).encode()
        out, mark = self.exportlogged("-u", NONASCII, stderr=told)
        self.assertTranscript(out, transcript(acct))
        self.assertRequests(mark, requests(acct, present={r.id for r in acct.photos}))
        with open(record, "rb") as f:
            self.assertEqual(f.read(), written)

    def test_a_lost_transcript_is_told_once_and_the_export_goes_on(self):
        """Standard output a full disk: one line on standard error, the
        export whole, the status 0."""
        acct = ACCOUNTS[NONASCII]
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env.update(HTTP_PROXY=STANDIN["nginx"].proxy, TZ="UTC")
        with open("/dev/full", "wb") as full:
            done = subprocess.run([WINE, EXE, NONASCII], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                  stdout=full, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(done.returncode, 0)
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("framvik_export: the transcript could not be written to standard "
                                            "output: "), lines)
        self.assertExport(acct)

    def test_several_photos_at_once_give_the_same_transcript_and_files(self):
        # A fault between threads shows in some runs only: each round runs
        # both, and the first that fails ends the test, naming its round.
        if JOBS_ROUNDS < 1:
            self.skipTest("FRAMVIK_JOBS_ROUNDS is %d" % JOBS_ROUNDS)
        acct = ACCOUNTS[NONASCII]
        for round in range(1, JOBS_ROUNDS + 1):
            for jobs in ("4", "8"):
                passed = False
                with self.subTest(round=round, jobs=jobs):
                    shutil.rmtree(os.path.join(self.workdir, acct.username), ignore_errors=True)
                    self.assertTranscript(self.export("-j", jobs, NONASCII), transcript(acct))
                    self.assertExport(acct)
                    passed = True
                if not passed:
                    return

    def test_output_to_a_file_is_the_same_bytes(self):
        acct = ACCOUNTS[NONASCII]
        path = os.path.join(tempfile.mkdtemp(prefix="framvik-wine-out-"), "transcript")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
        with open(path, "wb") as f:
            self.export(NONASCII, stdout=f)
        with open(path, "rb") as f:
            self.assertTranscript(f.read(), transcript(acct))
        self.assertExport(acct)

    def test_a_folder_path_past_260_characters(self):
        # Wine takes a current directory of up to 259 characters; the
        # account name makes the rest. Wine itself sets no limit on a path
        # in the wide-character API, so this shows that the long-path form
        # works, not that Windows needs it.
        acct = ACCOUNTS[LONGNAME]
        deep = os.path.join(self.workdir, "d" * 100, "e" * 100)
        os.makedirs(deep)
        self.assertGreater(len("Z:" + os.path.join(deep, acct.username)), 300)
        self.assertTranscript(self.export(acct.username, cwd=deep), transcript(acct))
        self.assertExport(acct, deep)

    def test_gmt_times_whatever_the_machines_zone(self):
        acct = ACCOUNTS["brenmoor"]
        for tz in ("Asia/Tokyo", "America/New_York"):
            with self.subTest(tz=tz):
                self.assertTranscript(self.export("brenmoor", tz=tz), transcript(acct))
                self.assertExport(acct)
                shutil.rmtree(os.path.join(self.workdir, "brenmoor"))


class _Service(http.server.BaseHTTPRequestHandler):
    """The photo service as the proxy on 127.0.0.1 sees it, for one account
    of one photo whose image host sends it on to https."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self, code, body=b"", fields=()):
        self.send_response(code)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        if "/show.json?" in self.path:
            body = server.records if self.path.endswith("&page=1") else b'{"photos":[]}'
            self.answer(200, body)
        elif "/show.xml?" in self.path:
            self.answer(200, b"<photos/>\n", [("Last-Modified", server.lastmodified)])
        elif self.path.startswith("/photos/large/") and server.secure:
            self.answer(200, server.photo, [("Last-Modified", server.lastmodified)])
        elif self.path.startswith("http://%s/photos/large/" % account.IMAGEHOST):
            location = "https://127.0.0.1:%d%s" % (server.tlsport, self.path[len("http://" + account.IMAGEHOST):])
            self.answer(302, b"", [("Location", location)])
        else:
            self.answer(404)


def serve(secure, **facts):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Service)
    httpd.secure = secure
    httpd.__dict__.update(facts)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


class SchannelTest(WineCase):
    """A photo whose image host redirects to https on 127.0.0.1, fetched
    over the system's TLS (Schannel).

    Wine's Schannel takes any certificate when it checks the chain against
    the system's root store, so a refusal cannot be shown here; what is
    shown is that no variable adds to that store."""

    PHOTOID = "0000000042"
    MTIME = 1684312200

    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="framvik-wine-tls-")
        # libcurl matches the host against the DNS names alone when it checks the chain itself.
        key, cls.pem = os.path.join(cls.certs, "key.pem"), os.path.join(cls.certs, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cls.pem,
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1", "-days", "2"],
                       check=True, capture_output=True)
        facts = dict(photo=os.urandom(3000).replace(b"Error", b"Errar"),
                     lastmodified=email.utils.formatdate(cls.MTIME, usegmt=True),
                     records=b'{"photos":[{"id":"%s","short_id":"a1","type":"jpg"}]}' % cls.PHOTOID.encode())
        cls.tls = serve(True, **facts)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.pem, key)
        cls.tls.socket = context.wrap_socket(cls.tls.socket, server_side=True)
        cls.plain = serve(False, tlsport=cls.tls.server_address[1], **facts)
        cls.photo = facts["photo"]

    @classmethod
    def tearDownClass(cls):
        for httpd in (cls.plain, cls.tls):
            httpd.shutdown()
            httpd.server_close()
        shutil.rmtree(cls.certs, ignore_errors=True)

    def exporttls(self, bundle=None):
        proxy = "http://127.0.0.1:%d" % self.plain.server_address[1]
        # The program sees the Linux root as drive Z:.
        extra = {"SSL_CERT_FILE": "Z:" + bundle.replace("/", "\\")} if bundle else {}
        return self.export("tlsbren", proxy=proxy, extra=extra)

    def expected(self, photolines, count):
        out = "=== page 1 START ===\nget json...\n00 http://%s/photos/large/%s.jpg\n%s" % (
            account.IMAGEHOST, self.PHOTOID, photolines)
        if count:
            out += "save xml...\n"
        out += "=== page 1 END gets = %d ===\n" % count
        if count:
            out += "=== page 2 START ===\nget json...\n=== page 2 END gets = 0 ===\n"
        out += "\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % count
        out += "Please check the count of the photos on this page.\nhttp://%s/photos/tlsbren\n" % account.WEBHOST
        return out.encode()

    def assertPhoto(self):
        path = os.path.join(self.workdir, "tlsbren", self.PHOTOID + ".jpg")
        st = os.stat(path)
        self.assertEqual((st.st_mtime, st.st_atime), (self.MTIME, self.MTIME))
        with open(path, "rb") as f:
            self.assertTrue(f.read() == self.photo)

    def test_an_https_redirect_target_is_fetched(self):
        self.assertTranscript(self.exporttls(), self.expected("", 1))
        self.assertPhoto()

    def test_a_bundle_named_by_ssl_cert_file_is_not_read(self):
        # The system's store is the only trust store on Windows: a bundle
        # that holds only another certificate changes nothing (Wine's store
        # takes any certificate, so the fetch goes through).
        other = os.path.join(self.workdir, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other + ".key",
                        "-out", other, "-subj", "/CN=another", "-days", "2"], check=True, capture_output=True)
        self.assertTranscript(self.exporttls(other), self.expected("", 1))
        self.assertPhoto()


class _Table(http.server.BaseHTTPRequestHandler):
    """The photo service as the proxy on 127.0.0.1 sees it, answering each
    URL from the server's table: URL -> (header fields, body), the body as
    bytes or as the path of a file sent as it stands, chunked where the
    fields say "Transfer-Encoding: chunked"; 404 for the rest. The server
    notes each URL asked for."""

    protocol_version = "HTTP/1.1"
    # A prime, so that the chunk ends fall anywhere in the pieces the
    # program reads and the writes it makes.
    CHUNK = 65521

    def log_message(self, *_):
        pass

    def do_GET(self):
        self.server.asked.append(self.path)
        fields, body = self.server.table.get(self.path, ((), None))
        chunked = ("Transfer-Encoding", "chunked") in fields
        self.send_response(404 if body is None else 200)
        for name, value in fields:
            self.send_header(name, value)
        if not chunked:
            length = os.path.getsize(body) if isinstance(body, str) else len(body or b"")
            self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            if chunked:
                self.sendchunked(body)
            elif isinstance(body, str):
                with open(body, "rb") as f:
                    self.connection.sendfile(f)
            elif body:
                self.wfile.write(body)
        except OSError:
            self.close_connection = True  # the program gave up on the body

    def sendchunked(self, path):
        """The file at `path` in chunks, read as they go out."""
        with open(path, "rb") as f:
            while block := f.read(self.CHUNK):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
        self.wfile.write(b"0\r\n\r\n")


def onepage(username, photos):
    """The account `username` whose first list page holds `photos`, pairs
    of id and type, and whose second is empty."""
    records = [account.Record(i, "s" + i, t, None, None) for i, t in photos]
    return account.Account(username, [account.Page(1, records, None, None, None),
                                      account.Page(2, [], None, None, None)])


def pagetable(acct):
    """The list pages of `acct` and their XML copies, as a _Table serves them."""
    table = {}
    for page in acct.pages:
        heads = ['{"id":"%s","short_id":"%s","type":"%s"}' % (r.id, r.short_id, r.type) for r in page.records]
        table[acct.jsonurl(page.number)] = ((), ('{"photos":[\n%s\n]}\n' % ",\n".join(heads)).encode())
        table[acct.xmlurl(page.number)] = ((), b"<photos/>\n")
    return table


def httpdate(year, month, day, hour, minute, second):
    """The Last-Modified text of a UTC time, with its day name, and the time
    in seconds since 1970 that it names."""
    t = calendar.timegm((year, month, day, hour, minute, second))
    name = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[calendar.weekday(year, month, day)]
    text = "%s, %02d %s %04d %02d:%02d:%02d GMT" % (name, day, calendar.month_abbr[month], year, hour, minute, second)
    return text, t


def sha256of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 22):
            digest.update(block)
    return digest.hexdigest()


class LimitsTest(WineCase):
    """What a 32-bit program may get wrong where a 64-bit one does not:
    sizes past 32 bits, long lists, times past 2038 or before 1970."""

    @classmethod
    def setUpClass(cls):
        cls.service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Table)
        cls.service.table, cls.service.asked = {}, []
        threading.Thread(target=cls.service.serve_forever, daemon=True).start()
        cls.proxy = "http://127.0.0.1:%d" % cls.service.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.service.shutdown()
        cls.service.server_close()

    def serve(self, acct, photos):
        """Serves the pages of `acct` and its photos, id -> (fields, body)."""
        table = pagetable(acct)
        for r in acct.photos:
            table[r.url] = photos[r.id]
        self.service.table, self.service.asked = table, []

    def exportserved(self, acct, present=()):
        """Runs the program over `acct`; checks its transcript and what it
        asked for."""
        self.assertTranscript(self.export(acct.username, proxy=self.proxy), transcript(acct))
        self.assertEqual(self.service.asked, requests(acct, present))

    def assertStoredWhole(self, size, marks, fields=()):
        """Serves one photo of `size` bytes from a sparse file, random blocks
        at the offsets `marks` and holes of zeros between them, with the
        header `fields`; checks that it is stored byte for byte."""
        served = os.path.join(tempfile.mkdtemp(prefix="framvik-wine-big-"), "big.jpg")
        self.addCleanup(shutil.rmtree, os.path.dirname(served), ignore_errors=True)
        with open(served, "wb") as f:
            f.truncate(size)
            for at in marks:
                f.seek(at)
                f.write(account.withouterror(os.urandom(4096)))
        acct = onepage("storbild", [("0000000007", "jpg")])
        self.serve(acct, {"0000000007": (fields, served)})
        self.exportserved(acct)
        stored = os.path.join(self.workdir, "storbild", "0000000007.jpg")
        self.assertEqual(os.path.getsize(stored), size)
        self.assertEqual(sha256of(stored), sha256of(served))

    def test_a_photo_past_4_gib_is_stored_byte_for_byte(self):
        # Past 2^32 by an odd amount, so that a length cut to 32 bits shows;
        # random blocks at the ends and at the 2 GiB and 4 GiB marks.
        size = 2**32 + 2**20 + 7
        self.assertStoredWhole(size, (0, 2**31 - 4096, 2**32 - 4096, size - 4096))

    def test_a_chunked_photo_of_1_gib_is_stored_byte_for_byte(self):
        # No length announced: the size is known only at the last chunk, so
        # a program that holds the body whole grows it as it comes and runs
        # out of memory on the way (the 32-bit one did at 0.5 to 0.7 GiB).
        size = 2**30
        self.assertStoredWhole(size, (0, 2**29, size - 4096), fields=(("Transfer-Encoding", "chunked"),))

    def test_a_list_page_of_50000_records(self):
        # Every photo but three stands in the folder already: those count
        # without a request.
        photos = [("%010d" % (4000000 + n), "jpg") for n in range(50000)]
        fetched = {photos[0][0], photos[24999][0], photos[-1][0]}
        acct = onepage("femtiotusen", photos)
        folder = os.path.join(self.workdir, acct.username)
        os.mkdir(folder)
        for photoid, type_ in photos:
            if photoid not in fetched:
                open(os.path.join(folder, "%s.%s" % (photoid, type_)), "wb").close()
        bodies = {i: ((), account.withouterror(os.urandom(1000))) for i in fetched}
        self.serve(acct, dict.fromkeys((i for i, _ in photos), ((), b"")) | bodies)
        self.exportserved(acct, present={i for i, _ in photos} - fetched)
        self.assertEqual(len(os.listdir(folder)), 50001)
        for photoid in fetched:
            with open(os.path.join(folder, photoid + ".jpg"), "rb") as f:
                self.assertTrue(f.read() == bodies[photoid][1], photoid)

    def test_times_past_2038_and_before_1970(self):
        times = [httpdate(*when) for when in (
            (2038, 1, 19, 3, 14, 8),    # 2^31 s, past a signed 32-bit count
            (2106, 2, 7, 6, 28, 16),    # 2^32 s, past an unsigned one
            (2400, 2, 29, 12, 0, 0),
            (1969, 12, 31, 23, 59, 59),  # -1 s, the error value of time()
            (1969, 7, 20, 20, 17, 40),
            (1901, 12, 13, 20, 45, 52),  # -2^31 s, the first second Linux keeps here
        )]
        photos = [("%010d" % n, "png") for n in range(1, len(times) + 1)]
        acct = onepage("tidsresa", photos)
        self.serve(acct, {i: ((("Last-Modified", text),), b"photo %s" % i.encode()) for (i, _), (text, _) in
                          zip(photos, times)})
        self.exportserved(acct)
        for (photoid, _), (text, t) in zip(photos, times):
            st = os.stat(os.path.join(self.workdir, acct.username, photoid + ".png"))
            self.assertEqual((st.st_mtime_ns, st.st_atime_ns), (t * 10**9, t * 10**9), text)


class _Trickle(_Table):
    """The table's URLs; every other URL a body of 400 KiB sent at 50 KiB a
    second, so that an export is still fetching when it is interrupted.
    The server notes in `times` each URL asked for with the moment it was
    asked."""

    def do_GET(self):
        self.server.times.append((time.monotonic(), self.path))
        if self.path in self.server.table:
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Length", str(400 << 10))
        self.end_headers()
        try:
            for _ in range(400):
                self.wfile.write(b"x" * 1024)
                time.sleep(0.02)
        except OSError:
            pass


# The line an interrupted run leaves in its console window, and the status
# it ends with: STATUS_CONTROL_C_EXIT, as the system's own handler ends a
# process, of which Linux keeps the low byte.
INTERRUPTED = "framvik_export: interrupted; the export is not complete: rerun the same command"
CONTROL_C_EXIT = 0xC000013A & 0xFF
# How long a sync lasts under the shim in the runs on a slow disk, in ms.
SLOWSYNC = 1000


def screen(shown):
    """The text of a console as Wine draws it on a pseudo-terminal."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|[\r\n]", b"", bytes(shown)).decode("utf-8", "replace")


class _ConsoleCase(WineCase):
    """Runs the program in a console that a pseudo-terminal gives Wine,
    against a _Trickle service, until it is interrupted."""

    def setUp(self):
        super().setUp()
        if JOBS_ROUNDS < 1 or os.environ.get("FRAMVIK_WINE_QEMU") == "1":
            self.skipTest("no run with several threads here (FRAMVIK_JOBS_ROUNDS is %d, or under qemu-i386)"
                          % JOBS_ROUNDS)
        service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Trickle)
        service.table, service.asked, service.times = {}, [], []
        threading.Thread(target=service.serve_forever, daemon=True).start()
        self.addCleanup(service.server_close)
        self.addCleanup(service.shutdown)
        self.service, self.proxy = service, "http://127.0.0.1:%d" % service.server_address[1]

    def start(self, acct, jobs, extra=None, stdout=None):
        """Starts the program over `acct` in a console that a pseudo-terminal
        gives Wine (standard output there too unless `stdout` is given);
        what the console shows gathers in self.shown."""
        env = dict(os.environ, HTTP_PROXY=self.proxy, TZ="UTC", **(extra or {}))
        master, slave = pty.openpty()
        program = subprocess.Popen([WINE, EXE, "-j", str(jobs), acct.username], cwd=self.workdir, env=env,
                                   stdin=slave, stdout=slave if stdout is None else stdout, stderr=slave)
        os.close(slave)
        self.shown = bytearray()
        reader = threading.Thread(target=self.readall, args=(master, self.shown), daemon=True)
        reader.start()

        def stop():
            if program.poll() is None:
                program.kill()
                program.wait()
            reader.join(timeout=10)
            os.close(master)
        self.addCleanup(stop)
        self.reader = reader
        return program

    def ended(self, program):
        """The program's status once it ends, having checked that the line
        is the last text of its console."""
        status = program.wait(timeout=60)
        self.reader.join(timeout=10)
        text = screen(self.shown)
        self.assertTrue(text.endswith(INTERRUPTED), text[-300:])
        return status

    def waitfor(self, program, done, what):
        """Waits, while the program runs, until `done()`."""
        for _ in range(600):
            if done():
                return
            self.assertIsNone(program.poll(), "the program ended before " + what)
            time.sleep(0.05)
        self.fail("no " + what + " in 30 s")

    def snapshotinterrupted(self, jobs, interrupt, extra=None):
        """Interrupts, by `interrupt(username)`, a run whose page 1 snapshot
        is still arriving, an earlier copy set aside for it; checks that the
        earlier copy took its name back. The photos are all there, so that
        the snapshot follows at once; at -j 4 it is asked for ahead, before
        the earlier copy is set aside."""
        acct = onepage("snapshot", [("%010d" % n, "jpg") for n in range(1, 4)])
        folder = os.path.join(self.workdir, acct.username)
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        for r in acct.photos:
            open(os.path.join(folder, r.filename), "wb").close()
        with open(os.path.join(folder, "1.xml"), "wb") as f:
            f.write(b"<earlier/>\n")
        table = pagetable(acct)
        xmlurl = acct.xmlurl(1)
        del table[xmlurl]  # trickled
        self.service.table, self.service.times = table, []
        program = self.start(acct, jobs, extra=extra)
        self.waitfor(program, lambda: any(url == xmlurl for _, url in self.service.times), "snapshot")
        time.sleep(1)  # the earlier copy set aside, the fresh one arriving
        interrupt(acct.username)
        self.assertEqual(self.ended(program), CONTROL_C_EXIT)
        self.assertNotIn("1.xml.old", os.listdir(folder))
        with open(os.path.join(folder, "1.xml"), "rb") as f:
            self.assertEqual(f.read(), b"<earlier/>\n")

    @staticmethod
    def interrupt(username):
        """SIGINT to the Windows program's own Linux process: wine64 may run
        it itself (x86-64) or start it beside itself (i686)."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words[0].endswith(b"framvik_export.exe") and username.encode() in words:
                os.kill(int(pid), signal.SIGINT)

    @staticmethod
    def readall(fd, into):
        while True:
            try:
                got = os.read(fd, 4096)
            except OSError:
                return
            if not got:
                return
            into.extend(got)


class InterruptTest(_ConsoleCase):
    """Ctrl+C in a console window while photos are fetched at once (Wine
    turns SIGINT into the console's Ctrl+C event): the line is the last
    text, the keeps under way end, nothing starts after the interrupt, a
    copy set aside comes back, a second Ctrl+C ends the run at once, and a
    write that is stuck holds the end only a moment. Each run ends with
    the system's status."""

    @classmethod
    def setUpClass(cls):
        cls.shims = tempfile.mkdtemp(prefix="framvik-wine-shim-")
        # The shim of the end-to-end tests, preloaded into Wine's own
        # process, where the program's flushes become fsync calls: one
        # build for each word size, found through ld.so's $LIB.
        source = os.path.join(HERE, "..", "e2e", "syncshim.cpp")
        cls.shimbuilt = True
        for libdir, flags in (("lib/x86_64-linux-gnu", []), ("lib/i386-linux-gnu", ["-m32"])):
            out = os.path.join(cls.shims, libdir)
            os.makedirs(out)
            built = subprocess.run(["g++", *flags, "-O1", "-shared", "-fPIC", "-o", os.path.join(out, "syncshim.so"),
                                    source, "-ldl"], capture_output=True)
            cls.shimbuilt = cls.shimbuilt and built.returncode == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shims, ignore_errors=True)

    def test_the_interrupt_line_is_the_last_text_and_the_status_the_systems(self):
        acct = onepage("avbruten", [("%010d" % n, "jpg") for n in range(1, 9)])
        self.service.table = pagetable(acct)
        program = self.start(acct, 4)
        self.waitfor(program, lambda: b"00 http://" in self.shown, "record line")
        time.sleep(1.5)  # the first photos well under way, their progress line redrawn
        self.interrupt(acct.username)
        self.assertEqual(self.ended(program), CONTROL_C_EXIT)
        folder = os.path.join(self.workdir, acct.username)
        self.assertEqual(sorted(os.listdir(folder)), ["%010d.jpg.part" % n for n in range(1, 5)])

    def test_a_copy_set_aside_for_a_snapshot_takes_its_name_back(self):
        for jobs in (1, 4):
            with self.subTest(jobs=jobs):
                self.snapshotinterrupted(jobs, self.interrupt)

    def test_the_keeps_under_way_end_and_nothing_starts_after_the_interrupt(self):
        # (jobs, a second Ctrl+C half a second after the first): each sync
        # takes SLOWSYNC ms, three times that with a second Ctrl+C, and the
        # first Ctrl+C comes as the first photo's keep syncs it. The keeps
        # under way end with their photos under their names; no request
        # starts after the interrupt, though the photos before the page's
        # end would be asked for once those keeps end. A second Ctrl+C ends
        # the run at once, before any of them is named.
        if not self.shimbuilt:
            self.skipTest("the sync shim could not be built for both word sizes (g++-multilib)")
        photos = [("%010d" % n, "jpg") for n in range(1, 9)]
        acct = onepage("pagande", photos)
        bodies = {i: account.withouterror(os.urandom(2000)) for i, _ in photos}
        for jobs, twice in ((1, False), (4, False), (1, True)):
            with self.subTest(jobs=jobs, twice=twice):
                folder = os.path.join(self.workdir, acct.username)
                shutil.rmtree(folder, ignore_errors=True)
                table = pagetable(acct)
                for r in acct.photos:
                    table[r.url] = ((), bodies[r.id])
                self.service.table, self.service.times = table, []
                log = os.path.join(self.workdir, "sync.log")
                open(log, "wb").close()
                extra = {"LD_PRELOAD": os.path.join(self.shims, "$LIB", "syncshim.so"), "FRAMVIK_SYNCLOG": log,
                         "FRAMVIK_SLOWSYNC": str(SLOWSYNC * (3 if twice else 1))}
                program = self.start(acct, jobs, extra=extra)

                def keeping():
                    with open(log) as f:
                        return any(line.startswith("fsync ") and line.rstrip().endswith(".jpg.part") for line in f)
                self.waitfor(program, keeping, "keep")
                self.interrupt(acct.username)
                interrupted = time.monotonic()
                if twice:
                    time.sleep(0.5)
                    self.interrupt(acct.username)
                self.assertEqual(self.ended(program), CONTROL_C_EXIT)
                late = [url for when, url in self.service.times if when > interrupted + 0.5]
                self.assertEqual(late, [], "asked for after the interrupt")
                asked = {url for _, url in self.service.times}
                named = {name for name in os.listdir(folder) if not name.endswith(".part")}
                expected = set() if twice else {r.filename for r in acct.photos if r.url in asked}
                self.assertEqual(named, expected)
                for name in named:
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertTrue(f.read() == bodies[name.split(".")[0]], name)

    def test_a_write_that_is_stuck_holds_the_end_only_a_moment(self):
        # Standard output a pipe that is never read: once it is full, the
        # transcript's write holds the console until the process ends.
        acct = onepage("fastnad", [("%010d" % n, "mp4") for n in range(1, 5001)])
        self.service.table = pagetable(acct)
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        program = self.start(acct, 1, stdout=writing)
        os.close(writing)

        def waiting():
            return struct.unpack("i", fcntl.ioctl(reading, termios.FIONREAD, b"\0\0\0\0"))[0]
        # The pipe holds less than its size when writes end mid-page: full
        # is half of it taken and no more for a second.
        held = [0]

        def full():
            before, held[0] = held[0], waiting()
            time.sleep(0.95)
            return held[0] >= 32768 and held[0] == before
        self.waitfor(program, full, "full pipe")
        self.interrupt(acct.username)
        self.assertEqual(self.ended(program), CONTROL_C_EXIT)
        os.set_blocking(reading, False)
        out = b""
        while True:
            try:
                piece = os.read(reading, 1 << 16)
            except BlockingIOError:
                break
            if not piece:
                break
            out += piece
        self.assertTrue(transcript(acct).startswith(out), out[-200:])


class SessionEndTest(_ConsoleCase):
    """Logoff and shutdown end the run as Ctrl+C does. The program hears
    them through a hidden window, as a program that loads user32 is not
    told through its console handler; a window needs a desktop, here an X
    server of the test's own (Xvfb) and a prefix of its own whose desktop
    uses it. `wineboot --end-session` ends the session as Windows does,
    with WM_QUERYENDSESSION and WM_ENDSESSION to every window."""

    @classmethod
    def setUpClass(cls):
        cls.xserver = None
        if not shutil.which("Xvfb"):
            return
        ready, told = os.pipe()
        cls.xserver = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-nolisten", "tcp"], pass_fds=(told,),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(told)
        with os.fdopen(ready) as f:
            display = f.readline().strip()
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")) + "-desktop"
        cls.desktop = {"DISPLAY": ":" + display, "WINEPREFIX": prefix}
        cls.wine("wineboot", "--init")

    @classmethod
    def tearDownClass(cls):
        if cls.xserver:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, **cls.desktop), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            cls.xserver.terminate()
            cls.xserver.wait()

    @classmethod
    def wine(cls, *words):
        """A Wine program on the test's own desktop, its output dropped (the
        prefix's services it starts would hold a pipe open)."""
        subprocess.run([WINE, *words], env=dict(os.environ, **cls.desktop), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)

    def test_the_session_ending_puts_a_copy_set_aside_back_and_ends_the_run(self):
        if not self.xserver:
            self.skipTest("no Xvfb (package xvfb): no desktop for the window that hears the session end")
        self.snapshotinterrupted(1, lambda _: self.wine("wineboot", "--end-session"), extra=self.desktop)


def main():
    global EXE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "..", "build-win", "x86_64", "framvik_export.exe"))
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    if not os.path.exists(EXE):
        sys.exit("no framvik_export.exe at %s (scripts/windows-build makes it)" % EXE)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
