"""What Debian's shared libcurl costs a run: the program as the tests and
the benchmark build it (scripts/configure, a static libcurl) against the
Debian package's (build-deb/, Debian's libcurl and its libraries), run in
turns, each going first in half the rounds, over the sample account of the
stand-in service (tests/standin) on 127.0.0.1:

  usage   no argument: the loading alone, no request
  fresh   the whole sample export into an empty folder (17 requests)
  again   a second run over the finished export (7 requests)

    python3 bench/linkage.py [--runs N] [--static PATH] [--shared PATH]

Prints each case's median per program and the median of the paired
differences, the figure that the machine's other work disturbs least.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
standin = os.path.join(here, "..", "tests", "standin", "standin.py")


def timed(command, cwd, env):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def measure(tools, runs, env):
    work = {k: tempfile.mkdtemp() for k in tools}
    times = {(case, k): [] for case in ("usage", "fresh", "again") for k in tools}
    for i in range(runs):
        order = list(tools) if i % 2 == 0 else list(tools)[::-1]
        for k in order:
            times[("usage", k)].append(timed([tools[k]], work[k], env))
        for k in order:
            shutil.rmtree(os.path.join(work[k], "brenmoor"), ignore_errors=True)
            times[("fresh", k)].append(timed([tools[k], "brenmoor"], work[k], env))
        for k in order:
            times[("again", k)].append(timed([tools[k], "brenmoor"], work[k], env))
    for folder in work.values():
        shutil.rmtree(folder)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--static", default=os.path.join(here, "..", "build-bench", "framvik_export"))
    parser.add_argument("--shared", default=os.path.join(here, "..", "build-deb", "framvik_export"))
    args = parser.parse_args()
    tools = {"static": os.path.abspath(args.static), "shared": os.path.abspath(args.shared)}
    served = tempfile.mkdtemp()
    os.chmod(served, 0o755)  # nginx may run as another user
    subprocess.run(["python3", standin, "sample", served], check=True, stdout=subprocess.DEVNULL)
    port = subprocess.run(["python3", standin, "start", served], check=True, capture_output=True,
                          text=True).stdout.strip()
    try:
        times = measure(tools, args.runs, dict(os.environ, HTTP_PROXY="http://127.0.0.1:" + port))
    finally:
        subprocess.run(["python3", standin, "stop", served], check=True)
        shutil.rmtree(served, ignore_errors=True)
    for case in ("usage", "fresh", "again"):
        static, shared = times[(case, "static")], times[(case, "shared")]
        paired = statistics.median(b - a for a, b in zip(static, shared))
        print("%-5s static %6.1f ms  shared %6.1f ms  shared - static, paired: %+5.1f ms" %
              (case, statistics.median(static) * 1000, statistics.median(shared) * 1000, paired * 1000))


if __name__ == "__main__":
    main()
