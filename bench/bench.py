"""Runs the benchmark cases: the tool against one curl process fetching the
same URL list over one connection, and against the same curl followed by
`sync` (every file on the disk at the end), alternating, with wget -i
beside them; checks every tool run against nginx's log and writes the
table. nginx is the stand-in service's (tests/standin/nginxrunner.py),
pinned to its own core, list pages plain, files sent by sendfile."""

import argparse
import contextlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import urllib.error
import urllib.request

import cases
import measure
import relay
import report
import tree

import nginxrunner  # noqa: E402  (tree puts tests/standin on the path)
from account import APIHOST  # noqa: E402

SERVERCORE, CLIENTCORE = 0, 1
# The far-server cases' relay carries 400 MiB a run over several
# connections: a core of its own where the machine has one.
RELAYCORE = 2 if 2 in os.sched_getaffinity(0) else SERVERCORE
# The far cases' baseline that keeps the tool's order of requests.
ORDERED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ordered.py")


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
    def __init__(self, work, tool, slowsync, terminal=False, jobs=False):
        self.work, self.tool, self.slowsync, self.terminal = work, tool, slowsync, terminal
        self.jobs = jobs  # whether the tool takes -j N
        self.relay = None  # started for the first case that goes through it
        self.farrelays = {}  # the far-server cases', by delay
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
        farrelay = self.farrelays.get(case.far)
        if farrelay:
            farrelay.resetpeak()
        figures = measure.timed(self.command(case, client, urls), cwd, self.env(case, client),
                                CLIENTCORE, out, terminal=client == "tool-tty")
        got, opened = self.server.taken(mark, len(urls))
        problems = []
        if client == "wget":
            if len(got) != len(urls):
                problems.append("%d requests, not %d" % (len(got), len(urls)))
        elif client == "curlpar":
            measure.checkunordered(got, opened, urls, cases.FarCase.PARALLEL, problems)
        elif client == "ordered":  # the photos between two list pages in any order
            measure.checkunordered(got, opened, urls, cases.FarCase.PARALLEL, problems,
                                   islist=lambda url: APIHOST in url)
        elif jobsof(client) > 1:  # the next page's requests beside this one's last
            measure.checkpipelined(got, opened, urls, jobsof(client), problems,
                                   ispage=lambda url: APIHOST in url and "/show.json?" in url)
        else:
            measure.checkrequests(got, opened, urls, problems)
        if tool:
            measure.checktotal(out, len(case.account.photos), problems)
            if case.fresh:
                measure.checkfiles(export, case.account, problems)
        if case.big:
            shutil.rmtree(export, ignore_errors=True)
        if figures["rc"] != 0:
            problems.append("exit status %d" % figures["rc"])
        figures.update(connections=opened, problems=problems, served=sum(r.sent for r in got))
        if farrelay:
            figures["atonce"] = farrelay.peak  # connections open at once through the relay
            # Round trips one after another, and requests with nothing else in flight.
            figures["chain"], figures["alone"] = relay.sequence(farrelay.requests())
        return figures

    def proxy(self, case):
        """nginx, or the delaying relay in front of it."""
        if not case.relay:
            return self.server.proxy
        if case.far:
            if case.far not in self.farrelays:
                self.farrelays[case.far] = relay.Relay(self.nginxaddress(), delay=case.far, core=RELAYCORE,
                                                       handshake=True)
                self.farrelays[case.far].start()
            return self.farrelays[case.far].proxy
        if not self.relay:
            self.relay = relay.Relay(self.nginxaddress(), core=SERVERCORE)
            self.relay.start()
        return self.relay.proxy

    def nginxaddress(self):
        return ("127.0.0.1", int(self.server.proxy.rsplit(":", 1)[1]))

    def stoprelays(self):
        for r in [self.relay] + list(self.farrelays.values()):
            if r:
                r.stop()

    def env(self, case, client):
        extra = {"HTTP_PROXY": self.proxy(case)} if client.startswith("tool") else {}
        if case.slowsync:  # the tool and the baselines alike: curl, sh and sync
            extra["LD_PRELOAD"] = self.slowsync
        return measure.cleanenv(**extra)

    def command(self, case, client, urls):
        base = os.path.join(self.work, "runs", case.key)
        name = case.account.username
        if client == "tool-u":
            return [self.tool, "-u", name]
        if client.startswith("tool"):
            # The far cases name the count of photos at once when the tool takes it.
            jobs = case.far and self.jobs and not getattr(case, "update", False)
            return [self.tool] + (["-j", str(jobsof(client))] if jobs else []) + [name]
        if client in ("curl", "curlsync", "curlpar"):
            listfile = os.path.join(base, "curl.list")
            with open(listfile, "w") as f:
                for url, filename in urls:
                    f.write('url = "%s"\noutput = "%s/%s"\n' % (url, name, filename))
            # Every client asks for gzip, as the tool always does: nginx
            # looks for an ID.TYPE.gz beside each photo only for those.
            curl = ["curl", "-q", "-s", "-S", "--proxy", self.proxy(case), "--remote-time", "--compressed"]
            if client == "curlpar":  # up to four transfers at once, over up to four connections
                curl += ["-Z", "--parallel-max", str(cases.FarCase.PARALLEL)]
            curl += ["-K", listfile]
            # Then every file on the disk, as the tool leaves them.
            return curl if client != "curlsync" else ["sh", "-c", '"$@" && exec sync', "sh"] + curl
        if client == "ordered":
            listfile = os.path.join(base, "ordered.list")
            with open(listfile, "w") as f:
                for url, filename in urls:
                    f.write("%s\t%s\t%s/%s\n" % ("list" if APIHOST in url else "photo", url, name, filename))
            return [sys.executable, ORDERED, self.proxy(case), str(cases.FarCase.PARALLEL), listfile]
        listfile = os.path.join(base, "wget.list")
        with open(listfile, "w") as f:
            f.writelines(url + "\n" for url, _ in urls)
        return ["wget", "--no-config", "-q", "-e", "use_proxy=on", "-e", "http_proxy=" + self.proxy(case),
                "-P", name, "--compression=gzip", "-i", listfile]

    def prepare(self, case, client="tool"):
        """A case that starts from the finished export gets one in the
        folder of `client`, made by the tool (at -j 1, straight from nginx)."""
        if case.fresh:
            return
        fresh = cases.Case(case.key, "", case.spec.name, True, [])
        fresh.account = case.account
        _, export = self.dirs(case, client)
        shutil.rmtree(export, ignore_errors=True)
        result = self.run(fresh, client, fresh.toolurls())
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

    def measurefar(self, case, runs):
        """The tool at each count of photos at once it takes, one curl
        process and curl -Z, alternating: each order of them is reversed in
        the next run."""
        urls = case.toolurls()
        tools = ["tool" if n == 1 else "tool-j%d" % n for n in (case.JOBS if self.jobs else (1,))]
        # A second run keeps no order the ordered baseline would add to.
        clients = tools + ["curl", "curlpar"] + (["ordered"] if case.fresh else [])
        for c in tools:  # each count of photos at once runs over an export of its own
            self.prepare(case, c)
        self.run(case, "curlpar", urls)  # warms the page cache and nginx's file cache
        pairs = []
        for i in range(runs):
            order = clients if i % 2 == 0 else clients[::-1]
            pair = {c: self.run(case, c, urls) for c in order}
            pairs.append(pair)
            print("  %s run %d: %s" % (case.key, i + 1, ", ".join(
                "%s %.3f s%s" % (FARNAMES[c], pair[c]["wall"],
                                 " (" + "; ".join(pair[c]["problems"]) + ")" if pair[c]["problems"] else "")
                for c in clients)), flush=True)
        return summarizefar(case, len(urls), pairs, clients)


    def prepareupdate(self, case):
        """The folders the update case starts from, made straight from nginx
        with --update (four photos at once: the export is not what is
        measured); for a posted case from the lists before the photos posted,
        which are served from then on. Returns the record each run starts
        from (None for a fresh case)."""
        if case.fresh:
            return None
        if case.state == "posted":
            case.account.serve("before")
        mark = self.server.mark()
        records = set()
        for client in ("tool", "tool-u"):
            cwd, export = self.dirs(case, client)
            shutil.rmtree(export, ignore_errors=True)
            done = subprocess.run([self.tool, "-u", "-j", "4", case.account.username], cwd=cwd,
                                  env=measure.cleanenv(HTTP_PROXY=self.server.proxy), capture_output=True,
                                  timeout=900)
            record = os.path.join(export, UPDATERECORD)
            if done.returncode != 0 or done.stderr or not os.path.exists(record):
                raise RuntimeError("the export for %s failed: %r" % (case.key, done.stderr[-500:]))
            with open(record, "rb") as f:
                records.add(f.read())
        if case.state == "posted":
            case.account.serve("after")
        self.server.taken(mark, 0)  # their connections are not the first run's
        (record,) = records
        return record

    def runupdate(self, case, client, record):
        """One run of the update case's `client`, from the folder the case
        starts from; its figures and what its checks found."""
        cwd, export = self.dirs(case, client)
        if case.fresh:
            shutil.rmtree(export, ignore_errors=True)
        elif case.state == "posted":  # as the update before the photos were posted left it
            for r in case.served.photos[:case.spec.posted]:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(os.path.join(export, r.filename))
            with open(os.path.join(export, UPDATERECORD), "wb") as f:
                f.write(record)
        urls, total = case.urls(client)
        os.sync()
        out = os.path.join(self.transcripts, "%s-%s.out" % (case.key, client))
        mark = self.server.mark()
        figures = measure.timed(self.command(case, client, None), cwd, self.env(case, client), CLIENTCORE, out)
        got, opened = self.server.taken(mark, len(urls))
        problems = []
        measure.checkrequests(got, opened, [(url, None) for url in urls], problems)
        measure.checktotal(out, total, problems)
        if client == "tool-u" and not case.fresh:
            stop = case.stop()
            lists = [r.url for r in got if "/show.json?" in r.url]
            if lists != [case.served.jsonurl(n) for n in range(1, stop + 1)]:
                problems.append("lists asked for: %s" % lists)
            photos = sorted(r.url for r in got if "/photos/large/" in r.url)
            if photos != sorted(r.url for r in case.served.photos[:case.spec.posted]):
                problems.append("%d photos asked for, not the %d posted" % (len(photos), case.spec.posted))
        if case.fresh or case.state == "posted":
            measure.checkfiles(export, case.served, problems)
        if figures["rc"] != 0:
            problems.append("exit status %d" % figures["rc"])
        figures.update(connections=opened, problems=problems, served=sum(r.sent for r in got), requests=len(got))
        return figures

    def measureupdate(self, case, runs):
        """--update and the run without it, alternating: each order of them
        reversed in the next run."""
        record = self.prepareupdate(case)
        clients = ["tool", "tool-u"]
        if case.fresh:  # warms the page cache and nginx's file cache
            self.runupdate(case, "tool", record)
        pairs = []
        for i in range(runs):
            order = clients if i % 2 == 0 else clients[::-1]
            pair = {c: self.runupdate(case, c, record) for c in order}
            pairs.append(pair)
            print("  %s run %d: %s" % (case.key, i + 1, ", ".join(
                "%s %.3f s, %d requests%s" % (UPDATENAMES[c], pair[c]["wall"], pair[c]["requests"],
                                              " (" + "; ".join(pair[c]["problems"]) + ")" if pair[c]["problems"]
                                              else "") for c in clients)), flush=True)
        return summarizeupdate(case, pairs, clients)


UPDATERECORD = ".framvik_update"
UPDATENAMES = {"tool": "without --update", "tool-u": "--update"}


def summarizeupdate(case, pairs, clients):
    med = statistics.median
    summary = {
        "case": case.key, "title": case.title, "update": True, "delayms": case.delayms, "runs": len(pairs),
        "target": case.describe(),
        "wall": {c: med([p[c]["wall"] for p in pairs]) for c in clients},
        "cpu": {c: med([p[c]["cpu"] for p in pairs]) for c in clients},
        "rss": {c: max(p[c]["rss"] for p in pairs) for c in clients},
        "requests": {c: max(p[c]["requests"] for p in pairs) for c in clients},
        "connections": {c: max(p[c]["connections"] for p in pairs) for c in clients},
        "ratio": med([p["tool-u"]["wall"] / p["tool"]["wall"] for p in pairs]),
        "problems": sorted({x for p in pairs for c in clients for x in p[c]["problems"]}),
        "pairs": pairs,
    }
    summary["met"] = case.met(summary)
    summary["passed"] = summary["met"] and not summary["problems"]
    return summary


# How the far cases' table and lines name their clients.
FARNAMES = {"tool": "-j 1", "tool-j4": "-j 4", "tool-j8": "-j 8", "curl": "curl -K", "curlpar": "curl -Z",
            "ordered": "ordered 4"}


def jobsof(client):
    """The photos at once a tool client runs with (1 for the plain tool)."""
    return int(client[len("tool-j"):]) if client.startswith("tool-j") else 1


def summarizefar(case, requests, pairs, clients):
    med = statistics.median
    summary = {
        "case": case.key, "title": case.title, "far": True, "delayms": case.delayms, "requests": requests,
        "runs": len(pairs), "clients": clients, "target": case.describe(),
        "wall": {c: med([p[c]["wall"] for p in pairs]) for c in clients},
        "cpu": {c: med([p[c]["cpu"] for p in pairs]) for c in clients},
        "rss": {c: max(p[c]["rss"] for p in pairs) for c in clients},
        "connections": {c: max(p[c]["connections"] for p in pairs) for c in clients},
        "atonce": {c: max(p[c].get("atonce", 0) for p in pairs) for c in clients},
        "chain": {c: med([p[c]["chain"] for p in pairs]) for c in clients},
        "alone": {c: med([p[c]["alone"] for p in pairs]) for c in clients},
        "toolserved": max(p["tool"]["served"] for p in pairs),
        "problems": sorted({x for p in pairs for c in clients for x in p[c]["problems"]}),
        "pairs": pairs,
    }
    ratio = lambda a, b: med([p[a]["wall"] / p[b]["wall"] for p in pairs]) if a in clients and b in clients else None  # noqa: E731
    summary["ratios"] = {"j1/curl": ratio("tool", "curl"), "j1/par4": ratio("tool", "curlpar"),
                         "par4/curl": ratio("curlpar", "curl"), "j4/par4": ratio("tool-j4", "curlpar"),
                         "j4/curl": ratio("tool-j4", "curl"), "j8/j4": ratio("tool-j8", "tool-j4"),
                         "j8/par4": ratio("tool-j8", "curlpar"), "j4/ordered": ratio("tool-j4", "ordered"),
                         "j4/j1": ratio("tool-j4", "tool"),
                         "ordered/par4": ratio("ordered", "curlpar")}
    # Without the option nothing the targets name was run: not checked.
    summary["met"] = case.met(summary) if "tool-j4" in clients else None
    summary["passed"] = summary["met"] is not False and not summary["problems"]
    return summary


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


def takesjobs(tool):
    """Whether the tool's --help names --jobs."""
    text = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=10).stdout
    return "--jobs" in text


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
    parser.add_argument("--jobs", choices=("auto", "yes", "no"), default="auto",
                        help="whether the far cases run the tool with -j N: auto when its --help names --jobs")
    parser.add_argument("cases", nargs="*",
                        help="case keys (all when none; far: the six far-server cases; update: the update "
                             "cases; farD-64k, farD-2m or farD-again-64k: a far-server case at D ms each way)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # so nginx is stopped
    chosen = cases.chosen(args.cases)
    work = os.path.abspath(args.work)
    tool = os.path.abspath(args.tool)
    jobs = args.jobs == "yes" or args.jobs == "auto" and any(c.far for c in chosen) and takesjobs(tool)
    bench = Bench(work, tool, os.path.abspath(args.slowsync), terminal=args.terminal, jobs=jobs)
    if any(c.far for c in chosen) and not jobs:
        print("the tool takes no --jobs: the far cases run it as it is (-j 1); -j 4 and -j 8 not built",
              flush=True)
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
        results = [(bench.measureupdate if getattr(c, "update", False) else bench.measurefar if c.far
                    else bench.measurecase)(c, c.runs(args.runs)) for c in chosen]
    finally:
        bench.stoprelays()
        bench.server.stop()
    load = (load, os.getloadavg())
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    plain = [r for r in results if not r.get("far") and not r.get("update")]
    far = [r for r in results if r.get("far")]
    update = [r for r in results if r.get("update")]
    table = report.table(plain, load) if plain else None
    fartable = report.fartable(far, load, jobs) if far else None
    updatetable = report.updatetable(update, load) if update else None
    for t in (table, fartable, updatetable):
        if t:
            print(t)
    for r in results:
        if "terminal" in r:
            print("%s: the tool on a terminal %.3f s (median), redirected %.3f s; terminal/redirected %.3f "
                  "(median of the runs' ratios); CPU %.3f s against %.3f s" % (
                      r["case"], r["terminal"], r["tool"], r["terminalratio"], r["terminalcpu"], r["toolcpu"]))
    if args.readme:  # each table in its own place, the other left as it was
        if table:
            report.intoreadme(os.path.join(here, "README.md"), table)
        if fartable:
            report.intoreadme(os.path.join(here, "README.md"), fartable, report.FARBEGIN, report.FAREND)
        if updatetable:
            report.intoreadme(os.path.join(here, "README.md"), updatetable, report.UPDATEBEGIN, report.UPDATEEND)
    return 0 if all(r["passed"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
