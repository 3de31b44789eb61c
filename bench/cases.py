"""The benchmark's cases: what each run starts from, the requests the tool
must make, the list the baselines fetch, and the target it is held to."""

from tree import Account

MIB = 1 << 20

ACCOUNTS = {
    "b20x50": Account("b20x50", 20, 50, 64 << 10, 10_000_000),
    "b10x20": Account("b10x20", 10, 20, 2 << 20, 20_000_000),
    "b1x50000": Account("b1x50000", 1, 50_000, 1 << 10, 30_000_000),
    "b256m": Account("b256m", 1, 1, 256 << 20, 40_000_000),
}


class Case:
    """`fresh` runs start from an empty directory; the others from the
    finished export, where only list pages and snapshots are fetched."""

    def __init__(self, key, title, account, fresh, target, limit, short=False):
        self.key, self.title, self.fresh = key, title, fresh
        self.account = ACCOUNTS[account]
        self.target, self.limit = target, limit  # target: "ratio", "cpu" or "rss"
        self.short = short  # a run of well under a second: twice the runs against the noise

    def runs(self, asked):
        return 2 * asked + 1 if self.short else asked

    def toolurls(self):
        """Every URL the tool must request, in order, with the file a
        baseline stores it in."""
        a, urls = self.account, []
        for page in range(1, a.pages + 1):
            urls.append((a.jsonurl(page), "%d.json" % page))
            if self.fresh:
                urls += [(a.photourl(i, t), "%s.%s" % (i, t)) for i, t in a.records(page)]
            urls.append((a.xmlurl(page), "%d.xml" % page))
        urls.append((a.jsonurl(a.pages + 1), "%d.json" % (a.pages + 1)))
        return urls

    def describe(self):
        if self.target == "ratio":
            return "tool/curl <= %.2f" % self.limit
        if self.target == "cpu":
            return "user+sys <= %.2f s" % self.limit
        return "peak RSS <= %.1f MiB" % (self.limit / MIB)

    def met(self, summary):
        value = {"ratio": summary["ratio"], "cpu": summary["toolcpu"], "rss": summary["toolrss"]}
        return value[self.target] <= self.limit


CASES = [
    Case("fresh-64k", "fresh export, 20 pages x 50 photos x 64 KiB", "b20x50", True, "ratio", 1.05, True),
    Case("fresh-2m", "fresh export, 10 pages x 20 photos x 2 MiB", "b10x20", True, "ratio", 1.05),
    Case("fresh-1k", "fresh export, 1 page x 50,000 photos x 1 KiB", "b1x50000", True, "ratio", 1.05),
    Case("again-64k", "second run over the finished 20 x 50 export", "b20x50", False, "ratio", 1.00, True),
    Case("cpu-50k", "one page of 50,000 records, every photo present", "b1x50000", False, "cpu", 0.30, True),
    Case("rss-256m", "one 256 MiB photo", "b256m", True, "rss", 1.10 * 256 * MIB + 16 * MIB),
]
