"""Sample accounts of the photo service as a static tree on disk.

The tree is what the stand-in servers serve:

    api/QUERYNAME/P.json     JSON list page P of the account
    xml/QUERYNAME/P.xml      XML list page P of the account
    photos/large/ID.TYPE     the large photo, its mtime the Last-Modified

QUERYNAME is the account name as it arrives in the query of a request:
unchanged but for the bytes that cannot stand on a request line (controls,
the blank, DEL), which the tool sends percent-encoded.

Usable from the end-to-end tests, the demo and a benchmark:

    tree = Tree(root)
    account = tree.add("brenmoor", [["jpg", "png", "mp4"], ["gif"], []])

Each inner list is one list page and names the types of its records; a
record of any type but jpg, png and gif is one the tool refuses. An empty
list is a page with no records, the end of the walk. An account to which
photos are posted between runs, newest first, is a Posting.

For the benchmark a photo can also be a sparse file of gigabytes, or one
that nginx sends gzip-encoded from ID.TYPE.gz beside it (see PHOTOKINDS).
"""

import json
import os
import random
import xml.sax.saxutils
import zlib

from solidpng import solidpng

APIHOST = "api.framvik.example"
IMAGEHOST = "img.framvik.example"
WEBHOST = "framvik.example"
FETCHED_TYPES = ("jpg", "png", "gif")

# Photo times count back from this instant (2023-05-17 08:30:00 UTC).
_NEWEST = 1684312200


def queryname(username):
    """The account name as the query of a request carries it."""
    raw = username.encode()
    sent = b"".join(b"%%%02X" % b if b <= 0x20 or b == 0x7F else bytes([b]) for b in raw)
    return sent.decode()


def _sparse(path, size, rng):
    """Zeros with no disk behind them, but for 64 KiB of random bytes at the
    start, across the 2 GiB and 4 GiB marks and at the end, where a length
    or an offset cut to 32 bits would show."""
    island = 64 << 10
    with open(path, "wb") as f:
        f.truncate(size)
        for at in (0, (1 << 31) - island // 2, (1 << 32) - island // 2, size - island):
            if 0 <= at and at + island <= size:
                f.seek(at)
                f.write(withouterror(rng.randbytes(island)))


def _gzipped(path, size, rng):
    """`size` zeros (a sparse file), and beside it the same gzip-encoded as
    nginx sends it to a client that accepts gzip: about 1/1000 of the size."""
    with open(path, "wb") as f:
        f.truncate(size)
    packer, zeros = zlib.compressobj(9, zlib.DEFLATED, 31), bytes(1 << 20)
    with open(path + ".gz", "wb") as f:
        for at in range(0, size, len(zeros)):
            f.write(packer.compress(zeros[: min(len(zeros), size - at)]))
        f.write(packer.flush())


# Photo contents besides the default, random bytes held in memory: each
# writes the file at its path itself.
PHOTOKINDS = {"sparse": _sparse, "gzipped": _gzipped}


def withouterror(data):
    """`data` with every run of the five bytes "Error" broken up."""
    while b"Error" in data:
        data = data.replace(b"Error", b"Errar")
    return data


class Record:
    """One photo record of a list page."""

    def __init__(self, photoid, shortid, type_, mtime, path):
        self.id = photoid
        self.short_id = shortid
        self.type = type_
        self.mtime = mtime
        self.path = path  # the served file

    @property
    def accepted(self):
        return self.type in FETCHED_TYPES

    @property
    def filename(self):
        return "%s.%s" % (self.id, self.type)

    @property
    def url(self):
        return "http://%s/photos/large/%s" % (IMAGEHOST, self.filename)

    def content(self):
        with open(self.path, "rb") as f:
            return f.read()


class Page:
    def __init__(self, number, records, jsonpath, xmlpath, xmlmtime):
        self.number = number
        self.records = records
        self.jsonpath = jsonpath
        self.xmlpath = xmlpath
        self.xmlmtime = xmlmtime

    @property
    def photos(self):
        return [r for r in self.records if r.accepted]

    @property
    def xmlname(self):
        return "%d.xml" % self.number


class Account:
    def __init__(self, username, pages):
        self.username = username
        self.pages = pages

    def jsonurl(self, page):
        """The JSON list URL as it goes on the request line."""
        return "http://%s/2/users/show.json?username=%s&page=%d" % (APIHOST, queryname(self.username), page)

    def xmlurl(self, page):
        """The XML list URL as it goes on the request line."""
        return "http://%s/2/users/show.xml?username=%s&page=%d&dammy=/%d.xml" % (
            APIHOST, queryname(self.username), page, page)

    @property
    def photos(self):
        return [r for p in self.pages for r in p.photos]


def _writefile(path, data, mtime=None, write=None):
    """Writes `data` at `path`, or lets `write(path)` write it."""
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    if write:
        write(path)
    else:
        with open(path, "wb") as f:
            f.write(data)
    for written in (path, path + ".gz"):
        if written == path or os.path.exists(written):
            os.chmod(written, 0o644)  # the server may run as another user
            if mtime is not None:
                os.utime(written, (mtime, mtime))


def _jsonpage(username, number, records, extrafields):
    lines = []
    extra = "".join(",%s:%s" % (json.dumps(k), json.dumps(v)) for k, v in extrafields.items())
    for r in records:
        # The head has no blanks: id, then short_id, then type before any
        # nested object closes.
        head = json.dumps({"id": r.id, "short_id": r.short_id, "type": r.type}, separators=(",", ":"))
        rest = ',"width":640,"height":480,"owner":{"username":%s},"posted":%d%s}' % (
            json.dumps(username, ensure_ascii=False), r.mtime, extra)
        lines.append(head[:-1] + rest)
    text = '{"page":%d,"per_page":%d,"photos":[\n%s\n]}\n' % (number, len(records), ",\n".join(lines))
    return text.encode()


def _xmlpage(username, number, records):
    items = "".join('  <photo id="%s" short_id="%s" type="%s"/>\n' % (r.id, r.short_id, r.type)
                    for r in records)
    text = '<?xml version="1.0" encoding="UTF-8"?>\n<photos page="%d" username=%s>\n%s</photos>\n' % (
        number, xml.sax.saxutils.quoteattr(username), items)
    return text.encode()


class Tree:
    """A served tree of accounts; ids are unique within it."""

    def __init__(self, root, seed=1, firstserial=0, mtimestep=86411):
        """Photo n (from 0) is `mtimestep` seconds older than photo n - 1."""
        self.root = root
        self._mtimestep = mtimestep
        self._random = random.Random(seed)
        self._first = self._serial = firstserial  # ids follow it; trees over one root keep theirs apart
        os.makedirs(root, mode=0o755, exist_ok=True)
        os.chmod(root, 0o755)

    def _photo(self, type_, size, png):
        if png and type_ == "png":
            while True:  # another colour rather than a broken image
                data = solidpng(160, 120, [self._random.randrange(40, 240) for _ in range(3)])
                if b"Error" not in data:
                    return data
        step = 64 << 20  # randbytes takes no more than 2**31 bits at once
        return withouterror(b"".join(self._random.randbytes(min(step, size - at)) for at in range(0, size, step)))

    def add(self, username, layout, photosize=1024, png=False, kind=None, extrafields=None):
        """Writes the account `username` with the pages of `layout`.

        Photos are `photosize` random bytes that never hold "Error", or with
        `png` a small solid-colour PNG for each record of type png, or of
        the `kind` named in PHOTOKINDS. `extrafields` (name: value) end
        every JSON record."""
        assert "/" not in username and username not in ("", ".", "..")
        pages = []
        for number, types in enumerate(layout, start=1):
            records = [self.record(type_, photosize, png, kind) for type_ in types]
            pages.append(self.page(username, number, records, extrafields))
        return Account(username, pages)

    def record(self, type_, photosize=1024, png=False, kind=None):
        """A new record of `type_` with the next id, its photo written as
        `add` writes one."""
        self._serial += 1
        # Ten digits with leading zeros, which an id keeps.
        photoid = "%010d" % (7300000 + self._serial)
        shortid = "%x" % self._random.getrandbits(40)
        mtime = _NEWEST - (self._serial - self._first) * self._mtimestep
        path = os.path.join(self.root, "photos", "large", "%s.%s" % (photoid, type_))
        if kind:
            write = lambda p: PHOTOKINDS[kind](p, photosize, self._random)  # noqa: E731
            _writefile(path, None, mtime, write)
        else:
            _writefile(path, self._photo(type_, photosize, png), mtime)
        return Record(photoid, shortid, type_, mtime, path)

    def page(self, username, number, records, extrafields=None):
        """Writes list page `number` of `username`, JSON and XML, listing `records`."""
        name = queryname(username)
        jsonpath = os.path.join(self.root, "api", name, "%d.json" % number)
        xmlpath = os.path.join(self.root, "xml", name, "%d.xml" % number)
        xmlmtime = _NEWEST + number * 3600
        _writefile(jsonpath, _jsonpage(username, number, records, extrafields or {}))
        _writefile(xmlpath, _xmlpage(username, number, records), xmlmtime)
        return Page(number, records, jsonpath, xmlpath, xmlmtime)


class Posting:
    """An account to which photos are posted between runs, as the service
    lists them: the newest first, `perpage` records to a list page, then an
    empty page. A post puts new records at the top and moves every older
    one down, across the pages' boundaries.

        posting = Posting(tree, "uppe", 10)
        posting.post(["jpg"] * 25); acct = posting.publish()
        posting.post(["jpg", "mp4"]); acct = posting.publish()

    Each publish writes the list pages as they stand then (the served tree
    changes under a running server, which reads each file as asked for)
    and returns the account as a run sees it."""

    def __init__(self, tree, username, perpage, photosize=1024, extrafields=None):
        self.tree, self.username, self.perpage = tree, username, perpage
        self.photosize, self.extrafields = photosize, extrafields
        self.records = []  # newest first

    def post(self, types):
        """Posts a record of each of `types`, the last one posted last
        (listed first); returns them as listed, the newest first."""
        posted = [self.tree.record(t, self.photosize) for t in types][::-1]
        self.records[:0] = posted
        return posted

    def delete(self, photoid):
        """Takes the record `photoid` off the list (its photo file stays served)."""
        self.records = [r for r in self.records if r.id != photoid]

    def publish(self):
        chunks = [self.records[i:i + self.perpage] for i in range(0, len(self.records), self.perpage)]
        pages = [self.tree.page(self.username, n, records, self.extrafields)
                 for n, records in enumerate(chunks + [[]], start=1)]
        name = queryname(self.username)
        for kind in ("api", "xml"):  # pages listed before and no longer
            folder = os.path.join(self.tree.root, kind, name)
            for served in os.listdir(folder):
                stem = served.split(".")[0]
                if stem.isdigit() and int(stem) > len(pages):
                    os.remove(os.path.join(folder, served))
        return Account(self.username, pages)


def uniformlayout(pages, perpage, types=FETCHED_TYPES, refusedevery=0):
    """`pages` pages of `perpage` records cycling through `types`, every
    `refusedevery`-th record (when not 0) an mp4, then an empty page."""
    layout, n = [], 0
    for _ in range(pages):
        page = []
        for _ in range(perpage):
            n += 1
            page.append("mp4" if refusedevery and n % refusedevery == 0 else types[n % len(types)])
        layout.append(page)
    return layout + [[]]


def buildaccount(root, username, pages, perpage, photosize=1024, types=FETCHED_TYPES, refusedevery=0):
    """A tree at `root` holding one account of uniform pages."""
    return Tree(root).add(username, uniformlayout(pages, perpage, types, refusedevery), photosize)
