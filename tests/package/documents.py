"""The documents a package ships, against what its READMEs say of them.

Each README in the package (any file named README*) must lead to files the
package holds: its links, and the file names it quotes (`LICENSE.txt`,
`/usr/share/man/man1/framvik_export.1.gz`), found beside it or from the
package's root. Its table of the package's contents, under the heading
"## What was installed" or "## What the zip holds", must name exactly the
files the package holds. In a zip, for Windows, every .txt file has CR LF
line ends.

    documents.py PACKAGE...

PACKAGE is a .deb, a .zip, or a folder (the prefix of a `cmake --install`).
Prints what is wrong, and ends with status 1 when anything is.
"""

import io
import os
import posixpath
import re
import subprocess
import sys
import tarfile
import zipfile

CONTENTS = re.compile(r"^## (What was installed|What the zip holds)$")
LINK = re.compile(r"\]\(([^)\s]+)\)|^\[[^\]]+\]:\s*(\S+)", re.M)
QUOTED = re.compile(r"`([\w./\\-]+\.(?:md|txt|1|gz))`")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def unpacked(package):
    """The regular files of `package`, as {path below its root: bytes}."""
    if os.path.isdir(package):
        found = {}
        for folder, _, names in os.walk(package):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, package).replace(os.sep, "/")] = f.read()
        return found
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as z:
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    if package.endswith(".deb"):
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as t:
            return {posixpath.normpath(m.name): t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
    raise ValueError(package + " is no folder, .zip or .deb")


def aspath(text):
    """A name as the README writes it (`/usr/bin/x`, `i686\\x.exe`), as a
    path below the package's root."""
    return posixpath.normpath(text.replace("\\", "/")).lstrip("/")


def contents(text):
    """The files named in the first column of the contents table, or None
    where there is no such table."""
    lines = text.split("\n")
    start = next((i for i, line in enumerate(lines) if CONTENTS.match(line)), None)
    if start is None:
        return None
    named = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        cell = re.match(r"^\| `([^`]+)` \|", line)
        if cell:
            named.append(aspath(cell.group(1)))
    return named


def faults(package):
    """What is wrong with the documents of `package`, one text each."""
    files = unpacked(package)
    found = []
    readmes = sorted(p for p in files if posixpath.basename(p).upper().startswith("README"))
    if not readmes:
        return ["%s holds no README" % package]
    for readme in readmes:
        text = files[readme].decode("utf-8").replace("\r\n", "\n")
        beside = posixpath.dirname(readme)

        def shipped(target):
            path = aspath(target)
            return path in files or posixpath.normpath(posixpath.join(beside, path)) in files

        for groups in LINK.findall(text):
            target = (groups[0] or groups[1]).split("#")[0]
            if target and not SCHEME.match(target) and not shipped(target):
                found.append("%s links %s, which %s does not ship" % (readme, target, package))
        for target in QUOTED.findall(text):
            if not shipped(target):
                found.append("%s names %s, which %s does not ship" % (readme, target, package))
        named = contents(text)
        if named is None:
            found.append("%s has no table of what the package holds" % readme)
            continue
        for path in sorted(set(named) - set(files)):
            found.append("%s lists %s, which %s does not hold" % (readme, path, package))
        for path in sorted(set(files) - set(named)):
            found.append("%s does not list %s, which %s holds" % (readme, path, package))
    if package.endswith(".zip"):
        for path in sorted(p for p in files if p.endswith(".txt")):
            if files[path].count(b"\n") != files[path].count(b"\r\n"):
                found.append("%s in %s has line ends other than CR LF" % (path, package))
    return found


def main(packages):
    wrong = [fault for package in packages for fault in faults(package)]
    for fault in wrong:
        print("documents: " + fault, file=sys.stderr)
    if not wrong:
        print("documents: the READMEs of %s name what they ship" % ", ".join(packages))
    return 1 if wrong else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
