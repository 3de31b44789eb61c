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
    `firstserial`, so the accounts of one tree keep apart. With `posted`,
    an account to which that many photos more were posted at its top
    (a Posted)."""

    def __init__(self, name, pages, perpage, size, firstserial, kind=None, posted=0):
        self.name, self.pages, self.perpage, self.size = name, pages, perpage, size
        self.firstserial, self.kind, self.posted = firstserial, kind, posted


class Posted:
    """An account.Posting of the tree as it was before its last `posted`
    photos were posted (`before`) and after (`after`); serve(state) writes
    that state's list pages, which nginx serves from then on."""

    def __init__(self, posting, posted):
        self.posting, self.posted = posting, posted
        self.all = list(posting.records)
        self.before = self.serve("before")
        self.after = self.serve("after")

    def serve(self, state):
        self.posting.records = self.all[self.posted:] if state == "before" else list(self.all)
        acct = self.posting.publish()
        setattr(self, state, acct)
        return acct

    @property
    def username(self):
        return self.posting.username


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
    if spec.posted:
        posting = account.Posting(tree, spec.name, spec.perpage, spec.size, extrafields=EXTRAFIELDS)
        count = spec.pages * spec.perpage + spec.posted
        posting.post([account.FETCHED_TYPES[n % 3] for n in range(count)])
        built = Posted(posting, spec.posted)
    else:
        built = tree.add(spec.name, account.uniformlayout(spec.pages, spec.perpage), spec.size,
                         kind=spec.kind, extrafields=EXTRAFIELDS)
    with open(kept, "wb") as f:
        pickle.dump(built, f)
    with open(stamp, "w") as f:
        f.write(params)
    return built
