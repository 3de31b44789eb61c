#!/usr/bin/env python3
"""What survives a power cut, end to end: the built framvik_export with a
preloaded library (tests/e2e/syncshim.cpp) that records each fsync,
futimens, rename, link and the closing block's write, in the order the tool made
them, and fails the sync of a chosen file or folder.

    python3 tests/e2e/test_durable.py --binary build/framvik_export \
        --shim build/tests/e2e/libframvik_syncshim.so [-k NAME]
"""

import argparse
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, HERE)

import test_export as base  # noqa: E402
from faultserver import Body  # noqa: E402

SHIM = None
STANDIN = {}
ACCOUNTS = {}
EIO = "Input/output error"


def setUpModule():
    def addaccounts(tree):
        ACCOUNTS["varaktig"] = tree.add("varaktig", [["jpg", "png", "mp4"], ["gif", "jpg"], []], photosize=3000)
    base.startstandin(STANDIN, "framvik-durable-", addaccounts)


def beforeclosing(transcript, line):
    """`transcript` with `line` printed right before the closing block."""
    return transcript.replace(b"\n\n\n=== JOB END ===", line.encode() + b"\n\n\n\n=== JOB END ===", 1)


class DurableTest(base.ExportCase):
    def exportshimmed(self, name, proxy, failsync="", prefix=(), options=(), error=b""):
        """A run with the shim preloaded (under the command `prefix`, with
        `options` before the name); its transcript and the steps it made.
        Its standard error, no terminal, must hold `error`: nothing, for a
        complete export."""
        log = os.path.join(self.workdir, "..", os.path.basename(self.workdir) + ".steps")
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env.update(HTTP_PROXY=proxy, LD_PRELOAD=SHIM, FRAMVIK_SYNCLOG=log, FRAMVIK_FAILSYNC=failsync)
        # An instrumented tool wants its runtime first; the shim only passes
        # its calls on, so it may come before it.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        done = subprocess.run([*prefix, base.BINARY, *options, name], cwd=self.workdir, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, error))
        with open(log) as f:
            steps = [line.rstrip("\n").split(" ") for line in f]
        os.remove(log)
        return done.stdout, steps

    def absolute(self, path):
        return os.path.normpath(os.path.join(os.path.realpath(self.workdir), path))

    def assertOnDiskInOrder(self, steps, folder, made):
        """Every name is given (a rename, or a link of a file made with
        none) after an fsync of what it names, or a sync of the whole file
        system, made after that file's times were set (but for an earlier
        snapshot set aside as PAGE.xml.old: it holds what its name held,
        which was given only once it was on the disk); the folder (and the
        one holding it, when the run `made` it) is synced, or its whole file
        system, after the last name given and before the closing block is
        written."""
        last = {}  # (step, path) -> index of its last futimens / fsync; ("syncfs", "") -> of the last syncfs
        named = 0
        for i, step in enumerate(steps):
            if step[0] in ("futimens", "fsync"):
                last[(step[0], step[1])] = i
            elif step[0] == "syncfs":
                last[("syncfs", "")] = i
            elif step[0] in ("rename", "link") and not step[2].endswith((".part", ".xml.old")):  # no run counts a .part
                source = self.absolute(step[1])
                synced = max(last.get(("fsync", source), -1), last.get(("syncfs", ""), -1))
                self.assertGreater(synced, -1, "%s named without a sync" % step[2])
                self.assertGreater(synced, last.get(("futimens", source), -1),
                                   "%s synced before its times were set" % step[2])
                named = i
        self.assertGreater(named, 0, "nothing was named")
        end = steps.index(["stdout", "JOB", "END"])
        folders = [self.absolute(folder)] + ([self.absolute(".")] if made else [])
        for path in folders:
            synced = [i for i, s in enumerate(steps) if s in (["fsync", path], ["syncfs", path])]
            self.assertTrue(synced and named < synced[-1] < end,
                            "%s not synced between the last name given and the closing block" % path)

    def test_a_name_is_given_only_to_a_file_on_the_disk_and_the_closing_block_follows_every_name(self):
        """A fresh export, a second run (each snapshot set aside, fetched
        anew, the old copy removed) and a third whose snapshot is refused
        (the old copy put back)."""
        acct, nginx, faults = ACCOUNTS["varaktig"], STANDIN["nginx"], STANDIN["faults"]
        out, steps = self.exportshimmed(acct.username, nginx.proxy)
        self.assertTranscript(out, base.walk(acct)[0])
        self.assertOnDiskInOrder(steps, acct.username, made=True)
        out, steps = self.exportshimmed(acct.username, nginx.proxy)
        self.assertTranscript(out, base.walk(acct, present={r.id for r in acct.photos})[0])
        self.assertOnDiskInOrder(steps, acct.username, made=False)
        self.assertIn(["rename", "./varaktig/1.xml", "./varaktig/1.xml.old"], steps)
        faults.reset()
        faults.script(acct.xmlurl(1), [Body(b"Error")])
        out, steps = self.exportshimmed(acct.username, faults.proxy)
        self.assertTranscript(out, base.walk(acct, present={r.id for r in acct.photos})[0])
        self.assertIn(["rename", "./varaktig/1.xml.old", "./varaktig/1.xml"], steps)
        self.assertOnDiskInOrder(steps, acct.username, made=False)
        self.assertExport(acct)

    def test_where_a_file_with_no_name_cannot_be_linked_each_is_renamed_from_its_temporary_name(self):
        """With its descriptors' entries in /proc hidden, as in a sandbox, no
        file made with no name can be linked into place: the run finds so
        with its first file and writes each under its temporary name,
        renamed once on the disk."""
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("unshare -m is not permitted here")
        acct, nginx = ACCOUNTS["varaktig"], STANDIN["nginx"]
        # The shell's process becomes the tool's (exec), and with it what is
        # mounted over its descriptors' folder.
        hidden = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc/$$/fd && exec "$@"', "sh"]
        out, steps = self.exportshimmed(acct.username, nginx.proxy, prefix=hidden)
        self.assertTranscript(out, base.walk(acct)[0])
        self.assertExport(acct)
        renamed = {(s[1], s[2]) for s in steps if s[0] == "rename"}
        for name in [r.filename for r in acct.photos] + [p.xmlname for p in acct.pages if p.photos]:
            final = "./varaktig/" + name
            self.assertIn((final + ".part", final), renamed)

    def test_the_file_system_is_synced_through_the_folder_opened_before_the_first_file(self):
        """A sync of the file system reports the write-back errors recorded
        since its descriptor was opened: every one the run makes goes
        through one descriptor of the export folder, opened before any file
        was made in it, so that a failed write-back of any file of the run
        is seen."""
        acct, nginx = ACCOUNTS["varaktig"], STANDIN["nginx"]
        out, steps = self.exportshimmed(acct.username, nginx.proxy)
        self.assertTranscript(out, base.walk(acct)[0])
        folder = self.absolute(acct.username)
        made = [i for i, s in enumerate(steps) if s[0] == "made" and s[1].startswith(folder + "/")]
        opened = [(i, s[1]) for i, s in enumerate(steps) if s[0] == "folder" and s[2] == folder]
        synced = {s[1] for s in steps if s[0] == "syncfd"}
        self.assertTrue(made and opened and synced, steps)
        self.assertLess(opened[0][0], made[0], "the folder is opened before its first file is made")
        self.assertEqual(synced, {opened[0][1]}, "every sync of the file system through that descriptor")

    def test_the_update_record_moves_once_every_photo_is_on_the_disk_and_before_the_closing_block(self):
        """Its bytes synced before its rename, which comes after every name
        the run gave and the sync of their folder; the folder synced again
        after it, before the closing block."""
        acct, nginx = ACCOUNTS["varaktig"], STANDIN["nginx"]
        out, steps = self.exportshimmed(acct.username, nginx.proxy, options=("-u",))
        self.assertTranscript(out, base.walk(acct)[0])
        record = "./varaktig/.framvik_update"
        moved = steps.index(["rename", record + ".part", record])
        self.assertOnDiskInOrder(steps[:moved] + steps[moved + 1:], acct.username, made=True)
        self.assertIn(["fsync", self.absolute(record + ".part")], steps[:moved])
        names = [i for i, s in enumerate(steps) if s[0] in ("rename", "link") and s[-1] != record]
        folder = [i for i, s in enumerate(steps) if s in (["fsync", self.absolute(acct.username)],
                                                          ["syncfs", self.absolute(acct.username)])]
        self.assertTrue(names and max(names) < moved, "every name given before the record's")
        self.assertTrue(any(max(names) < i < moved for i in folder), "their folder synced before the record moves")
        self.assertTrue(any(moved < i < steps.index(["stdout", "JOB", "END"]) for i in folder),
                        "the folder synced after the record moves, before the closing block")
        with open(os.path.join(self.workdir, record), "rb") as f:
            self.assertEqual(f.read(), b"framvik_export update record 1\nfrontier %s\n"
                             % acct.pages[0].records[0].id.encode())

    def test_an_update_whose_files_or_record_do_not_reach_the_disk_moves_no_record(self):
        acct, nginx = ACCOUNTS["varaktig"], STANDIN["nginx"]
        record = os.path.join(self.workdir, "varaktig", ".framvik_update")
        told = (b"framvik_export: the update record could not be written (sync ./varaktig/.framvik_update: %s): "
                b"the next --update walks down to the same photo again\n" % EIO.encode())
        cases = [
            # (what fails, the line before the closing block, standard error)
            ("the export folder", "/varaktig", "sync ./varaktig/: " + EIO, b""),
            ("the record", "/.framvik_update.part", None, told),
        ]
        for name, failing, line, stderr in cases:
            with self.subTest(name):
                for entry in os.listdir(self.workdir):
                    subprocess.run(["rm", "-rf", os.path.join(self.workdir, entry)], check=True)
                out, steps = self.exportshimmed(acct.username, nginx.proxy, failsync=failing, options=("-u",),
                                                error=stderr)
                whole = base.walk(acct)[0]
                self.assertTranscript(out, beforeclosing(whole, line) if line else whole)
                self.assertFalse(os.path.exists(record))
                self.assertFalse(os.path.exists(record + ".part"))

    def test_a_failed_sync_of_a_photo_is_a_failed_write_and_of_a_folder_one_line(self):
        acct, nginx = ACCOUNTS["varaktig"], STANDIN["nginx"]
        # The second page's photos share one sync with the first page's
        # snapshot, the second sync of files, and it fails: each file is
        # reported under its final name, before the page's END line, and no
        # photo is counted; the page takes no snapshot, and the walk ends
        # there.
        window = acct.pages[1].photos
        lines = "".join("sync ./varaktig/%s: %s\n" % (name, EIO)
                        for name in [acct.pages[0].xmlname] + [r.filename for r in window])
        whole = base.walk(acct)[0]
        photoslost = base.walk(acct, lost={r.id for r in window})[0].replace(
            b"=== page 2 END", lines.encode() + b"=== page 2 END", 1)
        got = len(acct.pages[0].photos)
        failed = base.notcomplete(got, got, len(window))
        cases = [
            ("the photos' files", "#2", photoslost, {r.id for r in window}, (acct.pages[0].photos, []), failed),
            # Once, before the closing block; the counts stand.
            ("the export folder", "/varaktig", beforeclosing(whole, "sync ./varaktig/: " + EIO), set(), None, b""),
            ("the folder holding it", None, beforeclosing(whole, "sync ./: " + EIO), set(), None, b""),
        ]
        for name, failing, transcript, lost, holds, error in cases:
            with self.subTest(name):
                for entry in os.listdir(self.workdir):
                    subprocess.run(["rm", "-rf", os.path.join(self.workdir, entry)], check=True)
                failing = failing or "/" + os.path.basename(os.path.realpath(self.workdir))
                out, _ = self.exportshimmed(acct.username, nginx.proxy, failsync=failing, error=error)
                self.assertTranscript(out, transcript)
                if holds:
                    self.assertHolds(acct, *holds)
                else:
                    self.assertExport(acct)
                # The next run finishes the export (the others were read
                # above, which may have moved their access times).
                out, _ = self.exportshimmed(acct.username, nginx.proxy)
                self.assertTranscript(out, base.walk(acct, present={r.id for r in acct.photos} - lost)[0])
                folder = os.path.join(self.workdir, acct.username)
                self.assertEqual(len(os.listdir(folder)), len(acct.photos) + 2)
                for r in acct.photos:
                    if r.id in lost:
                        self.assertFileFrom(os.path.join(folder, r.filename), r.path, r.mtime)


def main():
    global SHIM
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "..", "build", "framvik_export"))
    parser.add_argument("--shim", default=os.path.join(HERE, "..", "..", "build", "tests", "e2e",
                                                       "libframvik_syncshim.so"))
    args, rest = parser.parse_known_args()
    base.BINARY, SHIM = os.path.abspath(args.binary), os.path.abspath(args.shim)
    for path in (base.BINARY, SHIM):
        if not os.path.exists(path):
            sys.exit("no %s (build it, or name it with --binary / --shim)" % path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
