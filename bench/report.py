"""The results table, as markdown, and its place in bench/README.md."""

import datetime
import os

from cases import MIB

def machine():
    """This machine, as the tables name it: host, cores, memory."""
    with open("/proc/meminfo") as f:
        kib = int(next(line for line in f if line.startswith("MemTotal:")).split()[1])
    return "%s (%d cores, %.0f GiB)" % (os.uname().nodename, os.cpu_count(), kib / (1 << 20))


MACHINE = machine()
BEGIN, END = "<!-- results: written by bench/run -->", "<!-- end of results -->"
FARBEGIN, FAREND = "<!-- far results: written by bench/run -->", "<!-- end of far results -->"


def figure(value, form):
    return "-" if value is None else form % value


def row(r):
    c = r["connections"]
    verdict = "pass" if r["passed"] else "FAIL"
    if r["problems"]:
        verdict += " (" + "; ".join(r["problems"]) + ")"
    return ("| %s | %d | %.1f | %.3f | %.3f | %.3f | %s | %.3f | %.3f | %s | %.3f / %.3f | %.1f | %d / %d / %s | %s | %s |"
            % (r["title"], r["requests"], r["toolserved"] / MIB, r["tool"], r["curl"], r["curlsync"],
               figure(r["wget"], "%.3f"), r["ratio"], r["syncratio"], figure(r["wgetratio"], "%.2f"),
               r["toolcpu"], r["curlcpu"], r["toolrss"] / MIB, c["tool"], c["curl"], figure(c.get("wget"), "%d"),
               r["target"], verdict))


def table(results, load):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    runs = sorted({r["runs"] for r in results})
    lines = [
        "Measured %s on %s, %s runs per case, load average %.2f at the start and %.2f at the end."
        % (now, MACHINE, "/".join(map(str, runs)), load[0][0], load[1][0])
        # The load at the end counts the benchmark's own two busy cores.
        + (" Other work was running on the machine at the start, so the ratios carry its noise."
           if load[0][0] > 1.0 else ""),
        "",
        "| case | requests | MiB served to the tool | tool s | curl -K s | curl; sync s | wget -i s | tool/curl "
        "| tool/(curl; sync) | wget/curl | CPU s tool / curl | tool peak RSS MiB | connections tool / curl / wget "
        "| target | result |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|",
    ]
    lines += [row(r) for r in results]
    lines += ["", "Times are medians of wall time; the ratios are medians of the per-run ratios; CPU is user+sys "
              "(median), RSS the tool's highest; MiB served counts the bodies as sent (gzip-encoded where they "
              "were); \"-\": wget is left out of the 5 GiB, slow-disk and relay cases."]
    return "\n".join(lines)


FARCOLUMNS = ("tool", "tool-j4", "tool-j8", "curl", "curlpar", "ordered")


def farrow(r, jobs):
    def wall(c):
        return "%.3f" % r["wall"][c] if c in r["wall"] else "not built" if c.startswith("tool") else "-"

    def each(values, form):
        return " / ".join(form % values[c] if c in values else "-" for c in FARCOLUMNS)

    ratios = r["ratios"]
    if r["met"] is None:
        verdict = "not checked (no -j)"
    else:
        verdict = "pass" if r["met"] else "FAIL"
    if r["problems"]:
        verdict += " (" + "; ".join(r["problems"]) + ")"
    return ("| %s | %d | %d | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
            "| %s | %s | %s | %s | %s | %s |"
            % (r["title"], r["delayms"], r["requests"], r["toolserved"] / MIB,
               wall("tool"), wall("tool-j4"), wall("tool-j8"), wall("curl"), wall("curlpar"), wall("ordered"),
               figure(ratios["j1/curl"], "%.3f"), figure(ratios["par4/curl"], "%.3f"),
               figure(ratios["j4/par4"], "%.3f"), figure(ratios.get("j4/ordered"), "%.3f"),
               figure(ratios.get("ordered/par4"), "%.3f"),
               figure(ratios["j4/curl"], "%.3f"), figure(ratios["j8/j4"], "%.3f"),
               figure(ratios.get("j8/par4"), "%.3f"), figure(ratios.get("j4/j1"), "%.3f"),
               each(r.get("chain", {}), "%g"), each(r.get("alone", {}), "%g"),
               each(r["cpu"], "%.3f"), each({c: v / MIB for c, v in r["rss"].items()}, "%.1f"),
               each(r["connections"], "%d"), r["target"] + ": " + verdict))


def fartable(results, load, jobs):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    runs = sorted({r["runs"] for r in results})
    lines = [
        "Measured %s on %s, %s runs per case, load average %.2f at the start and %.2f at the end%s."
        % (now, MACHINE, "/".join(map(str, runs)), load[0][0], load[1][0],
           "" if jobs else "; the tool takes no --jobs yet, so it ran as it is (-j 1) and -j 4 and -j 8 were "
           "not built"),
        "",
        "| case | ms each way | requests | MiB served to the tool | -j 1 s | -j 4 s | -j 8 s | curl -K s "
        "| curl -Z s | ordered 4 s | -j 1/curl | (curl -Z)/curl | -j 4/(curl -Z) | -j 4/(ordered 4) "
        "| (ordered 4)/(curl -Z) | -j 4/curl | -j 8/-j 4 | -j 8/(curl -Z) | -j 4/-j 1 "
        "| round trips in sequence -j 1 / -j 4 / -j 8 / curl / curl -Z / ordered 4 | requests alone, same order "
        "| CPU s, same order | peak RSS MiB, same order "
        "| connections, same order | target: result |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        "---:|---:|---:|---|",
    ]
    lines += [farrow(r, jobs) for r in results]
    lines += ["", "Times are medians of wall time; the ratios are medians of the per-run ratios; CPU is user+sys "
              "(median), RSS the highest; curl -Z is `curl -Z --parallel-max 4`; ordered 4 is bench/ordered.py, "
              "the tool's requests in the tool's order (each list document after every request before it), "
              "photos up to 4 at once; \"-\": not run. Round trips in sequence: the longest chain of requests "
              "each begun after the one before it was answered, as the relay saw them (median); requests alone: "
              "those with nothing else in flight."]
    return "\n".join(lines)


UPDATEBEGIN, UPDATEEND = "<!-- update results: written by bench/run -->", "<!-- end of update results -->"


def updaterow(r):
    def both(values, form):
        return " / ".join(form % values[c] for c in ("tool", "tool-u"))

    verdict = "pass" if r["passed"] else "FAIL"
    if r["problems"]:
        verdict += " (" + "; ".join(r["problems"]) + ")"
    return ("| %s | %d | %s | %.3f | %.3f | %.3f | %s | %s | %s | %s: %s |"
            % (r["title"], r["delayms"], both(r["requests"], "%d"), r["wall"]["tool"], r["wall"]["tool-u"],
               r["ratio"], both(r["cpu"], "%.3f"), both({c: v / MIB for c, v in r["rss"].items()}, "%.1f"),
               both(r["connections"], "%d"), r["target"], verdict))


def updatetable(results, load):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    runs = sorted({r["runs"] for r in results})
    lines = [
        "Measured %s on %s, %s runs per case, load average %.2f at the start and %.2f at the end."
        % (now, MACHINE, "/".join(map(str, runs)), load[0][0], load[1][0]),
        "",
        "| case | ms each way | requests without / with --update | without s | --update s | --update/without "
        "| CPU s, same order | peak RSS MiB, same order | connections, same order | target: result |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    lines += [updaterow(r) for r in results]
    lines += ["", "Times are medians of wall time; the ratio is the median of the per-run ratios; CPU is user+sys "
              "(median), RSS the highest; both at -j 1, each over a folder of its own."]
    return "\n".join(lines)


def intoreadme(path, text, begin=BEGIN, end=END):
    """Puts `text` between the markers of the README, or at its end."""
    content = open(path).read()
    block = begin + "\n" + text + "\n" + end
    if begin in content and end in content:
        head, rest = content.split(begin, 1)
        content = head + block + rest.split(end, 1)[1]
    else:
        content = content.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(content)
