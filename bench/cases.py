"""The benchmark's cases: what each run starts from, the requests the tool
must make, the list the baselines fetch, and the targets it is held to."""

from tree import Spec

MIB = 1 << 20
GIB = 1 << 30

SPECS = {s.name: s for s in [
    Spec("b20x50", 20, 50, 64 << 10, 10_000_000),
    Spec("b10x20", 10, 20, 2 << 20, 20_000_000),
    Spec("b1x50000", 1, 50_000, 1 << 10, 30_000_000),
    Spec("b256m", 1, 1, 256 << 20, 40_000_000),
    # 256 MiB of zeros, about 256 KiB gzip-encoded on the wire.
    Spec("b256mgz", 1, 1, 256 << 20, 50_000_000, kind="gzipped"),
    # Sparse: no disk behind the zeros, random bytes at 0, 2 GiB, 4 GiB, end.
    Spec("b5g", 1, 1, 5 * GIB, 60_000_000, kind="sparse"),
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
