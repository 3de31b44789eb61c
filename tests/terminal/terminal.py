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
2.5 s, whose body then stops for 7 s a little past a third of the way,
its last pieces before the stall close together: the progress line must
say that the server is awaited, then that the body has stalled, with a
rate that falls to nothing once it has for five seconds, one photo at a
time or several at once.

For the account "paged" every list page but the last arrives slowly, and
so does a photo on each of pages 1 and 2: the progress line must name
each list page's fetch as that page's list and, for a photo, the page,
its photos done of those it lists and the photos of the run so far.

On terminals 40, 60 and 80 columns wide, every progress line of those two
accounts is cut at the end of a phrase, never past the width, and begins
with what matters most: the page, the counts, the stall or the wait.

A run that ends says on a terminal's standard error, below the closing
block, whether the export is complete: how many photos it holds and how
many came now. An export that is not complete is told so on standard error
wherever it goes, a pipe too: for the account "gone", whose list is
answered 404, that the account may not exist; for "busy", whose second
list page is answered 503, which page could not be had and that running
again later goes on; for "kept", exported twice with --update, that the
second run, which stops after page 1, is up to date with the photos of
the page it walked.

Interrupted while the first slow photo arrives (SIGINT, SIGTERM or SIGHUP;
Ctrl-C typed on its terminal, or a signal sent; SIGPIPE as the reader of
standard output goes), with both streams, standard error alone or neither
on a terminal, the tool must erase the progress line, say on a terminal's
standard error alone that running again finishes the export, keep what
arrived whole, and end by the signal; run again, it must finish the export
as an uninterrupted run makes it. For the account "stuck", whose lines fill
a standard output nobody reads, an interrupt must still end the run.

    terminal.py --binary PATH
"""

import argparse
import fcntl
import http.server
import os
import pty
import select
import shutil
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
# pieces PIECEGAP apart, BURST pieces of 1 KiB BURSTGAP apart, a stall of
# STALL seconds, and the rest at once.
LATEPHOTO, LATE, LATEPIECES, STALL = 11, 2.5, 2, 7
BURST, BURSTGAP = 4, 0.02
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


# The account "paged": (the photos each page lists, the pieces of its
# list's body, PIECEGAP apart), the last page listing none and sent at
# once. Photo 31 comes at once, 32 and 33 slowly, as the slow account's
# do.
PAGED = [([31, 32], 6), ([33], 10), ([], 1)]
FASTPHOTOS = [31]
SLOWPAGED = {32: True, 33: True}


def pagedlist(page):
    """A list page of the account "paged" and its body's pieces."""
    photos, pieces = PAGED[page - 1] if page <= len(PAGED) else ([], 1)
    listed = b'{"photos":[' + b",".join(b'{"id":"%d","short_id":"a","type":"jpg"}' % i for i in photos) + b"]}"
    return listed.ljust(PIECE * pieces) if pieces > 1 else listed, pieces


# The account "gone": its list answered 404; "busy": one photo on page 1,
# page 2 answered 503.
BUSYPHOTO = 12
BUSYLISTED = b'{"photos":[{"id":"%d","short_id":"a","type":"jpg"}]}' % BUSYPHOTO


EMPTY = b'{"photos":[]}'

# The account "stuck": a photo, then so many videos that their lines fill a
# pipe of STUCKPIPE bytes, then another photo.
STUCKPHOTO, STUCKPIPE = 13, 4096
STUCKLISTED = b'{"photos":[' + b",".join(
    [b'{"id":"%d","short_id":"a","type":"jpg"}' % STUCKPHOTO] +
    [b'{"id":"%d","short_id":"a","type":"mp4"}' % (1000 + i) for i in range(300)] +
    [b'{"id":"%d","short_id":"a","type":"jpg"}' % (STUCKPHOTO + 1)]) + b"]}"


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
    b"stuck": firstpage(STUCKLISTED),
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
        if listpage and listpage.group(2) == b"paged" and listpage.group(1) == b"json":
            return self.inpieces(*pagedlist(int(listpage.group(3))))
        if listpage:
            kind, name, page = listpage.group(1), listpage.group(2), int(listpage.group(3))
            status, body = (200, b"<page/>") if kind == b"xml" else LISTPAGES.get(name, LISTPAGES[None])(page)
            self.send_response(status)
        elif photo and int(photo.group(1)) in WHOLEPHOTOS + [HELDPHOTO]:
            return self.whole(int(photo.group(1)))
        elif photo and int(photo.group(1)) in [BUSYPHOTO, STUCKPHOTO, STUCKPHOTO + 1] + FASTPHOTOS:
            body = b"photo"
            self.send_response(200)
        elif photo and int(photo.group(1)) == LATEPHOTO:
            return self.late()
        elif photo:
            return self.slowly({**dict(SLOWPHOTOS), **SLOWPAGED}[int(photo.group(1))])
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

    def inpieces(self, body, pieces):
        """`body` with its length, in `pieces` pieces PIECEGAP apart."""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        size = -(-len(body) // pieces)
        for i in range(pieces):
            if i:
                time.sleep(PIECEGAP)
            self.wfile.write(body[i * size:(i + 1) * size])
            self.wfile.flush()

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
        for i in range(BURST):
            time.sleep(BURSTGAP)
            self.wfile.write(b"p" * 1024)
            self.wfile.flush()
        time.sleep(STALL)
        self.wfile.write(b"p" * (PIECE * (PIECES - LATEPIECES) - 1024 * BURST))

    def log_message(self, *args):
        pass


def pagestranscript(name, pages):
    """The whole transcript of a run for the account `name` whose pages list
    the photos `pages` (a list of ids for each), the last of them none."""
    out = b""
    for n, photos in enumerate(pages, 1):
        lines = b"".join(b"%02d http://img.framvik.example/photos/large/%d.jpg\n" % (i, photo)
                         for i, photo in enumerate(photos))
        out += (b"=== page %d START ===\nget json...\n" % n + lines + (b"save xml...\n" if photos else b"") +
                b"=== page %d END gets = %d ===\n" % (n, len(photos)))
    return (out + b"\n\n\n=== JOB END ===\ntotal get photos = %d\n\n" % sum(map(len, pages)) +
            b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/" + name + b"\n")


def slowtranscript(name=b"slow", photos=tuple(i for i, _ in SLOWPHOTOS)):
    """The whole transcript of a run for the account "slow" (or `name`, listing `photos`)."""
    return pagestranscript(name, [list(photos), []])


# The word a run that ends leaves on a terminal's standard error, after
# the closing block.
def complete(photos, fetched):
    return b"framvik_export: the export is complete: %d photo%s, %d fetched now\n" % (
        photos, b"" if photos == 1 else b"s", fetched)


# The line an interrupted run leaves on a terminal's standard error.
INTERRUPTED = b"framvik_export: interrupted; the export is not complete: rerun the same command\n"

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


# A progress line of the slow account's page: its photos done, the run's,
# the bytes so far, of the length when announced, the rate, and then the
# time left.
PROGRESS = re.compile(rb"\rpage 1, [01]/2, [01] so far: ([0-9.]+ (B|KiB)( of 48\.0 KiB, [0-9]+%)?, "
                      rb"[0-9.]+ (B|KiB|MiB)/s(, [0-9]+ s left)?) *")

# What every progress line begins with: the page shown, its photos done of
# those it lists, the run's so far; or what else a body is, and the run's.
HEAD = re.compile(rb"(page \d+(, \d+/\d+)?|page \d+'s (list|snapshot|photo \d+)), \d+ so far(: |$)")

# The phrases a progress line is made of, between ", ", "; " and ": ".
SIZE = rb"(\d+ B|\d+\.\d [KMGT]iB)"
STATE = rb"(at (\d+%|" + SIZE + rb")|waiting|stalled \d+ s)"
PHRASES = [re.compile(p) for p in (
    rb"page \d+", rb"\d+/\d+", rb"\d+ so far", rb"page \d+'s (list|snapshot|photo \d+)",
    rb"(waiting|stalled) \d+ s", SIZE + rb"( of " + SIZE + rb")?", rb"\d+%", SIZE + rb"/s",
    rb"(\d+ s|\d+ min \d+ s|\d+ h \d+ min) left",
    rb"(page \d+'s )?(list|snapshot) " + STATE, rb"(page \d+'s )?photos? \d+ " + STATE, rb"\d+ " + STATE)]

# The widths of terminal the progress line is tried on.
WIDTHS = (40, 60, 80)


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

    def runagain(self, work):
        """Runs the slow account again in `work`, standard error on a
        terminal: (status, standard output, the terminal's screen, the
        export's files)."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        run = self.start(work, subprocess.PIPE, slave, name="slow")
        os.close(slave)
        shown = readall(master)
        out = run.stdout.read()
        run.stdout.close()
        return run.wait(timeout=60), out, screen(shown), exported(os.path.join(work, "slow"))

    def readtoprogress(self, master):
        """What the terminal of `master` is written until a progress line is drawn."""
        out = b""
        while not PROGRESS.search(out):
            ready, _, _ = select.select([master], [], [], 30)
            self.assertTrue(ready, out)
            out += os.read(master, 65536)
        return out

    def interrupted(self, work, signo, terminals):
        """A run for the slow account interrupted by `signo` while its first
        photo arrives, with `terminals` on a terminal: "both" streams (one
        that controls the run, on which SIGINT is typed as Ctrl-C), "stderr"
        alone, or "none". SIGPIPE comes as the reader of standard output
        goes (`| head`): at the run's next line, once that photo is whole.
        (status, what a terminal showed or the standard error written,
        standard output as read)."""
        stdin, stdout, stderr, preexec = subprocess.DEVNULL, subprocess.PIPE, None, None
        master = slave = None
        if terminals == "none":
            stderr = tempfile.TemporaryFile()
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
            stderr = slave
        if terminals == "both":
            mode = termios.tcgetattr(slave)
            # No echo: the terminal's "^C" would race the tool's own words.
            mode[3] = (mode[3] | termios.ISIG) & ~termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, mode)
            stdin = stdout = slave

            def preexec():  # the terminal controls the tool, as a shell's job
                os.setsid()
                fcntl.ioctl(2, termios.TIOCSCTTY, 0)

        run = self.start(work, stdout, stderr, name="slow", stdin=stdin, preexec=preexec)
        shown = out = b""
        if slave is not None:
            os.close(slave)
            shown = self.readtoprogress(master)
        if terminals != "both":
            while not out.endswith(b"/9.jpg\n"):
                piece = run.stdout.read1(65536)
                self.assertTrue(piece, out)
                out += piece
        if signo == signal.SIGPIPE:
            run.stdout.close()
        elif terminals == "both" and signo == signal.SIGINT:
            os.write(master, termios.tcgetattr(master)[6][termios.VINTR])  # Ctrl-C
        else:
            if terminals == "none":
                time.sleep(1.5)  # past the second after which a progress line would be drawn
            run.send_signal(signo)
        if master is not None:
            shown += readall(master)
        if terminals != "both" and signo != signal.SIGPIPE:
            out += run.stdout.read()
            run.stdout.close()
        status = run.wait(timeout=60)
        if terminals == "none":
            stderr.seek(0)
            shown = stderr.read()
            stderr.close()
        return status, shown, out

    def test_an_interrupt_erases_the_progress_line_says_to_run_again_on_a_terminal_and_keeps_what_arrived_whole(self):
        """Every interrupt, with each stream a terminal or not, the runs side
        by side: the progress line is erased, a terminal's standard error
        alone is told to run again, nothing more reaches standard output,
        the run ends by the signal, and a run again finishes the export.
        The photo in flight is dropped; after SIGPIPE it is whole, and kept."""
        upto = b"=== page 1 START ===\nget json...\n00 http://img.framvik.example/photos/large/9.jpg\n"
        rows = [(signo, terminals) for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE)
                for terminals in ("both", "stderr", "none") if (signo, terminals) != (signal.SIGPIPE, "both")]
        outcomes = {}

        def row(signo, terminals):
            work = tempfile.mkdtemp(prefix="framvik-terminal-")
            try:
                interrupted = self.interrupted(work, signo, terminals)
                kept = exported(os.path.join(work, "slow"))
                outcomes[(signo, terminals)] = (interrupted, kept, self.runagain(work)), work
            except Exception as e:  # told below, under its row
                outcomes[(signo, terminals)] = e, work

        runs = [threading.Thread(target=row, args=r) for r in rows]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for signo, terminals in rows:
            with self.subTest(signal=signal.Signals(signo).name, terminals=terminals):
                outcome, work = outcomes[(signo, terminals)]
                try:
                    if isinstance(outcome, Exception):
                        raise outcome
                    (status, shown, out), kept, again = outcome
                    self.assertEqual(status, -signo)
                    if terminals != "none":
                        self.assertRegex(shown, PROGRESS)
                    told = {"both": upto + INTERRUPTED, "stderr": INTERRUPTED, "none": b""}[terminals]
                    # The line fits an 80-column terminal: it would wrap there otherwise.
                    self.assertEqual(screen(shown, 80) if terminals != "none" else shown, told)
                    if terminals != "both":
                        self.assertEqual(out, upto)
                    whole = {"9.jpg": SLOWEXPORT["9.jpg"]} if signo == signal.SIGPIPE else {}
                    self.assertEqual(kept, whole)
                    # Run again, it finishes the export, and tells how many
                    # photos it fetched beside those kept.
                    fetched = len(SLOWPHOTOS) - len(whole)
                    self.assertEqual(again, (0, slowtranscript(), complete(len(SLOWPHOTOS), fetched), SLOWEXPORT))
                finally:
                    shutil.rmtree(work, ignore_errors=True)

    def test_an_interrupt_ends_the_run_while_a_write_to_standard_output_is_stuck(self):
        """Standard output a pipe that has stopped being read (a pager left
        alone), full, the write of the transcript held there: SIGTERM still
        ends the run, after waiting a moment for that write, with the photo
        that came whole before it kept and the terminal told."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, STUCKPIPE)
        with tempfile.TemporaryDirectory() as work:
            run = self.start(work, writer, slave, name="stuck")
            os.close(writer)
            os.close(slave)
            try:
                # Held once the pipe takes no more: what it holds stays the
                # same, and the run is still under way.
                held, steady = -1, 0
                for _ in range(600):
                    holds = struct.unpack("i", fcntl.ioctl(reader, termios.FIONREAD, b"\0" * 4))[0]
                    steady = steady + 1 if holds == held and holds > 0 else 0
                    held = holds
                    if steady == 5:
                        break
                    time.sleep(0.1)
                self.assertEqual((steady, run.poll()), (5, None), "standard output is held")
                run.send_signal(signal.SIGTERM)
                self.assertEqual(run.wait(timeout=30), -signal.SIGTERM)
                shown = readall(master)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
                os.close(reader)
            self.assertEqual(screen(shown), INTERRUPTED)
            self.assertEqual(exported(os.path.join(work, "stuck")), {"%d.jpg" % STUCKPHOTO: b"photo"})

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

    def onterminals(self, name, cases):
        """onterminal(name, columns, ("-j", jobs)) for each (columns, jobs) of
        `cases`, all run at once; by case."""
        outs, failures = {}, []

        def run(case):
            try:
                outs[case] = self.onterminal(name, case[0], ("-j", case[1]))
            except BaseException as e:  # told on the test's own thread
                failures.append(e)

        runs = [threading.Thread(target=run, args=(case,)) for case in cases]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        if failures:
            raise failures[0]
        return outs

    def progresslines(self, out, shown, columns):
        """The progress lines drawn in `out`, a run's terminal whose transcript
        and closing word are `shown`, each checked: narrower than the
        terminal, beginning with how far the run is, and cut at the end of
        a phrase."""
        drawn = [line.rstrip(b" ") for line in re.split(rb"[\r\n]", out)
                 if line.strip(b" ") and line not in shown.split(b"\n")]
        self.assertTrue(drawn, "a progress line is drawn")
        for line in drawn:
            self.assertLess(len(line), columns, line)
            self.assertRegex(line, HEAD)
            for phrase in re.split(rb", |; |: ", line):
                self.assertTrue(any(p.fullmatch(phrase) for p in PHRASES), (phrase, line))
        return drawn

    def test_a_wait_and_a_stall_are_told_first_at_every_width(self):
        cases = [(columns, jobs) for columns in WIDTHS for jobs in ("1", "4")]
        transcript = slowtranscript(b"late", (LATEPHOTO,)) + complete(1, 1)
        for (columns, jobs), out in self.onterminals("late", cases).items():
            with self.subTest(columns=columns, jobs=jobs):
                self.assertEqual(screen(out, columns), screen(transcript, columns))
                drawn = self.progresslines(out, transcript, columns)
                self.assertTrue(any(re.match(rb"page 1, 0/1, 0 so far: waiting \d+ s", line) for line in drawn),
                                drawn)
                stalled = [line for line in drawn if re.match(rb"page 1, 0/1, 0 so far: stalled \d+ s", line)]
                self.assertTrue(stalled, drawn)
                if columns < 80:
                    continue
                # The rate of the last five seconds: nothing once the stall
                # has gone on that long.
                long = [line for line in stalled if int(re.search(rb"stalled (\d+) s", line).group(1)) >= 5]
                self.assertTrue(long, stalled)
                for line in long:
                    self.assertIn(b", 0 B/s", line)

    def test_each_list_page_and_photo_is_named_with_its_page_at_every_width(self):
        cases = [(columns, jobs) for columns in WIDTHS for jobs in ("1", "4")]
        transcript = pagestranscript(b"paged", [photos for photos, _ in PAGED]) + complete(3, 3)
        for (columns, jobs), out in self.onterminals("paged", cases).items():
            with self.subTest(columns=columns, jobs=jobs):
                self.assertEqual(screen(out, columns), screen(transcript, columns))
                drawn = self.progresslines(out, transcript, columns)
                # Each list page as its own, then its slow photo with the
                # page's photos done and the run's.
                for head in (b"page 1's list, 0 so far", b"page 1, 1/2, 1 so far", b"page 2's list, 2 so far",
                             b"page 2, 0/1, 2 so far"):
                    self.assertTrue(any(line.startswith(head) for line in drawn), (head, drawn))
                if columns == 80 and jobs != "1":
                    # Page 2's list asked while page 1's photo arrives: named as page 2's.
                    self.assertTrue(any(re.match(rb"page 1, 1/2, 1 so far: .*; photo 2 [^;]*; page 2's list ", line)
                                        for line in drawn), drawn)

    def test_an_export_that_is_not_complete_is_told_why_and_what_to_do_wherever_standard_error_goes(self):
        """On a terminal and in a pipe alike, so that a log keeps it; the
        transcript stays as it is. Each run pauses 20 s between the attempts
        at the list page that fails: they all run side by side."""
        words = {
            "gone": b"framvik_export: the export is not complete: 0 photos, 0 fetched now, 0 failed\n"
                    b"framvik_export: list page 1 was answered 404 Not Found: the account gone may not exist\n",
            "busy": b"framvik_export: the export is not complete: 1 photo, 1 fetched now, 0 failed\n"
                    b"framvik_export: list page 2 could not be had (the answer 503 Service Unavailable): "
                    b"run the same command again later\n",
        }
        sleeps = b"get json...\nsleep 10s\nsleep 10s\n"
        transcripts = {
            "gone": b"=== page 1 START ===\n" + sleeps + b"=== page 1 END gets = 0 ===\n",
            "busy": b"=== page 1 START ===\nget json...\n00 http://img.framvik.example/photos/large/%d.jpg\n"
                    b"save xml...\n=== page 1 END gets = 1 ===\n=== page 2 START ===\n" % BUSYPHOTO +
                    sleeps + b"=== page 2 END gets = 0 ===\n",
        }
        rows = [(name, kind) for name in words for kind in ("terminal", "pipe")]
        shown = {}

        def run(name, kind):
            with tempfile.TemporaryDirectory() as work:
                if kind == "pipe":
                    tool = self.start(work, subprocess.PIPE, subprocess.PIPE, name=name)
                    out, err = tool.communicate(timeout=120)
                else:
                    master, slave = pty.openpty()
                    tty.setraw(slave)
                    tool = self.start(work, subprocess.PIPE, slave, name=name)
                    os.close(slave)
                    err = screen(readall(master))
                    out = tool.stdout.read()
                    tool.stdout.close()
                shown[(name, kind)] = (tool.wait(timeout=60), out, err)

        runs = [threading.Thread(target=run, args=r) for r in rows]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for name, kind in rows:
            with self.subTest(account=name, standard_error=kind):
                status, out, err = shown[(name, kind)]
                self.assertEqual(status, 0)
                self.assertEqual(err, words[name])
                closing = (b"\n\n\n=== JOB END ===\ntotal get photos = %d\n\n"
                           b"Please check the count of the photos on this page.\nhttp://framvik.example/photos/%s\n"
                           % (name == "busy", name.encode()))
                self.assertEqual(out, transcripts[name] + closing)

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
