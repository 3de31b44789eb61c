#!/usr/bin/env python3
"""The stand-in service from the shell, as the demo uses it.

    standin.py sample DIR   writes the sample account brenmoor into DIR/tree
    standin.py start DIR    starts nginx on DIR/tree, prints its port
    standin.py log DIR      tells what nginx has answered since `start`
    standin.py stop DIR     stops that nginx

nginx keeps its runtime files in DIR/run and runs on after `start` returns.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import account  # noqa: E402
import nginxrunner  # noqa: E402

# Three pages of small PNG photos, one refused video among them, then the
# empty page that ends the walk.
SAMPLE = [["png"] * 4, ["png", "mp4", "png", "png"], ["png"] * 3, []]


def summary(requests):
    kinds = [("JSON list pages", "/show.json?"), ("XML list pages", "/show.xml?"), ("photos", "/photos/")]
    counts = ["%d %s" % (sum(k in r.url for r in requests), name) for name, k in kinds]
    return "the service answered %d requests: %s" % (len(requests), ", ".join(counts))


def main(argv):
    if len(argv) != 3 or argv[1] not in ("sample", "start", "log", "stop"):
        sys.exit(__doc__)
    command, folder = argv[1], os.path.abspath(argv[2])
    nginx = nginxrunner.Nginx(os.path.join(folder, "tree"), os.path.join(folder, "run"))
    if command == "sample":
        account.Tree(nginx.tree).add("brenmoor", SAMPLE, png=True)
    elif command == "start":
        print(nginx.start(daemon=True))
    elif command == "log":
        time.sleep(0.2)  # nginx logs a request just after its answer
        print(summary(nginx.requests(0)))
    else:
        nginx.stopdaemon()


if __name__ == "__main__":
    main(sys.argv)
