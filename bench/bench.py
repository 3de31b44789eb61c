"""Runs the benchmark cases: the tool against one curl process fetching the
same URL list over one connection, and against the same curl followed by
`sync` (every file on the disk at the end), alternating, with wget -i
beside them; checks every tool run against nginx's log and writes the
table. nginx is the stand-in service's (tests/standin/nginxrunner.py),
pinned to its own core, list pages plain, files sent by sendfile."""

import argparse
import json
import os
import shutil
import signal
import statistics
import sys
import urllib.error
import urllib.request

import cases
import measure
import relay
import report
import tree

import nginxrunner  # noqa: E402  (tree puts tests/standin on the path)

SERVERCORE, CLIENTCORE = 0, 1


class Server(nginxrunner.Nginx):
    """The stand-in's nginx, and the number of TCP connections accepted
    between two reads of its log (those with no request too, by nginx's
    serial numbers)."""

    def __init__(self, work, treeroot):
        super().__init__(treeroot, os.path.join(work, "nginx"), core=SERVERCORE, gzip=False, sendfile=True)
        self.lastconnection = 0

    def start(self):
        if os.path.exists(self.accesslog):
            os.remove(self.accesslog)
        super().start()
        try:  # one request, so that the connections of the start are not counted
            urllib.request.urlopen(self.proxy + "/", timeout=5)
        except urllib.error.HTTPError:
            pass
        self.taken(0, 1)

    def taken(self, mark, expected):
        """The requests logged since `mark` (waiting up to 2 s for
        `expected`) and the connections accepted since the last call."""
        got = self.requests(mark, atleast=expected, timeout=2.0)
        last = max([self.lastconnection] + [r.connection for r in got])
        opened, self.lastconnection = last - self.lastconnection, last
        return got, opened


class Bench:
    def __init__(self, work, tool, slowsync, terminal=False):
        self.work, self.tool, self.slowsync, self.terminal = work, tool, slowsync, terminal
        self.relay = None  # started for the first case that goes through it
        self.tree = os.path.join(work, "tree")
        os.makedirs(work, mode=0o755, exist_ok=True)
        self.server = Server(work, self.tree)
        # What the clients print goes to memory (tmpfs where there is one), as
        # to a terminal, so the tool's console lines do not cost ext4 writes.
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else work
        self.transcripts = os.path.join(shm, "framvik-bench")
        os.makedirs(self.transcripts, exist_ok=True)

    def dirs(self, case, client):
        base = os.path.join(self.work, "runs", case.key, client)
        os.makedirs(base, exist_ok=True)
        return base, os.path.join(base, case.account.username)

    def run(self, case, client, urls):
        """One run of `client`; its figures and what its checks found."""
        cwd, export = self.dirs(case, client)
        # A second run writes over what the first left, curl's as the tool's;
        # wget would keep the old files and store new ones beside them.
        if case.fresh or client == "wget":
            shutil.rmtree(export, ignore_errors=True)
        tool = client.startswith("tool")
        if not tool:
            os.makedirs(export, exist_ok=True)
        os.sync()  # the last run's writes are not left to land on this one
        out = os.path.join(self.transcripts, "%s-%s.out" % (case.key, client))
        mark = self.server.mark()
        figures = measure.timed(self.command(case, client, urls), cwd, self.env(case, client),
                                CLIENTCORE, out, terminal=client == "tool-tty")
        got, opened = self.server.taken(mark, len(urls))
        problems = []
        if client == "wget":
            if len(got) != len(urls):
                problems.append("%d requests, not %d" % (len(got), len(urls)))
        else:
            measure.checkrequests(got, opened, urls, problems)
        if tool:
            measure.checktotal(out, len(case.account.photos), problems)
            if case.fresh:
                measure.checkfiles(export, case.account, problems)
        if case.big:
            shutil.rmtree(export, ignore_errors=True)
        figures.update(connections=opened, problems=problems, served=sum(r.sent for r in got))
        return figures

    def proxy(self, case):
        """nginx, or the delaying relay in front of it."""
        if not case.relay:
            return self.server.proxy
        if not self.relay:
            self.relay = relay.Relay(("127.0.0.1", int(self.server.proxy.rsplit(":", 1)[1])), core=SERVERCORE)
            self.relay.start()
        return self.relay.proxy

    def env(self, case, client):
        extra = {"HTTP_PROXY": self.proxy(case)} if client.startswith("tool") else {}
        if case.slowsync:  # the tool and the baselines alike: curl, sh and sync
            extra["LD_PRELOAD"] = self.slowsync
        return measure.cleanenv(**extra)

    def command(self, case, client, urls):
        base = os.path.join(self.work, "runs", case.key)
        name = case.account.username
        if client.startswith("tool"):
            return [self.tool, name]
        if client in ("curl", "curlsync"):
            listfile = os.path.join(base, "curl.list")
            with open(listfile, "w") as f:
                for url, filename in urls:
                    f.write('url = "%s"\noutput = "%s/%s"\n' % (url, name, filename))
            # Every client asks for gzip, as the tool always does: nginx
            # looks for an ID.TYPE.gz beside each photo only for those.
            curl = ["curl", "-q", "-s", "-S", "--proxy", self.proxy(case), "--remote-time", "--compressed",
                    "-K", listfile]
            # Then every file on the disk, as the tool leaves them.
            return curl if client == "curl" else ["sh", "-c", '"$@" && exec sync', "sh"] + curl
        listfile = os.path.join(base, "wget.list")
        with open(listfile, "w") as f:
            f.writelines(url + "\n" for url, _ in urls)
        return ["wget", "--no-config", "-q", "-e", "use_proxy=on", "-e", "http_proxy=" + self.proxy(case),
                "-P", name, "--compression=gzip", "-i", listfile]

    def prepare(self, case):
        """A case that starts from the finished export gets one, made by the tool."""
        if case.fresh:
            return
        fresh = cases.Case(case.key, "", case.spec.name, True, [])
        fresh.account = case.account
        _, export = self.dirs(case, "tool")
        shutil.rmtree(export, ignore_errors=True)
        result = self.run(fresh, "tool", fresh.toolurls())
        if result["problems"]:
            raise RuntimeError("the export for %s failed: %s" % (case.key, result["problems"]))

    def measurecase(self, case, runs):
        toolurls = case.toolurls()
        baseurls = toolurls  # the same list, in the same order, in both kinds of case
        self.prepare(case)
        self.run(case, "curl", baseurls)  # warms the page cache and nginx's file cache
        pairs = []
        for i in range(runs):
            order = ("tool", "curl", "curlsync") if i % 2 == 0 else ("curlsync", "curl", "tool")
            if self.terminal and case.big:  # the tool on a terminal, first in half of the runs
                order = ("tool-tty",) + order if i % 2 == 0 else order + ("tool-tty",)
            pair = {c: self.run(case, c, toolurls if c.startswith("tool") else baseurls) for c in order}
            if not case.big and not case.slowsync and not case.relay:
                pair["wget"] = self.run(case, "wget", baseurls)
            pairs.append(pair)
            wget = " wget %.3f s," % pair["wget"]["wall"] if "wget" in pair else ""
            if "tool-tty" in pair:
                wget += " tool on a terminal %.3f s (%d progress lines)," % (
                    pair["tool-tty"]["wall"], pair["tool-tty"]["drawn"])
            print("  %s run %d: tool %.3f s (%.1f MiB peak, %.1f MiB served), curl %.3f s, curl; sync %.3f s,%s%s" % (
                case.key, i + 1, pair["tool"]["wall"], pair["tool"]["rss"] / cases.MIB,
                pair["tool"]["served"] / cases.MIB, pair["curl"]["wall"], pair["curlsync"]["wall"], wget,
                "  " + "; ".join(pair["tool"]["problems"]) if pair["tool"]["problems"] else ""),
                flush=True)
        return summarize(case, len(toolurls), pairs)


def summarize(case, requests, pairs):
    med = lambda xs: statistics.median(xs) if xs else None  # noqa: E731
    clients = [c for c in ("tool", "curl", "curlsync", "wget") if c in pairs[0]]
    wall = {c: [p[c]["wall"] for p in pairs if c in p] for c in ("tool", "curl", "curlsync", "wget")}
    summary = {
        "case": case.key, "title": case.title, "requests": requests,
        "tool": med(wall["tool"]), "curl": med(wall["curl"]), "curlsync": med(wall["curlsync"]),
        "wget": med(wall["wget"]),
        "ratio": med([t / c for t, c in zip(wall["tool"], wall["curl"])]),
        "syncratio": med([t / c for t, c in zip(wall["tool"], wall["curlsync"])]),
        "wgetratio": med([w / c for w, c in zip(wall["wget"], wall["curl"])]),
        "toolcpu": med([p["tool"]["cpu"] for p in pairs]),
        "curlcpu": med([p["curl"]["cpu"] for p in pairs]),
        "toolrss": max(p["tool"]["rss"] for p in pairs),
        "toolserved": max(p["tool"]["served"] for p in pairs),
        "connections": {c: max(p[c]["connections"] for p in pairs) for c in clients},
        "problems": sorted({x for p in pairs for c in ("tool", "curl", "curlsync", "tool-tty") if c in p for x in p[c]["problems"]}),
        "target": case.describe(), "runs": len(pairs), "pairs": pairs,
    }
    if "tool-tty" in pairs[0]:
        summary["terminal"] = med([p["tool-tty"]["wall"] for p in pairs])
        summary["terminalratio"] = med([p["tool-tty"]["wall"] / p["tool"]["wall"] for p in pairs])
        summary["terminalcpu"] = med([p["tool-tty"]["cpu"] for p in pairs])
    summary["met"] = case.met(summary)
    summary["passed"] = summary["met"] and not summary["problems"]
    return summary


def checkspace(work, size):
    """Fails unless the disk holds one big export at a time, with room to spare."""
    free = shutil.disk_usage(work).free
    if free < 2 * size:
        sys.exit("%.1f GiB free under %s; a big case needs %.1f" % (free / (1 << 30), work, 2 * size / (1 << 30)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=5, help="runs per case (short ones get 4N, big ones 2N; made even)")
    parser.add_argument("--work", default=os.path.join(here, "..", "build-bench", "bench"))
    parser.add_argument("--tool", default=os.path.join(here, "..", "build-bench", "framvik_export"))
    parser.add_argument("--slowsync", default=os.path.join(here, "..", "build-bench", "slowsync.so"),
                        help="the slow-disk case's preloaded library (bench/slowsync.cpp, built by bench/run)")
    parser.add_argument("--readme", action=argparse.BooleanOptionalAction, default=True)
    parser.add_argument("--terminal", action="store_true",
                        help="in the big cases, the tool once more per run with its standard error on a "
                             "pseudo-terminal, where it draws its progress line")
    parser.add_argument("cases", nargs="*", help="case keys (all when none)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so nginx is stopped
    chosen = [c for c in cases.CASES if not args.cases or c.key in args.cases]
    work = os.path.abspath(args.work)
    bench = Bench(work, os.path.abspath(args.tool), os.path.abspath(args.slowsync), terminal=args.terminal)
    if any(c.big for c in chosen):
        checkspace(work, max(c.spec.size for c in chosen if c.big))
    built = {}
    for case in chosen:
        if case.spec.name not in built:
            print("tree %s" % case.spec.name, flush=True)
            built[case.spec.name] = tree.build(bench.tree, case.spec)
        case.account = built[case.spec.name]
    load = os.getloadavg()
    bench.server.start()
    try:
        results = [bench.measurecase(c, c.runs(args.runs)) for c in chosen]
    finally:
        if bench.relay:
            bench.relay.stop()
        bench.server.stop()
    load = (load, os.getloadavg())
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    table = report.table(results, load)
    print(table)
    for r in results:
        if "terminal" in r:
            print("%s: the tool on a terminal %.3f s (median), redirected %.3f s; terminal/redirected %.3f "
                  "(median of the runs' ratios); CPU %.3f s against %.3f s" % (
                      r["case"], r["terminal"], r["tool"], r["terminalratio"], r["terminalcpu"], r["toolcpu"]))
    if args.readme:
        report.intoreadme(os.path.join(here, "README.md"), table)
    return 0 if all(r["passed"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
