"""Bad account names on the command line, run through the built tool.

Each name is given to a fresh run in a sandbox; a stand-in proxy on
127.0.0.1 answers every request: page 1 lists one photo, page 2 none. For
each name the run must end normally with the exact transcript, send the name
in the query byte for byte (blanks and controls escaped), and leave files
only in the directory that the name names, nowhere else in the sandbox.
The options (--help, --version, and -- before a name) and the open errors
of an export folder that could not be made are tried here too.

    badnames.py --binary PATH --version V [--wrapper "valgrind --error-exitcode=99 ..."]

The wrapper, when given, runs the tool (for memory checkers); a run whose
exit status is not 0 fails.
"""

import argparse
import http.server
import os
import pty
import re
import shlex
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

PHOTO = b"photo-1"
PHOTOURL = "http://img.framvik.example/photos/large/1.jpg"
LISTED = b'{"photos":[{"id":"1","short_id":"a","type":"jpg"}]}'
NAME_MAX = os.pathconf("/", "PC_NAME_MAX")
# The manual page of this tree, as a shell word.
SOURCEPAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "doc", "framvik_export.1"))

ARGS = None

def readonly_mount(holding=""):
    """A wrapper that runs a command in its own mount namespace, in DIR made a
    read-only file system holding the folder `holding` (none when ""), or
    None where no such namespace is permitted."""
    made = 'mount -t tmpfs tmpfs "$0" && mkdir "$0/%s" && mount -o remount,ro "$0"' % holding
    mount = made if holding else 'mount -t tmpfs -o ro tmpfs "$0"'
    wrapper = ["unshare", "-rm", "sh", "-c", mount + ' && cd "$0" && exec "$@"']
    try:
        with tempfile.TemporaryDirectory() as tmp:
            probe = subprocess.run(wrapper + [tmp, "sh", "-c", "! touch x"], capture_output=True, timeout=30)
        return wrapper if probe.returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        return None


READONLY_MOUNT = READONLY_HOLDING = None


class StandIn(http.server.BaseHTTPRequestHandler):
    """The service behind the proxy: one photo on page 1, then nothing."""

    protocol_version = "HTTP/1.1"
    requests = []

    def do_GET(self):
        line = self.raw_requestline.rstrip(b"\r\n")
        StandIn.requests.append(line)
        target = line.split(b" ")[1]
        if target.startswith(b"http://api.framvik.example/2/users/show.json?"):
            body = LISTED if target.endswith(b"&page=1") else b'{"photos":[]}'
        elif target.startswith(b"http://api.framvik.example/2/users/show.xml?"):
            body = b"<page/>"
        elif target == PHOTOURL.encode():
            body = PHOTO
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def sent(name):
    """The name as the query carries it: controls, the blank and DEL escaped."""
    return b"".join(b"%%%02X" % c if c <= 0x20 or c == 0x7F else bytes([c]) for c in name)


def transcript(name, got, lines):
    """The whole transcript of a run whose page 1 printed `lines`."""
    pages = b"=== page 1 START ===\nget json...\n" + lines
    pages += b"=== page 1 END gets = %d ===\n" % got
    if got:
        pages += b"=== page 2 START ===\nget json...\n=== page 2 END gets = 0 ===\n"
    return (pages + b"\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % got
            + b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/" + name + b"\n")


# Page 1's lines when the photo and the snapshot are stored.
STORED = b"00 " + PHOTOURL.encode() + b"\nsave xml...\n"


def failedword(advice):
    """The word on standard error below the closing block of a run whose one
    photo failed, with the line of `advice`."""
    return (b"framvik_export: the export is not complete: 0 photos, 0 fetched now, 1 failed\n"
            b"framvik_export: " + advice + b"\n")


LATER = b"run the same command again later to fetch what failed"


def ignoredword(told):
    """The line on standard error of words given after the name."""
    return b"framvik_export: the words after the account name are ignored" + told + b"\n"


class BadNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def start_tool(self, sandbox, *words, wrapper=(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **more):
        """The finished run of the tool in the sandbox's folder work."""
        work = os.path.join(sandbox, b"work")
        os.makedirs(work, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = "http://127.0.0.1:%d" % self.server.server_address[1]
        StandIn.requests = []
        command = list(wrapper) + shlex.split(ARGS.wrapper) + [ARGS.binary] + list(words)
        return subprocess.run(command, cwd=work, env=env, stdout=stdout, stderr=stderr, timeout=300, **more)

    def run_tool(self, sandbox, *words, wrapper=(), error=b""):
        """The transcript of a run, checked to have written `error` to the
        standard error that is no terminal (nothing, for a complete export)."""
        run = self.start_tool(sandbox, *words, wrapper=wrapper)
        self.assertEqual(run.returncode, 0)
        if not ARGS.wrapper:  # a memory checker reports there
            self.assertEqual(run.stderr, error, "standard error is not a terminal")
        return run.stdout

    @staticmethod
    def files(sandbox):
        """Every file under the sandbox, relative to it."""
        found = set()
        for top, _, names in os.walk(sandbox):
            found.update(os.path.relpath(os.path.join(top, n), sandbox) for n in names)
        return found

    def check(self, name, lines, got, expectedfiles, words=None, error=b""):
        with tempfile.TemporaryDirectory() as tmp:
            sandbox = os.fsencode(tmp)
            out = self.run_tool(sandbox, *(words or (name,)), error=error)
            self.assertEqual(out, transcript(name, got, lines))
            self.assertEqual(StandIn.requests[0],
                             b"GET http://api.framvik.example/2/users/show.json?username=" + sent(name)
                             + b"&page=1 HTTP/1.1")
            self.assertEqual(self.files(sandbox), expectedfiles)
            for f in expectedfiles:
                if f.endswith(b".jpg"):
                    with open(os.path.join(sandbox, f), "rb") as photo:
                        self.assertEqual(photo.read(), PHOTO)

    def test_names_are_taken_unchanged(self):
        cases = [
            # (name, the directory it names, relative to the sandbox)
            (b"", b"work"),
            (b"%d%s%n", b"work/%d%s%n"),
            (b"%s" * 40, b"work/" + b"%s" * 40),
            (b"a b", b"work/a b"),
            (b" ", b"work/ "),
            (b"  lead and trail  ", b"work/  lead and trail  "),
            (b"../x", b"x"),
            (b"x/y", b"work/x/y"),
            (b"-", b"work/-"),
            ("brenmöör".encode(), "work/brenmöör".encode()),
            ("日本語の名前".encode(), "work/日本語の名前".encode()),
            (b"\xff\xfe not UTF-8", b"work/\xff\xfe not UTF-8"),
            (b"b" * NAME_MAX, b"work/" + b"b" * NAME_MAX),
        ]
        for name, directory in cases:
            with self.subTest(name=name):
                self.check(name, STORED, 1, {directory + b"/1.jpg", directory + b"/1.xml"})
            # Its update record lies in the same folder, and nowhere else.
            with self.subTest(name=name, update=True):
                self.check(name, STORED, 1, {directory + b"/1.jpg", directory + b"/1.xml",
                                             directory + b"/.framvik_update"}, words=(b"-u", b"--", name))

    def test_a_name_over_the_name_limit_is_a_write_error(self):
        name = b"a" * (NAME_MAX + 1)
        lines = b"00 " + PHOTOURL.encode() + b"\nopen ./" + name + b"/1.jpg: the folder ./" + name
        lines += b"/ could not be made: File name too long\n"
        self.check(name, lines, 0, set(), error=failedword(LATER))
        self.check(name, lines, 0, set(), words=(b"-u", name), error=failedword(LATER))

    def test_a_folder_that_cannot_be_written_is_named_with_its_cause_and_told_at_the_end(self):
        # (what keeps the photo out of the folder brenmoor, the photo's line
        # after its URL); the closing word then says to run where one may write.
        made = b"open ./brenmoor/1.jpg: the folder ./brenmoor/ could not be made: "
        cases = [
            ("a plain file", made + b"Not a directory"),
            ("a read-only file system", made + b"Read-only file system"),
            ("a read-only file system holding the folder", b"open ./brenmoor/1.jpg: Read-only file system"),
            ("no permission", made + b"Permission denied"),
        ]
        advice = b"the folder ./brenmoor/ cannot be written: run the same command where you may write"
        for what, line in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                os.chmod(tmp, 0o755)  # for a run as another user
                sandbox = os.fsencode(tmp)
                work = os.path.join(sandbox, b"work")
                os.makedirs(work)
                wrapper = []
                if what == "a plain file":
                    with open(os.path.join(work, b"brenmoor"), "wb") as f:
                        f.write(b"in the way")
                elif what == "no permission":
                    os.chmod(work, 0o555)
                    if os.geteuid() == 0:  # no permission bits keep root out
                        wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                else:
                    mount = READONLY_MOUNT if what == "a read-only file system" else READONLY_HOLDING
                    if not mount:
                        self.skipTest("no mount namespace to be had for a read-only file system")
                    wrapper = mount + [work]
                lines = b"00 " + PHOTOURL.encode() + b"\n" + line + b"\n"
                # With --update too, and no word of a record that cannot be: nothing stands there.
                for words in ((b"brenmoor",), (b"-u", b"brenmoor")):
                    out = self.run_tool(sandbox, *words, wrapper=wrapper, error=failedword(advice))
                    self.assertEqual(out, transcript(b"brenmoor", 0, lines))

    def test_a_finished_export_on_a_read_only_file_system_asks_for_no_snapshot(self):
        # Its photo is present and its old snapshot cannot be set aside: one
        # at a time finds the snapshot standing and asks for nothing, and
        # neither does a run that asks ahead.
        if not READONLY_MOUNT:
            self.skipTest("no mount namespace to be had for a read-only file system")
        fill = ('mount -t tmpfs tmpfs "$0" && mkdir "$0/brenmoor" && printf photo-1 > "$0/brenmoor/1.jpg" && '
                'printf old > "$0/brenmoor/1.xml" && mount -o remount,ro "$0" && cd "$0" && exec "$@"')
        for jobs in ([], ["-j", "4"]):
            with self.subTest(jobs=jobs), tempfile.TemporaryDirectory() as tmp:
                sandbox = os.fsencode(tmp)
                work = os.path.join(sandbox, b"work")
                os.makedirs(work)
                out = self.run_tool(sandbox, *jobs, b"brenmoor", wrapper=["unshare", "-rm", "sh", "-c", fill, work])
                self.assertEqual(out, transcript(b"brenmoor", 1, STORED))
                asked = [r.split(b" ")[1] for r in StandIn.requests]
                self.assertEqual([u for u in asked if b"/show.xml?" in u or b"/photos/" in u], [])

    def test_a_line_feed_in_the_name_keeps_the_snapshot_out(self):
        # The file name of the XML page stops at the name's line feed, so
        # the snapshot would go into a directory that is not there.
        name = b"a\nb"
        xmlname = b"show.xml?username=a\nb&page=1&dammy=/1.xml"
        lines = STORED + b"open ./a\nb/" + xmlname + b": No such file or directory\n"
        self.check(name, lines, 1, {b"work/a\nb/1.jpg"})

    def test_a_link_in_the_export_folder_is_never_written_through(self):
        # Links under the temporary names of the photo and of the snapshot,
        # to a file outside the folder and to a place that does not exist.
        with tempfile.TemporaryDirectory() as tmp:
            sandbox = os.fsencode(tmp)
            folder = os.path.join(sandbox, b"work", b"brenmoor")
            os.makedirs(folder)
            precious = os.path.join(sandbox, b"precious.txt")
            with open(precious, "wb") as f:
                f.write(b"outside the folder")
            os.symlink(precious, os.path.join(folder, b"1.jpg.part"))
            os.symlink(os.path.join(sandbox, b"nowhere"), os.path.join(folder, b"1.xml.part"))
            out = self.run_tool(sandbox, b"brenmoor")
            self.assertEqual(out, transcript(b"brenmoor", 1, STORED))
            with open(precious, "rb") as f:
                self.assertEqual(f.read(), b"outside the folder")
            self.assertEqual(self.files(sandbox), {b"precious.txt", b"work/brenmoor/1.jpg", b"work/brenmoor/1.xml"})
            for name in (b"1.jpg", b"1.xml"):
                self.assertFalse(os.path.islink(os.path.join(folder, name)), name)
            with open(os.path.join(folder, b"1.jpg"), "rb") as f:
                self.assertEqual(f.read(), PHOTO)

    def test_a_standard_error_whose_reader_has_gone_changes_no_exit_status(self):
        # An export that is not complete says so on standard error; a pipe
        # there whose reader has gone takes the word and ends nothing, with
        # SIGPIPE at its default as a shell leaves it.
        name = b"a" * (NAME_MAX + 1)
        with tempfile.TemporaryDirectory() as tmp:
            reader, writer = os.pipe()
            os.close(reader)
            try:
                run = self.start_tool(os.fsencode(tmp), name, stderr=writer)
            finally:
                os.close(writer)
            self.assertEqual(run.returncode, 0)
            self.assertIn(b"\n=== JOB END ===\ntotal get photos = 0\n", run.stdout)

    def test_a_lost_transcript_is_told_once_and_the_export_goes_on(self):
        # Standard output that takes nothing: a full disk, and a pipe whose
        # reader is gone while SIGPIPE is ignored (this script ignores it,
        # and the tool is left to inherit that).
        cases = [
            # (what standard output is, the words, the cause told)
            ("a full disk", (b"brenmoor",), b"No space left on device"),
            ("a full disk", (b"-j", b"4", b"brenmoor"), b"No space left on device"),
            ("a closed pipe", (b"brenmoor",), b"Broken pipe"),
            ("a closed pipe", (b"-j", b"4", b"brenmoor"), b"Broken pipe"),
        ]
        told = b"framvik_export: the transcript could not be written to standard output: "
        for what, words, cause in cases:
            with self.subTest(what=what, words=words), tempfile.TemporaryDirectory() as tmp:
                sandbox = os.fsencode(tmp)
                if what == "a full disk":
                    out = os.open("/dev/full", os.O_WRONLY)
                else:
                    reader, out = os.pipe()
                    os.close(reader)
                try:
                    run = self.start_tool(sandbox, *words, stdout=out, restore_signals=False)
                finally:
                    os.close(out)
                self.assertEqual(run.returncode, 0)
                if ARGS.wrapper:  # a memory checker reports there too
                    self.assertEqual(run.stderr.count(told), 1, run.stderr)
                else:
                    self.assertEqual(run.stderr, told + cause + b"\n")
                self.assertEqual(len(StandIn.requests), 4, "both pages, the photo and the snapshot")
                self.assertEqual(self.files(sandbox), {b"work/brenmoor/1.jpg", b"work/brenmoor/1.xml"})
                with open(os.path.join(sandbox, b"work", b"brenmoor", b"1.jpg"), "rb") as photo:
                    self.assertEqual(photo.read(), PHOTO)

    def runs_alone(self, *words):
        """What the tool prints for `words`, checked to have sent no request and made nothing."""
        with tempfile.TemporaryDirectory() as tmp:
            sandbox = os.fsencode(tmp)
            out = self.run_tool(sandbox, *words)
            self.assertEqual(StandIn.requests, [])
            self.assertEqual(os.listdir(os.path.join(sandbox, b"work")), [])
            return out

    def test_no_name_prints_the_usage_and_does_nothing(self):
        for words in [(), (b"--",)]:
            with self.subTest(words=words):
                out = self.runs_alone(*words)
                self.assertEqual(out, b"[ERROR] command line error\n        example: framvik_export.exe brenmoor\n")
                self.assertEqual(len(out), 72)

    def test_help_says_how_to_run_it_and_does_nothing_else(self):
        for words in [(b"--help",), (b"-h",), (b"--help", b"brenmoor"), (b"-h", b"--version")]:
            with self.subTest(words=words):
                out = self.runs_alone(*words)
                self.assertTrue(out.startswith(b"Usage: framvik_export [-u] [-j N] NAME\n"), out)
                for named in (b"--help", b"-h", b"--version", b"-V", b"--jobs", b"-j", b"--update", b"-u",
                              b"HTTP_PROXY", b"NO_PROXY"):
                    self.assertIn(named, out)
                # A build from source names its tree's page, there before any install.
                self.assertTrue(out.endswith(b"\nThe manual: man " + os.fsencode(shlex.quote(SOURCEPAGE)) + b"\n"), out)
                self.assertTrue(os.path.isfile(SOURCEPAGE))
                self.assertNotIn(b"\r", out)

    def test_version_names_the_tool_and_its_libraries(self):
        for words in [(b"--version",), (b"-V",), (b"-V", b"brenmoor")]:
            with self.subTest(words=words):
                lines = self.runs_alone(*words).decode().split("\n")
                self.assertEqual(lines[0], "framvik_export " + ARGS.version)
                self.assertEqual([line.split(" ")[0] for line in lines[1:]], ["libcurl", "zlib", "RE2", "date", ""])
                for line in lines[1:-1]:
                    self.assertRegex(line, r"^\S+ [0-9][0-9.]*( \(\S+\))?$")
                self.assertIn("zlib " + zlib.ZLIB_RUNTIME_VERSION, lines)
                self.assertRegex(lines[1], r"\((OpenSSL|Schannel)")

    def test_a_name_behind_two_dashes_is_exported(self):
        for name in (b"--help", b"-h", b"--version", b"-V", b"--", b"-x", b"--bogus", b"-j"):
            with self.subTest(name=name):
                self.check(name, STORED, 1, {b"work/" + name + b"/1.jpg", b"work/" + name + b"/1.xml"},
                           words=(b"--", name))

    def test_first_words_that_are_no_option_are_usage_errors(self):
        def unknown(word):
            return (b"framvik_export: unknown option '%s' (framvik_export -- %s exports the account %s)\n"
                    b"Try 'framvik_export --help' for more.\n" % (word, word, word))

        def jobs(option, value=None):
            tail = b"" if value is None else b", not '%s'" % value
            return b"framvik_export: %s takes a number from 1 to 8%s\n" % (option, tail)

        cases = [
            # (the words, standard error)
            ((b"--bogus",), unknown(b"--bogus")),
            ((b"-v",), unknown(b"-v")),
            ((b"--version=1",), unknown(b"--version=1")),
            ((b"-x", b"brenmoor"), unknown(b"-x")),
            ((b"---help",), unknown(b"---help")),
            ((b"--help=1",), unknown(b"--help=1")),
            ((b"-j", b"2", b"--bogus"), unknown(b"--bogus")),
            ((b"-j", b"0", b"brenmoor"), jobs(b"-j", b"0")),
            ((b"-j", b"9", b"brenmoor"), jobs(b"-j", b"9")),
            ((b"-j", b"x", b"brenmoor"), jobs(b"-j", b"x")),
            ((b"--jobs=9", b"brenmoor"), jobs(b"--jobs", b"9")),
            ((b"--jobs",), jobs(b"--jobs")),
            ((b"--update=1", b"brenmoor"), unknown(b"--update=1")),
            ((b"-uj4", b"brenmoor"), unknown(b"-uj4")),
            ((b"/",), b"framvik_export: the account name '/' is only folder separators\n"),
            ((b"--", b"//"), b"framvik_export: the account name '//' is only folder separators\n"),
        ]
        for words, error in cases:
            with self.subTest(words=words), tempfile.TemporaryDirectory() as tmp:
                sandbox = os.fsencode(tmp)
                run = self.start_tool(sandbox, *words)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, b"")
                if not ARGS.wrapper:  # a memory checker reports there
                    self.assertEqual(run.stderr, error)
                self.assertEqual(StandIn.requests, [])
                self.assertEqual(os.listdir(os.path.join(sandbox, b"work")), [])

    def test_an_unknown_option_shows_on_a_terminal_without_driving_it(self):
        main, secondary = pty.openpty()
        try:
            with tempfile.TemporaryDirectory() as tmp:
                run = self.start_tool(os.fsencode(tmp), b"--\x1b[2J", stderr=secondary)
            os.close(secondary)
            secondary = None
            shown = b""
            while True:
                try:
                    piece = os.read(main, 4096)
                except OSError:  # the terminal's other side has closed
                    break
                if not piece:
                    break
                shown += piece
        finally:
            os.close(main)
            if secondary is not None:
                os.close(secondary)
        self.assertEqual(run.returncode, 2)
        self.assertNotIn(b"\x1b", shown)
        self.assertIn("unknown option '--\u241b[2J'".encode(), shown)

    def test_names_and_jobs_that_export(self):
        cases = [
            # (the words, the account name sent and named, its directory)
            ((b"-",), b"-", b"work/-"),
            ((b"--", b"-x"), b"-x", b"work/-x"),
            ((b"brenmoor/",), b"brenmoor", b"work/brenmoor"),
            ((b"brenmoor//",), b"brenmoor", b"work/brenmoor"),
            ((b"--", b"brenmoor/"), b"brenmoor", b"work/brenmoor"),
            ((b"a/b",), b"a/b", b"work/a/b"),
            ((b"a/b/",), b"a/b", b"work/a/b"),
            ((b"brenmoor\\",), b"brenmoor\\", b"work/brenmoor\\"),
            ((b"-j", b"4", b"brenmoor"), b"brenmoor", b"work/brenmoor"),
            ((b"-j1", b"--", b"-j"), b"-j", b"work/-j"),
        ]
        for words, name, directory in cases:
            with self.subTest(words=words):
                self.check(name, STORED, 1, {directory + b"/1.jpg", directory + b"/1.xml"}, words=words)

    def test_words_after_the_name_are_told_ignored_and_change_nothing(self):
        cases = [
            # (the words, the account name, the end of the line on standard error)
            ((b"brenmoor", b"-j", b"4"), b"brenmoor",
             b"; options come before it: framvik_export -j 4 brenmoor"),
            ((b"--jobs=8", b"brenmoor", b"--bogus"), b"brenmoor", b" (--bogus); options come before it"),
            ((b"--", b"-x", b"--jobs=2", b"a b"), b"-x", b" (--jobs=2 'a b'); options come before it"),
            ((b"--", b"-x", b"--jobs=2"), b"-x", b"; options come before it: framvik_export --jobs=2 -- -x"),
        ]
        for words, name, told in cases:
            with self.subTest(words=words):
                self.check(name, STORED, 1, {b"work/" + name + b"/1.jpg", b"work/" + name + b"/1.xml"},
                           words=words, error=ignoredword(told))

    def test_a_run_named_by_tab_completion_finishes_the_export(self):
        with tempfile.TemporaryDirectory() as tmp:
            sandbox = os.fsencode(tmp)
            self.assertEqual(self.run_tool(sandbox, b"brenmoor"), transcript(b"brenmoor", 1, STORED))
            os.remove(os.path.join(sandbox, b"work", b"brenmoor", b"1.jpg"))
            self.assertEqual(self.run_tool(sandbox, b"brenmoor/"), transcript(b"brenmoor", 1, STORED))
            self.assertEqual(self.files(sandbox), {b"work/brenmoor/1.jpg", b"work/brenmoor/1.xml"})
            photos = [r for r in StandIn.requests if r.startswith(b"GET " + PHOTOURL.encode())]
            self.assertEqual(len(photos), 1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--version", required=True, help="the project's version")
    ARGS, rest = parser.parse_known_args()
    READONLY_MOUNT = readonly_mount()
    READONLY_HOLDING = readonly_mount("brenmoor")
    ARGS.binary = os.path.abspath(ARGS.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
