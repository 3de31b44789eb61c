"""The benchmark's accounts, written by the stand-in service's account
writer (tests/standin/account.py) into one tree that its nginx runner
serves as it lies: JSON and XML list pages, photos that never hold "Error",
an empty list page after the last. A tree is built once per set of
parameters (and version of the writer) and kept, with the account it
describes beside it."""

import hashlib
import json
import os
import pickle
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "standin"))

import account  # noqa: E402

# Fields that bring a JSON record to about 220 bytes, as the service's
# list pages have them.
EXTRAFIELDS = {"title": "Photo of the day", "views": 421, "favorites": 17,
               "page_url": "http://framvik.example/p/s1a2b3c4d5"}


class Spec:
    """An account of `pages` pages of `perpage` photos of `size` bytes,
    random unless `kind` names one of account.PHOTOKINDS; its ids follow
    `firstserial`, so the accounts of one tree keep apart."""

    def __init__(self, name, pages, perpage, size, firstserial, kind=None):
        self.name, self.pages, self.perpage, self.size = name, pages, perpage, size
        self.firstserial, self.kind = firstserial, kind


def build(root, spec):
    """The account `spec` under `root`, written unless a build of the same
    parameters is there."""
    stamp = os.path.join(root, "api", spec.name, ".built")
    kept = os.path.join(root, "api", spec.name, ".account")
    # Written anew when the writer itself changes, too.
    writer = hashlib.sha256(open(account.__file__, "rb").read()).hexdigest()
    params = json.dumps(dict(vars(spec), writer=writer), sort_keys=True)
    if os.path.exists(stamp) and os.path.exists(kept) and open(stamp).read() == params:
        with open(kept, "rb") as f:
            return pickle.load(f)
    # A minute apart: 50,000 photos then span a month, all after 1970.
    tree = account.Tree(root, seed=spec.firstserial, firstserial=spec.firstserial, mtimestep=61)
    built = tree.add(spec.name, account.uniformlayout(spec.pages, spec.perpage), spec.size,
                     kind=spec.kind, extrafields=EXTRAFIELDS)
    with open(kept, "wb") as f:
        pickle.dump(built, f)
    with open(stamp, "w") as f:
        f.write(params)
    return built
