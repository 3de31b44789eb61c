"""The benchmark's cases: what each run starts from, the requests the tool
must make, the list the baselines fetch, and the targets it is held to."""

import re

from tree import Spec

MIB = 1 << 20
GIB = 1 << 30

SPECS = {s.name: s for s in [
    Spec("b20x50", 20, 50, 64 << 10, 10_000_000),
    Spec("b5x40", 5, 40, 64 << 10, 70_000_000),
    Spec("b10x20", 10, 20, 2 << 20, 20_000_000),
    Spec("b1x50000", 1, 50_000, 1 << 10, 30_000_000),
    Spec("b256m", 1, 1, 256 << 20, 40_000_000),
    # 256 MiB of zeros, about 256 KiB gzip-encoded on the wire.
    Spec("b256mgz", 1, 1, 256 << 20, 50_000_000, kind="gzipped"),
    # Sparse: no disk behind the zeros, random bytes at 0, 2 GiB, 4 GiB, end.
    Spec("b5g", 1, 1, 5 * GIB, 60_000_000, kind="sparse"),
    # The update cases': an account of 200 pages, and one to which 33
    # photos were posted at the top since its last update.
    Spec("b200x20", 200, 20, 4 << 10, 80_000_000),
    Spec("p200x20", 200, 20, 4 << 10, 90_000_000, posted=33),
]}


class Case:
    """`fresh` runs start from an empty directory; the others from the
    finished export, where only list pages and snapshots are fetched.
    `targets` are (what, limit) pairs, all to be met: what is "ratio"
    (tool/curl wall time), "syncratio" (tool/(curl; sync) wall time),
    "cpuratio" (the tool's user+sys over curl's), "cpu" (the tool's
    user+sys) or "rss" (its peak). `slowsync`: every client runs with
    bench/slowsync.cpp preloaded; `relay`: every client goes through the
    delaying relay (bench/relay.py)."""

    far = None  # FarCase sets the relay's delay each way, in seconds

    def __init__(self, key, title, spec, fresh, targets, short=False, big=False, slowsync=False, relay=False):
        self.key, self.title, self.fresh, self.targets = key, title, fresh, targets
        self.spec = SPECS[spec]
        self.account = None  # the account.Account, once the tree is built
        self.short = short  # a run of well under a second: four times the runs against the noise
        # Gigabytes per run: each export is removed once checked, and wget,
        # a third copy to write, stays out; more runs, as their times vary
        # with the host's memory.
        self.big = big
        self.slowsync, self.relay = slowsync, relay

    def runs(self, asked):
        """Even, so that each client goes first in half the runs: a run can
        find the machine as the one before it left it."""
        n = 4 * asked if self.short else 2 * asked if self.big else asked
        return n + n % 2

    def toolurls(self):
        """Every URL the tool must request, in order, with the file a
        baseline stores it in."""
        a, urls = self.account, []
        for page in a.pages:
            urls.append((a.jsonurl(page.number), "%d.json" % page.number))
            if not page.photos:
                break
            if self.fresh:
                urls += [(r.url, r.filename) for r in page.photos]
            urls.append((a.xmlurl(page.number), page.xmlname))
        return urls

    def describe(self):
        said = {"ratio": "tool/curl <= %.2f", "syncratio": "tool/(curl; sync) <= %.2f",
                "cpuratio": "CPU tool/curl <= %.2f", "cpu": "user+sys <= %.2f s", "rss": "peak RSS <= %.1f MiB"}
        return ", ".join(said[what] % (limit / MIB if what == "rss" else limit) for what, limit in self.targets)

    def met(self, summary):
        value = {"ratio": summary["ratio"], "syncratio": summary["syncratio"],
                 "cpuratio": summary["toolcpu"] / summary["curlcpu"], "cpu": summary["toolcpu"],
                 "rss": summary["toolrss"]}
        return all(value[what] <= limit for what, limit in self.targets)


class FarCase(Case):
    """A fresh export from a far server: every client through a relay that
    holds each byte `delay` seconds each way and charges each new
    connection a handshake's round trip. The tool runs with each count of
    `JOBS` photos at once (`-j N`; without the option when the build has
    none, as `-j 1`), against one curl process (one connection, one
    transfer at a time) and `curl -Z --parallel-max 4` over the same list.
    `targets` are (what, limit) pairs over the medians of the per-run
    ratios: "j4/par4" (-j 4 over curl -Z), "j8/par4" (-j 8 over curl -Z),
    "j4/curl" (-j 4 over one curl process), "j8/j4" (-j 8 over -j 4),
    "j4/j1" (-j 4 over -j 1); they need the option, and are not checked
    without it. A second-run case (`fresh` false) starts from the finished
    export, one for each count of photos at once."""

    JOBS = (1, 4, 8)
    PARALLEL = 4  # curl -Z --parallel-max

    def __init__(self, delayms, size, targets=None):
        spec, what = {"64k": ("b5x40", "5 pages x 40 photos x 64 KiB"),
                      "2m": ("b10x20", "10 pages x 20 photos x 2 MiB"),
                      "again-64k": ("b5x40", "second run over the finished 5 x 40 export")}[size]
        title = "far server, %s, %d ms each way" % (what, delayms)
        # The second run fetches the list pages and snapshots alone, every
        # photo present; the baselines fetch the same eleven documents.
        fresh = not size.startswith("again")
        super().__init__("far%d-%s" % (delayms, size), title, spec, fresh, targets or [], relay=True)
        self.far, self.delayms = delayms / 1000.0, delayms

    def runs(self, asked):
        """A run at 50 ms each way takes tens of seconds: half the runs from there."""
        n = asked if self.delayms < 50 else (asked + 1) // 2
        return max(2, n + n % 2)

    def describe(self):
        said = {"j4/par4": "-j 4/(curl -Z) <= %.2f", "j8/par4": "-j 8/(curl -Z) <= %.2f",
                "j4/curl": "-j 4/curl <= %.2f", "j8/j4": "-j 8/-j 4 <= %.2f", "j4/j1": "-j 4/-j 1 <= %.2f"}
        return ", ".join(said[what] % limit for what, limit in self.targets) or "none (reported)"

    def met(self, summary):
        return all(summary["ratios"][what] <= limit for what, limit in self.targets)

    @staticmethod
    def parse(key):
        """`farD-64k`, `farD-2m` or `farD-again-64k` for any whole D
        (milliseconds each way)."""
        m = re.fullmatch(r"far(\d+)-(64k|2m|again-64k)", key)
        return FarCase(int(m.group(1)), m.group(2)) if m else None


FARTARGETS = {"64k": [("j4/par4", 1.00), ("j8/par4", 0.60), ("j4/curl", 0.35), ("j8/j4", 1.00)],
              "2m": [("j4/par4", 1.00), ("j8/j4", 1.00)],
              # Page 1's list, then five rounds of a snapshot beside the next
              # list: 6 round trips against 11 at -j 1.
              "again-64k": [("j4/j1", 0.60)]}

CASES = [
    Case("fresh-64k", "fresh export, 20 pages x 50 photos x 64 KiB", "b20x50", True,
         [("syncratio", 1.00), ("cpuratio", 1.00)], short=True),
    Case("fresh-2m", "fresh export, 10 pages x 20 photos x 2 MiB", "b10x20", True, [("syncratio", 1.00)]),
    Case("fresh-1k", "fresh export, 1 page x 50,000 photos x 1 KiB", "b1x50000", True, [("syncratio", 1.00)]),
    Case("again-64k", "second run over the finished 20 x 50 export", "b20x50", False, [("syncratio", 1.00)],
         short=True),
    Case("cpu-50k", "one page of 50,000 records, every photo present", "b1x50000", False, [("cpu", 0.30)],
         short=True),
    # Every sync 10 ms slower, as on an external disk.
    Case("slow-64k", "fresh 20 x 50 x 64 KiB, every sync 10 ms slower", "b20x50", True, [("syncratio", 1.25)],
         slowsync=True),
    # About 20 ms a round trip, as over the internet.
    Case("latency-64k", "fresh 20 x 50 x 64 KiB through a relay of 20 ms a round trip", "b20x50", True,
         [("ratio", 1.02)], relay=True),
    Case("rss-256m", "one 256 MiB photo", "b256m", True, [("rss", 16 * MIB), ("syncratio", 1.00)]),
    Case("gzip-256m", "one 256 MiB gzip bomb photo, gzip-encoded", "b256mgz", True, [("rss", 16 * MIB)]),
    Case("sparse-5g", "one 5 GiB photo", "b5g", True, [("rss", 16 * MIB), ("syncratio", 1.05)], big=True),
]

# The far-server cases: at 10 ms each way (a 20 ms round trip) with their
# targets, at 50 ms (100 ms) reported only. `bench/run far` runs these six;
# `bench/run far25-64k` makes one of any delay.
FARCASES = [FarCase(10, "64k", FARTARGETS["64k"]), FarCase(10, "2m", FARTARGETS["2m"]),
            FarCase(10, "again-64k", FARTARGETS["again-64k"]),
            FarCase(50, "64k"), FarCase(50, "2m"), FarCase(50, "again-64k")]


class UpdateCase(Case):
    """The tool with --update (`tool-u`) against the same tool without it
    (`tool`), alternating, each in a folder of its own, at -j 1. `state`:
    "fresh", both from an empty folder; "uptodate", each over a finished
    export made with --update (its record written); "posted", each over
    the export and record of the account before its last photos were
    posted (`spec.posted`), the served lists those after, the folder put
    back as it was before each run (the photos posted removed, the record
    as that update left it). `delayms`: every client through the far
    relay. `targets`: ("update/plain", limit) over the median of the
    per-run ratios tool-u/tool."""

    update = True

    def __init__(self, key, title, spec, state, targets, delayms=0, short=False):
        super().__init__(key, title, spec, state == "fresh", targets, short=short, relay=bool(delayms))
        self.state, self.delayms = state, delayms
        self.far = delayms / 1000.0 if delayms else None

    @property
    def served(self):
        """The account as the measured runs find it served."""
        return self.account.after if self.state == "posted" else self.account

    def stop(self):
        """The page an update stops after: the one that lists the newest
        record of the state the record was written in."""
        if self.state == "fresh":
            return None
        return self.spec.posted // self.spec.perpage + 1

    def urls(self, client):
        """The requests `client` must make, in order, and the photos it
        must print in its total."""
        acct, present = self.served, set()
        if self.state != "fresh":
            present = {r.id for r in acct.photos[self.spec.posted:]}
        stop = self.stop() if client == "tool-u" else None
        urls, total = [], 0
        for page in acct.pages[:stop]:
            urls.append(acct.jsonurl(page.number))
            if not page.photos:
                break
            urls += [r.url for r in page.photos if r.id not in present]
            urls.append(acct.xmlurl(page.number))
            total += len(page.photos)
        return urls, total

    def describe(self):
        return ", ".join("--update/without <= %.2f" % limit for _, limit in self.targets) or "none (reported)"

    def met(self, summary):
        return all(summary["ratio"] <= limit for _, limit in self.targets)


UPDATECASES = [
    # The floor at -j 1: a connection, page 1's list, its snapshot: 3
    # round trips against 12, 0.25, plus the run's fixed cost.
    UpdateCase("update-far10-64k", "far server, the finished 5 x 40 export up to date, 10 ms each way", "b5x40",
               "uptodate", [("update/plain", 0.30)], delayms=10),
    # 2 requests against 401.
    UpdateCase("update-200x20", "200 pages x 20 photos up to date", "b200x20", "uptodate",
               [("update/plain", 0.02)], short=True),
    UpdateCase("update-far10-200x20", "far server, 200 pages x 20 photos up to date, 10 ms each way", "b200x20",
               "uptodate", [("update/plain", 0.02)], delayms=10),
    # Exactly the 33 posted, and the lists of pages 1 and 2 alone: the
    # checks of the requests; the times are reported.
    UpdateCase("update-posted-200x20", "200 pages x 20 photos, 33 posted since", "p200x20", "posted", []),
    UpdateCase("update-far10-posted-200x20", "far server, 200 pages x 20 photos, 33 posted since, 10 ms each way",
               "p200x20", "posted", [], delayms=10),
    # The record's reading and writing on top of a fresh export: within 2%.
    UpdateCase("update-fresh-64k", "fresh export, 20 pages x 50 photos x 64 KiB", "b20x50", "fresh",
               [("update/plain", 1.02)], short=True),
]


def chosen(keys):
    """The cases `keys` name (every case when none; "far" for the far-server
    six, "update" for the update cases), in the order of CASES, FARCASES
    and UPDATECASES, then any other far case asked for, in the order
    asked."""
    if not keys:
        return CASES + FARCASES + UPDATECASES
    wanted = set(keys) | ({c.key for c in FARCASES} if "far" in keys else set())
    wanted |= {c.key for c in UPDATECASES} if "update" in keys else set()
    picked = [c for c in CASES + FARCASES + UPDATECASES if c.key in wanted]
    for key in keys:
        if key not in ("far", "update") and key not in [c.key for c in picked]:
            case = FarCase.parse(key)
            if case is None:
                raise SystemExit("no case %r" % key)
            picked.append(case)
    return picked
