#!/usr/bin/env python3
"""Writes end to end: two runs of the built framvik_export over one folder,
a photo larger than the tool could hold, streamed to its file, and a list
page larger than its address space, scanned as it arrives.

    python3 tests/e2e/test_writes.py --binary build/framvik_export [-k NAME]
"""

import argparse
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import test_export as base  # noqa: E402
from faultserver import Pieces, Stall, Stream, streamed  # noqa: E402

LARGE = 256 << 20
MIB = 1 << 20
STANDIN = {}
ACCOUNTS = {}


def setUpModule():
    def addaccounts(tree):
        ACCOUNTS["delning"] = tree.add("delning", [["jpg", "png"], []], photosize=512 * 1024)
        ACCOUNTS["stor"] = tree.add("stor", [["jpg"], []], photosize=1)
        ACCOUNTS["vid"] = tree.add("vid", [["jpg", "png"], []], photosize=1024)
    base.startstandin(STANDIN, "framvik-writes-", addaccounts)


def toolenv(proxy):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
    env["HTTP_PROXY"] = proxy
    return env


def waitfor(check, seconds=60):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def namelesswritten(pid, folder):
    """The size of a file with no name in `folder` that process `pid` holds
    open, or 0."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
            if target.startswith(folder + "/#") and target.endswith(" (deleted)"):
                return os.stat(os.path.join(fds, fd)).st_size
        except OSError:
            pass
    return 0


class WritesTest(base.ExportCase):
    def test_a_photo_another_run_is_writing_is_fetched_by_both(self):
        """Run A stalls halfway through a photo, written to a file with no
        name; run B over the same folder meanwhile finds nothing there,
        fetches the photo too and finishes. Once released, A finds B's copy
        under the name, which stands for its own: both transcripts and the
        export are whole."""
        acct, faults = ACCOUNTS["delning"], STANDIN["faults"]
        photo = acct.pages[0].photos[0]
        stall = Stall(320 * 1024)  # past the first 128 KiB writes, which reach the disk
        faults.reset()
        faults.script(photo.url, [stall])
        folder = os.path.join(os.path.realpath(self.workdir), acct.username)
        with tempfile.TemporaryFile() as out:
            first = subprocess.Popen([base.BINARY, acct.username], cwd=self.workdir, env=toolenv(faults.proxy),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(stall.asked.wait(60), "the stalled photo was never asked for")
                self.assertTrue(waitfor(lambda: namelesswritten(first.pid, folder) > 0), "no file written")
                self.assertEqual(os.listdir(folder), [], "a name given to a file being written")
                second = self.export(acct.username, proxy=STANDIN["nginx"].proxy)
                self.assertTrue(os.path.exists(os.path.join(folder, photo.filename)))
            finally:
                stall.release.set()
                status = first.wait(timeout=120)
            out.seek(0)
            transcript = out.read()
        self.assertTranscript(second, base.walk(acct)[0])
        self.assertEqual(status, 0)
        self.assertTranscript(transcript, base.walk(acct)[0])
        self.assertExport(acct)

    def test_a_large_chunked_photo_is_stored_byte_for_byte(self):
        acct, faults = ACCOUNTS["stor"], STANDIN["faults"]
        photo = acct.pages[0].photos[0]
        faults.reset()
        faults.script(photo.url, [Stream(LARGE)])
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen([base.BINARY, acct.username], cwd=self.workdir, env=toolenv(faults.proxy),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            transcript = out.read()
        self.assertEqual(p.returncode, 0)
        self.assertTranscript(transcript, base.walk(acct)[0])
        stored = os.path.join(self.workdir, acct.username, photo.filename)
        self.assertEqual(os.path.getsize(stored), LARGE)
        want, got = hashlib.sha256(), hashlib.sha256()
        for piece in streamed(LARGE):
            want.update(piece)
        with open(stored, "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                got.update(piece)
        self.assertEqual(got.hexdigest(), want.hexdigest())
        # Memory is the benchmark's to judge; shown here for the record.
        print("\n[ %d MiB chunked photo: peak RSS %.1f MiB ]" % (LARGE >> 20, usage.ru_maxrss / 1024),
              file=sys.stderr)

    def test_a_list_page_past_the_address_space_is_scanned_as_it_arrives(self):
        """The first list page holds 600 MiB of blanks after its first
        record's line, and the tool runs with 1 GiB of address space (what a
        32-bit program has to spare): both photos are stored and the run
        ends with its closing block. The server makes the blanks as it
        sends them."""
        with open(base.BINARY, "rb") as f:
            program = f.read()
        if b"__asan_init" in program or b"__tsan_init" in program:
            self.skipTest("a sanitizer reserves more address space than the limit")
        acct, faults = ACCOUNTS["vid"], STANDIN["faults"]

        def spread(content):
            cut = content.index(b",\n")
            yield content[:cut]
            for _ in range(600):
                yield b" " * MIB
            yield content[cut:]

        faults.reset()
        faults.script(acct.jsonurl(1), [Pieces(spread)])
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))  # noqa: E731
        done = subprocess.run([base.BINARY, acct.username], cwd=self.workdir, env=toolenv(faults.proxy),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300, preexec_fn=limit)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertTranscript(done.stdout, base.walk(acct)[0])
        self.assertExport(acct)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    args, rest = parser.parse_known_args()
    base.BINARY = os.path.abspath(args.binary)
    if not os.access(base.BINARY, os.X_OK):
        sys.exit("no framvik_export binary at %s (build it, or name it with --binary)" % base.BINARY)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
