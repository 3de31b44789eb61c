"""The results table, as markdown, and its place in bench/README.md."""

import datetime

from cases import MIB

MACHINE = "cpp (2 cores, 24 GiB)"
BEGIN, END = "<!-- results: written by bench/run -->", "<!-- end of results -->"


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


def intoreadme(path, text):
    """Puts `text` between the markers of the README, or at its end."""
    content = open(path).read()
    block = BEGIN + "\n" + text + "\n" + END
    if BEGIN in content and END in content:
        head, rest = content.split(BEGIN, 1)
        content = head + block + rest.split(END, 1)[1]
    else:
        content = content.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(content)
