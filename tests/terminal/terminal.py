"""The built tool on a terminal, fed list pages whose types drive terminals,
and photos that arrive slowly.

A stand-in proxy on 127.0.0.1 answers every request: page 1 lists records
whose types hold escape sequences (a new window title, a cleared screen),
other control characters and bytes that are not UTF-8; none of them is a
photo type, so each gets its error line quoting the type. Run on a
pseudo-terminal, the tool must show every control character but the line
feed as a visible character; run with its output in a pipe, it must write
the very bytes it was sent.

For the account "slow" page 1 lists two photos that take about 2.5 s each,
one with a Content-Length and one chunked. With standard error on a
terminal the tool must draw a progress line there while each arrives and
erase it before the next transcript line, so that the screen holds the
transcript alone; with standard error elsewhere nothing is written to it.

On a terminal 40 or 50 columns wide, one photo at a time or two at once,
no progress line is as wide as the terminal: nothing wraps, and what stays
on the screen is the transcript as that terminal shows it.

For the account "late" page 1 lists one photo whose answer comes after
2.5 s, whose body then stops for 6 s a third of the way: the progress line
must say that the server is awaited, then that the body has stalled, with
a rate that falls while it is.

A run that ends says on a terminal's standard error, below the closing
block, whether the export is complete: how many photos it holds and how
many came now; for the account "gone", whose list is answered 404, that
the account may not exist; for "busy", whose second list page is answered
503, which page could not be had and that running again later goes on;
for "kept", exported twice with --update, that the second run, which
stops after page 1, is up to date with the photos of the page it walked.

Interrupted while the first slow photo arrives (Ctrl-C typed on its
terminal, or a signal sent), the tool must erase the progress line, say on
a terminal's standard error alone that running again finishes the export,
and end by the signal; run again, it must finish the export as an
uninterrupted run makes it.

    terminal.py --binary PATH
"""

import argparse
import fcntl
import http.server
import os
import pty
import select
import signal
import subprocess
import re
import struct
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

ARGS = None

# (the type a record holds, how a terminal must be shown it)
TYPES = [
    (b"\x1b]0;owned\x07\x1b[2J", "\u241b]0;owned\u2407\u241b[2J".encode()),
    (b"\x1bP1$r\x1b\\\x9b", "\u241bP1$r\u241b\\\ufffd".encode()),
    (b"\xc2\x9b" b"31m\xc2\x9d" b"0;t\xc2\x9c", b"<U+009B>31m<U+009D>0;t<U+009C>"),
    (b"a\tb\rc\x08d\x7f\x00", "a\u2409b\u240dc\u2408d\u2421\u2400".encode()),
    (b"\xc0\x9b" b"2J", "\ufffd\ufffd2J".encode()),
    ("jp\u00f6g \u6771".encode(), "jp\u00f6g \u6771".encode()),
]
LISTED = b'{"photos":[' + b",".join(
    b'{"id":"%d","short_id":"a","type":"%s"}' % (i + 1, t) for i, (t, _) in enumerate(TYPES)) + b"]}"


# The slow account's photos: (id, whether the length is announced).
SLOWPHOTOS = [(9, True), (10, False)]
SLOWLISTED = b'{"photos":[' + b",".join(b'{"id":"%d","short_id":"a","type":"jpg"}' % i for i, _ in SLOWPHOTOS) + b"]}"
PIECE, PIECES, PIECEGAP = 8192, 6, 0.5


# The late account's photo: its answer after LATE seconds, then LATEPIECES
# pieces PIECEGAP apart, a stall of STALL seconds, and the rest at once.
LATEPHOTO, LATE, LATEPIECES, STALL = 11, 2.5, 2, 6
LATELISTED = b'{"photos":[{"id":"%d","short_id":"a","type":"jpg"}]}' % LATEPHOTO

# The account "whole": page 1 lists photos that come at once and then one
# held a third of the way until the test lets it go on; the ids of the
# photos served whole, in the order their last bytes were sent.
WHOLEPHOTOS, HELDPHOTO = list(range(21, 27)), 27
WHOLELISTED = b'{"photos":[' + b",".join(
    b'{"id":"%d","short_id":"a","type":"jpg"}' % i for i in WHOLEPHOTOS + [HELDPHOTO]) + b"]}"
WHOLESIZE = 20000
SLOWSYNC, SECOND = 2000, 0.3
servedwhole = []
heldstarted, heldgoes = threading.Event(), threading.Event()


def wholebody(i):
    return b"%d" % i * (WHOLESIZE // len(b"%d" % i))


# The account "gone": its list answered 404; "busy": one photo on page 1,
# page 2 answered 503.
BUSYPHOTO = 12
BUSYLISTED = b'{"photos":[{"id":"%d","short_id":"a","type":"jpg"}]}' % BUSYPHOTO


EMPTY = b'{"photos":[]}'


def firstpage(listed):
    """An account whose page 1 lists `listed` and whose page 2 is empty."""
    return lambda page: (200, listed if page == 1 else EMPTY)


# Each account's JSON list pages, (status, body) by page number; None for
# any other account.
LISTPAGES = {
    b"slow": firstpage(SLOWLISTED),
    b"late": firstpage(LATELISTED),
    b"whole": firstpage(WHOLELISTED),
    b"gone": lambda page: (404, b"<html>no such account</html>"),
    b"busy": lambda page: (200, BUSYLISTED) if page == 1 else (503, b"<html>busy</html>"),
    b"kept": firstpage(BUSYLISTED),
    None: firstpage(LISTED),
}


class StandIn(http.server.BaseHTTPRequestHandler):
    """The service behind the proxy: page 1 with the records above, nothing
    more; for the account "slow", its two slow photos; for "late", its one."""

    protocol_version = "HTTP/1.1"

    def do_GET(self):
        target = self.raw_requestline.split(b" ")[1]
        listpage = re.match(rb"http://api\.framvik\.example/2/users/show\.(json|xml)\?username=([^&]*)&page=(\d+)",
                            target)
        photo = re.match(rb"http://img\.framvik\.example/photos/large/(\d+)\.jpg$", target)
        if listpage:
            kind, name, page = listpage.group(1), listpage.group(2), int(listpage.group(3))
            status, body = (200, b"<page/>") if kind == b"xml" else LISTPAGES.get(name, LISTPAGES[None])(page)
            self.send_response(status)
        elif photo and int(photo.group(1)) in WHOLEPHOTOS + [HELDPHOTO]:
            return self.whole(int(photo.group(1)))
        elif photo and int(photo.group(1)) == BUSYPHOTO:
            body = b"photo"
            self.send_response(200)
        elif photo and int(photo.group(1)) == LATEPHOTO:
            return self.late()
        elif photo:
            return self.slowly(dict(SLOWPHOTOS)[int(photo.group(1))])
        else:
            body = b""
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def slowly(self, announced):
        """A photo in pieces PIECEGAP apart, its length announced or chunked."""
        self.send_response(200)
        if announced:
            self.send_header("Content-Length", str(PIECE * PIECES))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for i in range(PIECES):
                if i:
                    time.sleep(PIECEGAP)
                piece = b"p" * PIECE
                self.wfile.write(piece if announced else b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            if not announced:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):  # an interrupted run
            self.close_connection = True

    def whole(self, i):
        """A photo of the account "whole", logged once its last byte is sent."""
        body = wholebody(i)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if i == HELDPHOTO:
                self.wfile.write(body[:len(body) // 3])
                self.wfile.flush()
                heldstarted.set()
                heldgoes.wait(60)
                body = body[len(body) // 3:]
            self.wfile.write(body)
            self.wfile.flush()
            servedwhole.append(i)
        except (BrokenPipeError, ConnectionResetError):  # an interrupted run
            self.close_connection = True

    def late(self):
        """The late account's photo: a wait for the answer, a few pieces, a stall, the rest."""
        time.sleep(LATE)
        self.send_response(200)
        self.send_header("Content-Length", str(PIECE * PIECES))
        self.end_headers()
        for i in range(LATEPIECES):
            if i:
                time.sleep(PIECEGAP)
            self.wfile.write(b"p" * PIECE)
            self.wfile.flush()
        time.sleep(STALL)
        self.wfile.write(b"p" * PIECE * (PIECES - LATEPIECES))

    def log_message(self, *args):
        pass


def slowtranscript(name=b"slow", photos=tuple(i for i, _ in SLOWPHOTOS)):
    """The whole transcript of a run for the account "slow" (or `name`, listing `photos`)."""
    lines = b"".join(b"%02d http://img.framvik.example/photos/large/%d.jpg\n" % (n, i)
                     for n, i in enumerate(photos))
    return (b"=== page 1 START ===\nget json...\n" + lines +
            b"save xml...\n=== page 1 END gets = %d ===\n" % len(photos) +
            b"=== page 2 START ===\nget json...\n=== page 2 END gets = 0 ===\n"
            b"\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % len(photos) +
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/" + name + b"\n")


# The word a run that ends leaves on a terminal's standard error, after
# the closing block.
def complete(photos, fetched):
    return b"framvik_export: the export is complete: %d photo%s, %d fetched now\n" % (
        photos, b"" if photos == 1 else b"s", fetched)


# The line an interrupted run leaves on a terminal's standard error.
INTERRUPTED = b"framvik_export: interrupted; the export is not complete: run the same command again to finish it\n"

# What the slow account's export holds: each photo and the page's snapshot
# as the stand-in serves them.
SLOWEXPORT = {"%d.jpg" % i: b"p" * (PIECE * PIECES) for i, _ in SLOWPHOTOS}
SLOWEXPORT["1.xml"] = b"<page/>"


def exported(folder):
    """The files in `folder` by name, with their bytes."""
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def screen(written, columns=None):
    """What a terminal shows after `written`: a carriage return goes back to
    the start of the line, a line feed to the next line's start, other
    characters overwrite; blanks at the end of a line do not show. On a
    terminal `columns` wide, a character written past the last column goes
    to the start of the next line."""
    rows, row, column = [[]], 0, 0
    for c in written.decode():
        if c == "\r":
            column = 0
        elif c == "\n" or (columns and column == columns):
            row, column = row + 1, 0
            if row == len(rows):
                rows.append([])
        if c not in "\r\n":
            rows[row] += [" "] * (column + 1 - len(rows[row]))
            rows[row][column] = c
            column += 1
    return "\n".join("".join(r).rstrip(" ") for r in rows).encode()


# A progress line: which photo of the page, the bytes so far, of the length
# when announced, the rate, and then the time left.
PROGRESS = re.compile(rb"\rphoto [12] of 2: ([0-9.]+ (B|KiB)( of 48\.0 KiB, [0-9]+%)?, [0-9.]+ (B|KiB|MiB)/s"
                      rb"(, [0-9]+ s left)?) *")


RATE = rb", ([0-9.]+) (B|KiB|MiB)/s"


def kib(line):
    """The rate a progress line shows, in KiB/s."""
    number, unit = re.search(RATE, line).groups()
    return float(number) * {b"B": 1 / 1024, b"KiB": 1, b"MiB": 1024}[unit]


def readall(master):
    """Everything written to the terminal whose controlling side is `master`, until it closes."""
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            raise AssertionError("no output for 60 s")
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: the tool has closed the terminal
            break
        if not piece:
            break
        out += piece
    os.close(master)
    return out


def transcript(typetexts):
    """The whole transcript of a run whose records show the types as `typetexts`."""
    lines = b"".join(b"%02d [ERROR] id=%d , type=%s\n" % (i, i + 1, t) for i, t in enumerate(typetexts))
    # Page 1 lists records but no photo, so the walk goes on to the empty page 2.
    return (b"=== page 1 START ===\nget json...\n" + lines + b"=== page 1 END gets = 0 ===\n"
            b"=== page 2 START ===\nget json...\n=== page 2 END gets = 0 ===\n"
            b"\n\n\n=== JOB END ===\ntotal get photos = 0\n\n"
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/brenmoor\n")


class Terminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def start(self, work, stdout, stderr=None, name="brenmoor", stdin=subprocess.DEVNULL, preexec=None,
              options=(), extra=None):
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env.update(extra or {})
        env["HTTP_PROXY"] = "http://127.0.0.1:%d" % self.server.server_address[1]
        return subprocess.Popen([ARGS.binary, *options, name], cwd=work, env=env, stdin=stdin,
                                stdout=stdout, stderr=stderr, preexec_fn=preexec)

    def rerun(self, work):
        """Runs the slow account again in `work` and checks that it finishes the export."""
        run = self.start(work, subprocess.PIPE, subprocess.PIPE, name="slow")
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, out, err), (0, slowtranscript(), b""))
        self.assertEqual(exported(os.path.join(work, "slow")), SLOWEXPORT)

    def test_ctrl_c_erases_the_progress_line_and_says_to_run_again(self):
        master, slave = pty.openpty()
        mode = termios.tcgetattr(slave)
        mode[1] &= ~termios.OPOST  # the bytes as the tool wrote them
        # No echo: the terminal's "^C" would race the tool's own words.
        mode[3] = (mode[3] | termios.ISIG) & ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, mode)

        def controlled():  # the terminal controls the tool, as a shell's job
            os.setsid()
            fcntl.ioctl(2, termios.TIOCSCTTY, 0)

        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, slave, slave, name="slow", stdin=slave, preexec=controlled)
            os.close(slave)
            out = self.readtoprogress(master)
            os.write(master, termios.tcgetattr(master)[6][termios.VINTR])  # Ctrl-C
            out += readall(master)
            self.assertEqual(run.wait(timeout=60), -signal.SIGINT)
            self.assertRegex(out, PROGRESS)
            self.assertEqual(screen(out), b"=== page 1 START ===\nget json...\n"
                             b"00 http://img.framvik.example/photos/large/9.jpg\n" + INTERRUPTED)
            # Nothing of the photo in flight stays: it was written with no name.
            self.assertEqual(os.listdir(os.path.join(work, "slow")), [])
            self.rerun(work)

    def readtoprogress(self, master):
        """What the terminal of `master` is written until a progress line is drawn."""
        out = b""
        while not PROGRESS.search(out):
            ready, _, _ = select.select([master], [], [], 30)
            self.assertTrue(ready, out)
            out += os.read(master, 65536)
        return out

    def test_an_interrupt_writes_nothing_to_a_standard_error_that_is_no_terminal(self):
        with tempfile.TemporaryDirectory() as work, tempfile.TemporaryFile() as err:
            run = self.start(work, subprocess.PIPE, err, name="slow")
            out = b""
            while not out.endswith(b"/9.jpg\n"):
                piece = run.stdout.read1(65536)
                self.assertTrue(piece, out)
                out += piece
            time.sleep(1.5)  # past the second after which a progress line would be drawn
            run.send_signal(signal.SIGTERM)
            out += run.stdout.read()
            run.stdout.close()
            self.assertEqual(run.wait(timeout=60), -signal.SIGTERM)
            err.seek(0)
            self.assertEqual(err.read(), b"")
            self.assertEqual(out, b"=== page 1 START ===\nget json...\n"
                             b"00 http://img.framvik.example/photos/large/9.jpg\n")
            self.rerun(work)

    def test_a_terminal_is_told_of_a_signal_sent_from_elsewhere(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE, slave, name="slow")
            os.close(slave)
            shown = self.readtoprogress(master)
            run.send_signal(signal.SIGHUP)
            shown += readall(master)
            out = run.stdout.read()
            run.stdout.close()
            self.assertEqual(run.wait(timeout=60), -signal.SIGHUP)
        self.assertEqual(screen(shown), INTERRUPTED)
        self.assertEqual(out, b"=== page 1 START ===\nget json...\n"
                         b"00 http://img.framvik.example/photos/large/9.jpg\n")

    def test_an_interrupt_keeps_every_photo_that_arrived_whole(self):
        # (jobs, each sync SLOWSYNC ms long, a second SIGINT SECOND s after the
        # first): the first keeps what arrived whole before it, on a slow disk
        # too; a second, sent while the first sync is still under way, ends
        # the run at once, before any of them is named.
        upto = b"06 http://img.framvik.example/photos/large/%d.jpg\n" % HELDPHOTO
        cases = [(1, False, False), (4, False, False)]
        if ARGS.shim:
            cases += [(4, True, False), (1, True, True)]
        for jobs, slow, twice in cases:
            with self.subTest(jobs=jobs, slow=slow, twice=twice), tempfile.TemporaryDirectory() as work:
                servedwhole.clear()
                heldstarted.clear()
                heldgoes.clear()
                # An instrumented tool wants its runtime first; the shim only
                # passes its calls on, so it may come before it.
                asan = (os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
                extra = {"LD_PRELOAD": ARGS.shim, "FRAMVIK_SLOWSYNC": str(SLOWSYNC), "ASAN_OPTIONS": asan} if slow else None
                run = self.start(work, subprocess.PIPE, subprocess.PIPE, name="whole", options=("-j", str(jobs)),
                                 extra=extra)
                out = b""
                while not out.endswith(upto):
                    piece = run.stdout.read1(65536)
                    self.assertTrue(piece, out)
                    out += piece
                self.assertTrue(heldstarted.wait(30))
                before = list(servedwhole)
                run.send_signal(signal.SIGINT)
                if twice:
                    time.sleep(SECOND)
                    run.send_signal(signal.SIGINT)
                heldgoes.set()
                after, err = run.communicate(timeout=60)
                self.assertEqual((run.returncode, after, err), (-signal.SIGINT, b"", b""))
                self.assertEqual(sorted(before), WHOLEPHOTOS)
                kept = exported(os.path.join(work, "whole"))
                want = {"%d.jpg" % i: wholebody(i) for i in before}
                if "%d.jpg" % HELDPHOTO in kept:  # whole after the signal, and received meanwhile
                    want["%d.jpg" % HELDPHOTO] = wholebody(HELDPHOTO)
                self.assertEqual(kept, {} if twice else want)
                rerun = self.start(work, subprocess.PIPE, subprocess.PIPE, name="whole")
                out, err = rerun.communicate(timeout=60)
                self.assertEqual((rerun.returncode, err), (0, b""))
                self.assertEqual(exported(os.path.join(work, "whole")),
                                 {"1.xml": b"<page/>",
                                  **{"%d.jpg" % i: wholebody(i) for i in WHOLEPHOTOS + [HELDPHOTO]}})

    def test_a_signal_ignored_when_the_run_began_stays_ignored(self):
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE, subprocess.PIPE, name="slow",
                             preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))  # as nohup has it
            time.sleep(1)
            run.send_signal(signal.SIGHUP)
            out, err = run.communicate(timeout=60)
            self.assertEqual((run.returncode, out, err), (0, slowtranscript(), b""))
            self.assertEqual(exported(os.path.join(work, "slow")), SLOWEXPORT)

    def test_a_slow_photo_shows_its_progress_on_a_terminal_and_leaves_the_transcript(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, slave, slave, name="slow")
            os.close(slave)
            out = readall(master)
            self.assertEqual(run.wait(timeout=60), 0)
        self.assertEqual(screen(out), slowtranscript() + complete(2, 2))
        drawn = [m.group(1) for m in PROGRESS.finditer(out)]
        self.assertTrue(any(b" of 48.0 KiB, " in line and b" s left" in line for line in drawn), drawn)  # announced
        self.assertTrue(any(b" of " not in line for line in drawn), drawn)  # the chunked one
        # Each photo's line is drawn at most a few times a second, only
        # after a second, and erased before the next line of the transcript.
        self.assertLessEqual(len(drawn), 2 * (PIECES - 1) * PIECEGAP * 5, drawn)
        for drawing in PROGRESS.finditer(out):
            after = out[drawing.end():]
            self.assertTrue(PROGRESS.match(after) or re.match(rb"\r +\r", after), after[:80])

    def onterminal(self, name, columns, options=()):
        """Everything a run for `name` writes to a terminal `columns` wide, its
        standard output and standard error both."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, slave, slave, name=name, options=options)
            os.close(slave)
            out = readall(master)
            self.assertEqual(run.wait(timeout=60), 0)
        return out

    def test_a_narrow_terminal_is_never_written_past_its_width(self):
        for columns, jobs in [(40, "1"), (50, "1"), (40, "2"), (50, "2")]:
            with self.subTest(columns=columns, jobs=jobs):
                out = self.onterminal("slow", columns, ("-j", jobs))
                # The closing word is lines of text, which a terminal wraps.
                shown = slowtranscript() + complete(2, 2)
                drawn = [line for line in re.split(rb"[\r\n]", out) if line.strip(b" ") and line not in
                         shown.split(b"\n")]
                self.assertTrue(drawn, "a progress line is drawn")
                for line in drawn:
                    self.assertLess(len(line), columns, line)
                self.assertEqual(screen(out, columns), screen(shown, columns))

    def test_a_wait_and_a_stall_are_shown(self):
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                out = self.onterminal("late", 80, ("-j", jobs))
                transcript = slowtranscript(b"late", (LATEPHOTO,)) + complete(1, 1)
                self.assertEqual(screen(out, 80), screen(transcript, 80))
                drawn = [line.rstrip(b" ") for line in re.split(rb"[\r\n]", out)
                         if line.strip(b" ") and line not in transcript.split(b"\n")]
                self.assertTrue(any(re.search(rb"photo 1( of 1)?: waiting", line) for line in drawn), drawn)
                stalled = [line for line in drawn if re.search(rb"stalled [0-9]+ s", line)]
                self.assertTrue(stalled, drawn)
                # The rate of the last few seconds: well below what it was
                # once the stall has gone on.
                rates = [kib(line) for line in drawn if re.search(RATE, line)]
                self.assertLess(kib(stalled[-1]), max(rates) / 2, drawn)

    def test_an_export_that_is_not_complete_is_told_why_and_what_to_do(self):
        """Each run pauses 20 s between the attempts at the list page that
        fails: the two run side by side."""
        words = {
            "gone": b"framvik_export: the export is not complete: 0 photos, 0 fetched now, 0 failed\n"
                    b"framvik_export: list page 1 was answered 404 Not Found: the account gone may not exist\n",
            "busy": b"framvik_export: the export is not complete: 1 photo, 1 fetched now, 0 failed\n"
                    b"framvik_export: list page 2 could not be had (the answer 503 Service Unavailable): "
                    b"run the same command again later\n",
        }
        shown = {}

        def run(name):
            master, slave = pty.openpty()
            tty.setraw(slave)
            with tempfile.TemporaryDirectory() as work:
                tool = self.start(work, subprocess.PIPE, slave, name=name)
                os.close(slave)
                shown[name] = readall(master)
                tool.stdout.read()
                tool.stdout.close()
                shown[name + " status"] = tool.wait(timeout=60)

        runs = [threading.Thread(target=run, args=(name,)) for name in words]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for name, word in words.items():
            with self.subTest(account=name):
                self.assertEqual(shown[name + " status"], 0)
                self.assertEqual(screen(shown[name]), word)

    def test_an_update_that_stops_at_its_frontier_says_what_the_pages_it_walked_hold(self):
        words = [complete(1, 1), b"framvik_export: the export is up to date: 1 photo on page 1, 0 fetched now\n"]
        with tempfile.TemporaryDirectory() as work:
            for word in words:
                master, slave = pty.openpty()
                tty.setraw(slave)
                run = self.start(work, subprocess.PIPE, slave, name="kept", options=("-u",))
                os.close(slave)
                shown = readall(master)
                out = run.stdout.read()
                run.stdout.close()
                self.assertEqual(run.wait(timeout=60), 0)
                self.assertEqual(screen(shown), word)
        self.assertIn(b"=== update: page 1 holds the last complete export's newest photo ===\n\n\n\n=== JOB END", out)

    def test_progress_goes_to_standard_error_alone(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE, slave, name="slow")
            os.close(slave)
            shown = readall(master)
            out = run.stdout.read()
            run.stdout.close()
            self.assertEqual(run.wait(timeout=60), 0)
        self.assertEqual(out, slowtranscript())
        self.assertRegex(shown, PROGRESS)
        self.assertEqual(screen(shown), complete(2, 2), "the progress line is erased")

    def test_nothing_goes_to_standard_error_when_it_is_no_terminal(self):
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE, subprocess.PIPE, name="slow")
            out, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0)
        self.assertEqual(out, slowtranscript())
        self.assertEqual(err, b"")

    def test_a_terminal_is_shown_every_control_character(self):
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as the tool wrote them: no CR added to line feeds
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, slave)
            os.close(slave)
            out = readall(master)
            self.assertEqual(run.wait(timeout=60), 0)
        self.assertEqual(out, transcript([shown for _, shown in TYPES]))

    def test_redirected_output_gets_the_bytes_unchanged(self):
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, subprocess.PIPE)
            out, _ = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0)
        self.assertEqual(out, transcript([sent for sent, _ in TYPES]))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shim", help="the preloaded library that makes every sync slow")
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
