#!/usr/bin/env python3
"""Power cuts end to end: the built framvik_export exports from the stand-in
service (nginx on 127.0.0.1, reached through HTTP_PROXY) into a fresh ext4
or XFS on a loop device, and the file system is cut off at a random moment
during the export or in the seconds after it (tests/powercut/loopfs.py: what
a power cut leaves on the disk). Mounted again, the folder must hold no
wrong file: every file under a final name is the server's, byte for byte,
with its Last-Modified time. What the run had printed before the cut must be
on the disk: the photos of every page whose END line was out, and after the
closing block every snapshot too. A run over the folder then completes the
export exactly.

Two cuts of three fall in a fresh export, every third in a run over the
export the previous cut's completing run has just finished, where the page
snapshots are set aside and fetched anew. The moments are spread from 0.3 s
to 20 s after the run's first request is answered, evenly on a log scale: a fresh export takes
about 2 s, so about half of the cuts in fresh exports fall inside it. The
test syncs nothing itself once the tool runs.

Almost every cut falls where written data is still in the page cache (it
waits up to dirty_expire_centisecs, 30 s by default, to be written out).
The canaries show it: before each run the test makes empty files and puts
them on the disk, and while the run goes on it fills one with 64 KiB every
0.25 s, without any flush; after the cut it counts those filled but not
whole. A series with nothing wrong in which no canary was ever lost could
not have caught data left in the page cache, and fails.

With --update every cut falls in an update (`-u`): a fresh file system
gets a complete update of the account as it was before POSTED photos were
posted at its top, which writes the update record; then those are posted
and an update over the folder is cut, from 0.05 s to 5 s after its first
answer (it fetches a page and a half). Mounted again, the record must be
the one written before or the one the cut run wrote, whole, and every
photo the record stands for (every one listed below its frontier when it
was written) on the disk as served; every other file as served, a page
snapshot as either state of the account serves it. A completing update
must then end at the frontier the record names and leave every photo and
the record of the account as it is now.

    python3 tests/powercut/powercut.py --binary build/framvik_export --fs ext4|xfs [--update] [--cuts N] [--seed N]

FRAMVIK_POWERCUTS=N sets the number of cuts when --cuts is not given (10
by default). Needs root and loop devices; where they cannot be had it says
why and exits 77 (skipped).
"""

import argparse
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import account  # noqa: E402
import loopfs  # noqa: E402
import nginxrunner  # noqa: E402
import test_export as base  # noqa: E402

SKIPPED = 77
USERNAME = "strom"
# 6 pages of 25 photos, 16 KiB to 1 MiB (about 35 MiB in all), each photo
# sent at 16 MiB/s: a fresh export takes about 2 s.
PAGES, PERPAGE = 6, 25
SMALLEST, LARGEST = 16 << 10, 1 << 20
RATE = "16m"
EARLIEST, LATEST = 0.3, 20.0
CANARY_EVERY = 0.25
# The update series: photos posted between the record's update and the
# cut one, and when it is cut.
POSTED = 40
UPDATE_EARLIEST, UPDATE_LATEST = 0.05, 5.0
RECORD = ".framvik_update"


def photosizes(acct, rng):
    """Gives each photo random bytes, sized log-uniformly, its time kept."""
    for r in acct.photos:
        size = int(math.exp(rng.uniform(math.log(SMALLEST), math.log(LARGEST))))
        with open(r.path, "wb") as f:
            f.write(account.withouterror(rng.randbytes(size)))
        os.utime(r.path, (r.mtime, r.mtime))


def moments(rng, count, earliest=EARLIEST, latest=LATEST):
    """`count` moments from `earliest` to `latest`, one in each of `count`
    equal stretches of the log scale, in random order."""
    low, high = math.log(earliest), math.log(latest)
    step = (high - low) / max(count, 1)
    picked = [math.exp(low + (i + rng.random()) * step) for i in range(count)]
    rng.shuffle(picked)
    return picked


def readquietly(path):
    """The bytes of `path`, read without moving its access time."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOATIME", 0))
    with os.fdopen(fd, "rb") as f:
        return f.read()


def syncdir(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class Canaries(threading.Thread):
    """Empty files made and put on the disk before a run (`make`), filled
    with 64 KiB each, one every CANARY_EVERY seconds and with no flush,
    while the run goes on, until stopped or the file system refuses. After
    the cut, a canary filled but not whole had its data still in the page
    cache: nothing, the tool's flushes included, had written it out."""

    SLOTS = 240  # a minute's worth

    def __init__(self, folder, prefix):
        super().__init__(daemon=True)
        self.folder = folder
        self.prefix = prefix  # names of their own at each cut
        self.filled = 0
        self.halt = threading.Event()

    def path(self, n):
        return os.path.join(self.folder, "%s%d" % (self.prefix, n))

    def content(self, n):
        return random.Random(self.path(n)).randbytes(64 << 10)

    def make(self):
        os.makedirs(self.folder, exist_ok=True)
        for n in range(self.SLOTS):
            open(self.path(n), "wb").close()
        syncdir(self.folder)
        syncdir(os.path.dirname(self.folder))

    def run(self):
        for n in range(self.SLOTS):
            # Not truncated on opening: ext4 and XFS write out a file
            # truncated to nothing when it is closed.
            try:
                with open(os.open(self.path(n), os.O_WRONLY), "wb") as f:
                    f.write(self.content(n))
            except OSError:
                return  # cut off
            self.filled = n + 1
            if self.halt.wait(CANARY_EVERY):
                return

    def stop(self):
        self.halt.set()
        self.join()

    def lost(self):
        """How many canaries were filled before the cut, and how many of
        those are not whole after it."""
        return self.filled, sum(readquietly(self.path(n)) != self.content(n) for n in range(self.filled))


class Outcome:
    """What one cut showed."""

    def __init__(self):
        self.checked = 0  # files under a final name compared with the server's
        self.wrong = []  # "NAME: what is wrong"
        self.missing = []  # counted before the cut, not on the disk after it
        self.rerun = []  # what the completing run got wrong


def served(acct):
    """Final name -> (served file, its time) for every file an export holds."""
    names = {r.filename: (r.path, r.mtime) for r in acct.photos}
    for p in acct.pages:
        if p.photos:
            names[p.xmlname] = names[p.xmlname + ".old"] = (p.xmlpath, p.xmlmtime)
    return names


def difference(path, servedpath, mtime):
    """What differs between the file at `path` and the served one, or None."""
    st = os.stat(path)
    want = readquietly(servedpath)
    got = readquietly(path)
    if got != want:
        if len(got) != len(want):
            return "%d bytes, served %d" % (len(got), len(want))
        return "bytes differ from the served ones"
    if (st.st_mtime_ns, st.st_atime_ns) != (mtime * 10**9, mtime * 10**9):
        return "times %d/%d ns, Last-Modified %d s" % (st.st_mtime_ns, st.st_atime_ns, mtime)
    return None


def checkfolder(folder, acct, outcome):
    """Every file under a final name as served; temporary files aside."""
    expected = served(acct)
    if not os.path.isdir(folder):
        return set()
    present = set()
    for name in sorted(os.listdir(folder)):
        if name.endswith(".part"):
            continue
        if name not in expected:
            outcome.wrong.append("%s: a stray file" % name)
            continue
        outcome.checked += 1
        present.add(name)
        problem = difference(os.path.join(folder, name), *expected[name])
        if problem:
            outcome.wrong.append("%s: %s" % (name, problem))
    return present


def counted(transcript, acct, snapshots=True):
    """The final names that the lines printed so far promise on the disk:
    the photos of each page whose END line is out, and once the closing
    block is out, with `snapshots`, those of the productive pages as well."""
    names = set()
    for number, gets in re.findall(rb"=== page (\d+) END gets = (\d+) ===\n", transcript):
        page = acct.pages[int(number) - 1]
        names |= {r.filename for r in page.photos}
        if int(gets) != len(page.photos):
            names.add("(page %s counted %s of %d photos)" % (number.decode(), gets.decode(), len(page.photos)))
    if snapshots and b"=== JOB END ===\n" in transcript:
        names |= {p.xmlname for p in acct.pages if p.photos}
    return names


class Series:
    """The cuts on one kind of file system."""

    def __init__(self, binary, kind, acct, nginx, scratch):
        self.binary = binary
        self.acct = acct
        self.nginx = nginx
        images = loopfs.imagedir() or scratch
        self.fs = loopfs.LoopFs(kind, os.path.join(images, "framvik-powercut-%d-%s.img" % (os.getpid(), kind)),
                                os.path.join(scratch, "mnt"))
        self.scratch = scratch
        self.totals = {"cuts": 0, "checked": 0, "wrong": 0, "missing": 0, "rerun": 0, "sensitive": 0}

    @property
    def folder(self):
        return os.path.join(self.fs.mountpoint, self.acct.username)

    def env(self):
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
        env["HTTP_PROXY"] = self.nginx.proxy
        return env

    def canaries(self, number):
        return Canaries(os.path.join(self.fs.mountpoint, "canaries"), "cut%d-" % number)

    def fresh(self, number):
        """A new file system, empty but for the canaries of cut `number`,
        which are on the disk before the tool starts."""
        if self.fs.mounted:
            self.fs.unmount()
        self.fs.make()
        self.fs.mount()
        self.canaries(number).make()

    def firstanswer(self, mark, tool):
        """The moment nginx logs its first answer after `mark`: the export
        has begun (a program under Wine takes a second or two to start)."""
        while os.path.getsize(self.nginx.accesslog) <= mark and tool.poll() is None:
            time.sleep(0.005)
        return time.monotonic()

    def cutrun(self, number, moment, words=()):
        """Runs the tool (with `words` before the name) and cuts the file
        system `moment` seconds after its first request is answered. Returns
        the transcript printed before the cut, whether the run had ended, and
        the canaries."""
        canaries = self.canaries(number)
        with tempfile.TemporaryFile(dir=self.scratch) as out:
            mark = self.nginx.mark()
            tool = subprocess.Popen([self.binary, *words, self.acct.username], cwd=self.fs.mountpoint, env=self.env(),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            canaries.start()
            started = self.firstanswer(mark, tool)
            time.sleep(max(0.0, started + moment - time.monotonic()))
            ended = tool.poll() is not None
            out.seek(0)
            transcript = out.read()  # all of it printed before the cut
            self.fs.cut()
            if tool.poll() is None:
                os.kill(tool.pid, signal.SIGKILL)  # the machine stops with its disk
            tool.wait()
            canaries.stop()
        return transcript, ended, canaries

    def complete(self, outcome):
        """A run over the folder, not cut, must finish the export exactly."""
        done = subprocess.run([self.binary, self.acct.username], cwd=self.fs.mountpoint, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        expected = base.walk(self.acct)[0]  # the same whatever is present
        if done.returncode != 0 or done.stdout != expected:
            outcome.rerun.append("its exit status was %d, its transcript %s" % (
                done.returncode, "as expected" if done.stdout == expected else "different:\n"
                + done.stdout.decode("utf-8", "replace")[-2000:]))
        photos, pages = base.walked(self.acct)
        want = sorted([r.filename for r in photos] + [p.xmlname for p in pages])
        got = sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []
        if got != want:
            outcome.rerun.append("the folder holds %s; missing %s" % (
                sorted(set(got) - set(want)), sorted(set(want) - set(got))))
        for name, (path, mtime) in served(self.acct).items():
            if name in got:
                problem = difference(os.path.join(self.folder, name), path, mtime)
                if problem:
                    outcome.rerun.append("%s: %s" % (name, problem))

    def cut(self, number, moment, fresh):
        if fresh or not self.fs.mounted:
            self.fresh(number)
        transcript, ended, canaries = self.cutrun(number, moment)
        self.fs.unmount()
        self.fs.mount()
        outcome = Outcome()
        present = checkfolder(self.folder, self.acct, outcome)
        outcome.missing = sorted(counted(transcript, self.acct) - present)
        filled, lost = canaries.lost()
        # The next cut's canaries, on the disk before the completing run
        # starts, so that their sync puts nothing of a cut run there.
        self.canaries(number + 1).make()
        self.complete(outcome)
        self.report(number, moment, "fresh export" if fresh else "run over a finished export", ended, outcome,
                    (filled, lost))
        return outcome

    def report(self, number, moment, what, ended, outcome, canaries):
        t = self.totals
        t["cuts"] += 1
        t["checked"] += outcome.checked
        t["wrong"] += len(outcome.wrong)
        t["missing"] += len(outcome.missing)
        t["rerun"] += bool(outcome.rerun)
        t["sensitive"] += canaries[1] > 0
        print("powercut %s: cut %d at %.2f s into the run, %s, %s: %d files under final names checked, %d wrong, "
              "%d counted but not on the disk; canaries: %d filled, %d not whole; "
              "completing run %s" % (
                  self.fs.kind, number, moment, what,
                  "after the run ended" if ended else "during the run", outcome.checked, len(outcome.wrong),
                  len(outcome.missing), *canaries, "wrong" if outcome.rerun else "exact"), flush=True)
        for line in outcome.wrong[:10]:
            print("    wrong: %s" % line)
        if len(outcome.wrong) > 10:
            print("    ... and %d more wrong files" % (len(outcome.wrong) - 10))
        for line in outcome.missing[:10]:
            print("    counted, not on the disk: %s" % line)
        for line in outcome.rerun[:10]:
            print("    completing run: %s" % line)
        sys.stdout.flush()


def recordtext(frontier):
    return b"framvik_export update record 1\nfrontier %s\n" % frontier.encode()


class States:
    """The account as it was before POSTED photos were posted at its top
    (`before`) and as it is after (`after`), either served on demand."""

    def __init__(self, tree, rng):
        self.posting = account.Posting(tree, USERNAME, PERPAGE, photosize=1)
        self.posting.post(["jpg", "png", "gif"] * ((PAGES * PERPAGE) // 3))
        self.older = list(self.posting.records[POSTED:])
        self.after = self.posting.publish()
        photosizes(self.after, rng)
        self.serve("before")

    def serve(self, state):
        """Writes the list pages of `state`; returns that account."""
        self.posting.records = self.older if state == "before" else [r for p in self.after.pages for r in p.records]
        acct = self.posting.publish()
        setattr(self, state, acct)
        return acct


class UpdateSeries(Series):
    """The cuts of update runs, each over a fresh file system holding a
    complete update of the account before the photos posted since."""

    def __init__(self, binary, kind, states, nginx, scratch):
        super().__init__(binary, kind, states.after, nginx, scratch)
        self.states = states

    def run(self, timeout=600):
        return subprocess.run([self.binary, "-u", USERNAME], cwd=self.fs.mountpoint, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)

    def record(self):
        path = os.path.join(self.folder, RECORD)
        return readquietly(path) if os.path.exists(path) else None

    def newest(self, state):
        return getattr(self.states, state).pages[0].records[0].id

    def snapshots(self):
        """Of each page snapshot's name, the bytes either state serves."""
        names = {}
        for acct in (self.states.before, self.states.after):
            for p in acct.pages:
                if p.photos:
                    data = account._xmlpage(USERNAME, p.number, p.records)
                    for name in (p.xmlname, p.xmlname + ".old"):
                        names.setdefault(name, set()).add(data)
        return names

    def checkfolder(self, outcome):
        """Every photo as served; every snapshot as one of the two states
        serves its page; the record one of the two, whole. Returns the
        photos present and the record."""
        photos = {r.filename: r for r in self.states.after.photos}
        snapshots = self.snapshots()
        present = set()
        record = self.record()
        if record not in (recordtext(self.newest("before")), recordtext(self.newest("after"))):
            outcome.wrong.append("%s: %r is neither record" % (RECORD, record))
        for name in sorted(os.listdir(self.folder)):
            path = os.path.join(self.folder, name)
            if name.endswith(".part") or name == RECORD:
                continue
            outcome.checked += 1
            if name in photos:
                present.add(name)
                problem = difference(path, photos[name].path, photos[name].mtime)
            elif name in snapshots:
                problem = None if readquietly(path) in snapshots[name] else "bytes of neither state's page"
            else:
                problem = "a stray file"
            if problem:
                outcome.wrong.append("%s: %s" % (name, problem))
        return present, record

    def stands(self, record):
        """The photos the record `record` stands for: every one listed below
        its frontier (the frontier included) when it was written."""
        acct = self.states.after if record == recordtext(self.newest("after")) else self.states.before
        return {r.filename for r in acct.photos}

    def complete(self, outcome, record):
        """An update over the folder, not cut, must end at the page that holds
        the record's frontier and leave the account's every photo and its
        newest record."""
        done = self.run()
        after = self.states.after
        frontier = self.newest("after" if record == recordtext(self.newest("after")) else "before")
        stop = next(p.number for p in after.pages if any(r.id == frontier for r in p.records))
        shown = base.walk(account.Account(USERNAME, after.pages[:stop]))[0]
        closing = b"\n\n\n=== JOB END ==="
        expected = shown.replace(closing, b"=== update: page %d holds the last complete export's newest photo ===\n"
                                 % stop + closing, 1)
        if done.returncode != 0 or done.stdout != expected or done.stderr:
            outcome.rerun.append("its exit status was %d, standard error %r, its transcript %s" % (
                done.returncode, done.stderr[-500:], "as expected" if done.stdout == expected else "different:\n"
                + done.stdout.decode("utf-8", "replace")[-2000:]))
        got = set(os.listdir(self.folder))
        missing = {r.filename for r in after.photos} - got
        if missing:
            outcome.rerun.append("missing %s" % sorted(missing))
        if self.record() != recordtext(self.newest("after")):
            outcome.rerun.append("the record is %r" % self.record())

    def cut(self, number, moment, fresh=True):
        self.fresh(number)
        self.states.serve("before")
        done = self.run()
        if done.returncode != 0 or self.record() != recordtext(self.newest("before")):
            raise RuntimeError("the update before the cut failed: %r" % done)
        self.states.serve("after")
        transcript, ended, canaries = self.cutrun(number, moment, words=["-u"])
        self.fs.unmount()
        self.fs.mount()
        outcome = Outcome()
        present, record = self.checkfolder(outcome)
        outcome.missing = sorted((self.stands(record) | counted(transcript, self.acct, snapshots=False))
                                 - present)
        filled, lost = canaries.lost()
        self.canaries(number + 1).make()
        self.complete(outcome, record)
        which = {recordtext(self.newest("after")): "the new record", recordtext(self.newest("before")): "the old record"}
        self.report(number, moment, "update, %s after the cut" % which.get(record, "no whole record"), ended, outcome,
                    (filled, lost))
        return outcome


def standin(scratch, rng, update=False):
    folder = os.path.join(scratch, "standin")
    os.mkdir(folder)
    os.chmod(folder, 0o755)  # nginx runs as nobody
    tree = account.Tree(os.path.join(folder, "tree"))
    if update:
        acct = States(tree, rng)
    else:
        acct = tree.add(USERNAME, account.uniformlayout(PAGES, PERPAGE), photosize=1)
        photosizes(acct, rng)
    nginx = nginxrunner.Nginx(tree.root, os.path.join(folder, "run"), rate=RATE)
    nginx.start()
    return acct, nginx


def runseries(binary, kind, count, seed, update=False):
    scratch = tempfile.mkdtemp(prefix="framvik-powercut-%s-" % kind)
    os.chmod(scratch, 0o755)
    rng = random.Random(seed)
    acct, nginx = standin(scratch, rng, update)
    series = None
    try:
        if update:
            series = UpdateSeries(binary, kind, acct, nginx, scratch)
            for number, moment in enumerate(moments(rng, count, UPDATE_EARLIEST, UPDATE_LATEST), start=1):
                series.cut(number, moment)
        else:
            series = Series(binary, kind, acct, nginx, scratch)
            fresh = [i % 3 != 2 for i in range(count)]
            times = iter(moments(rng, fresh.count(True)))
            again = iter(moments(rng, fresh.count(False)))
            for number, isfresh in enumerate(fresh, start=1):
                series.cut(number, next(times) if isfresh else next(again), isfresh)
    finally:
        if series:
            series.fs.release()
        nginx.stop()
    t = series.totals
    print("powercut %s: %d cuts (seed %d), %d files under final names checked, %d wrong, %d counted but not on "
          "the disk, %d completing runs wrong; %d cuts lost a canary's data" % (
              kind, t["cuts"], seed, t["checked"], t["wrong"], t["missing"], t["rerun"], t["sensitive"]))
    failed = t["wrong"] or t["missing"] or t["rerun"]
    if not failed and not t["sensitive"]:
        # Nothing wrong, but nothing shows that a missing flush would have been seen.
        with open("/proc/sys/vm/dirty_expire_centisecs") as f:
            expire = f.read().strip()
        print("powercut %s: FAILED: no cut found a canary filled but not whole, so none fell while data "
              "written without a flush was still in the page cache (vm.dirty_expire_centisecs is %s)"
              % (kind, expire))
        failed = True
    if not failed:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print("powercut %s: FAILED; the stand-in service is kept in %s" % (kind, scratch))
    return 1 if failed else 0


def main():
    # A stop from outside (ctest's timeout) still unmounts and detaches.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("powercut: stopped by SIGTERM"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fs", choices=sorted(loopfs.MKFS), required=True)
    parser.add_argument("--cuts", type=int, default=int(os.environ.get("FRAMVIK_POWERCUTS", "10")))
    parser.add_argument("--update", action="store_true", help="every cut in an update (-u) after photos were posted")
    parser.add_argument("--seed", type=int, default=None, help="random by default; printed in the summary")
    args = parser.parse_args()
    if args.cuts < 1:
        parser.error("--cuts (or FRAMVIK_POWERCUTS) must be at least 1")
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("no framvik_export binary at %s" % binary)
    why = loopfs.unavailable(args.fs)
    if why:
        print("powercut %s: SKIPPED: %s" % (args.fs, why))
        return SKIPPED
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    return runseries(binary, args.fs, args.cuts, seed, args.update)


if __name__ == "__main__":
    sys.exit(main())
