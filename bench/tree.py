"""Benchmark accounts as a static tree that nginx serves as it lies.

    api/NAME/P.json          JSON list page P
    xml/NAME/P.xml           XML list page P
    img/photos/large/ID.TYPE the photo; its mtime is the Last-Modified

Every account ends with an empty list page. Photos are random bytes that
never hold "Error". A tree is built once per set of parameters and kept.
"""

import json
import os

APIHOST = "api.framvik.example"
IMAGEHOST = "img.framvik.example"
TYPES = ("jpg", "png", "gif")
NEWEST = 1684312200  # photo times count back from here (2023-05-17 08:30 UTC)


class Account:
    """An account of `pages` pages of `perpage` photos of `size` bytes."""

    def __init__(self, name, pages, perpage, size, idbase):
        self.name, self.pages, self.perpage, self.size = name, pages, perpage, size
        self.idbase = idbase

    def records(self, page):
        """(id, type) of each record of list page `page`, in list order."""
        if page > self.pages:
            return []
        first = self.idbase + (page - 1) * self.perpage
        return [(str(first + i), TYPES[(first + i) % 3]) for i in range(self.perpage)]

    def jsonurl(self, page):
        return "http://%s/2/users/show.json?username=%s&page=%d" % (APIHOST, self.name, page)

    def xmlurl(self, page):
        return "http://%s/2/users/show.xml?username=%s&page=%d&dammy=/%d.xml" % (
            APIHOST, self.name, page, page)

    @staticmethod
    def photourl(photoid, tp):
        return "http://%s/photos/large/%s.%s" % (IMAGEHOST, photoid, tp)

    @property
    def total(self):
        return self.pages * self.perpage


def photopath(root, photoid, tp):
    return os.path.join(root, "img", "photos", "large", "%s.%s" % (photoid, tp))


def _randombytes(size):
    data = os.urandom(size)
    while b"Error" in data:
        data = data.replace(b"Error", b"Errar")
    return data


def _record(account, photoid, tp):
    # About 210 bytes, flat, its head without blanks and "type" before the
    # first "}", as the list pages of the service have them.
    return ('{"id":"%s","short_id":"s%x","type":"%s","owner":"%s","title":"Photo %s",'
            '"posted":"2023-05-17T08:30:00Z","width":1024,"height":768,"views":%d,'
            '"favorites":%d,"page_url":"http://framvik.example/p/s%x"}'
            % (photoid, int(photoid), tp, account.name, photoid, int(photoid) % 997,
               int(photoid) % 31, int(photoid)))


def _jsonpage(account, page, records):
    body = ",\n".join(_record(account, i, t) for i, t in records)
    return ('{"page":%d,"per_page":%d,"photos":[\n%s\n]}\n' % (page, account.perpage, body)).encode()


def _xmlpage(account, page, records):
    items = "".join('  <photo id="%s" type="%s"/>\n' % r for r in records)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<photos page="%d" username="%s">\n%s</photos>\n'
            % (page, account.name, items)).encode()


def _write(path, data, mtime):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)  # nginx's workers may run as another user
    os.utime(path, (mtime, mtime))


def build(root, account):
    """Writes `account` under `root` unless a build with its parameters is there."""
    stamp = os.path.join(root, "api", account.name, ".built")
    params = json.dumps(vars(account), sort_keys=True)
    if os.path.exists(stamp) and open(stamp).read() == params:
        return
    for page in range(1, account.pages + 2):
        records = account.records(page)
        for photoid, tp in records:
            mtime = NEWEST - (int(photoid) - account.idbase) * 61
            _write(photopath(root, photoid, tp), _randombytes(account.size), mtime)
        _write(os.path.join(root, "api", account.name, "%d.json" % page),
               _jsonpage(account, page, records), NEWEST + page)
        if records:
            _write(os.path.join(root, "xml", account.name, "%d.xml" % page),
                   _xmlpage(account, page, records), NEWEST + page)
    for d in (root, os.path.join(root, "api"), os.path.join(root, "xml")):
        os.chmod(d, 0o755)
    with open(stamp, "w") as f:
        f.write(params)
