"""documents.py against small packages made here, each kind (folder, zip,
.deb) with a README that tells the truth and with each way one can lie."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import documents  # noqa: E402

TABLE = "## What was installed\n\n| file | what |\n|---|---|\n| `README.md` | this file |\n| `LICENSE` | the licence |\n"
GOOD = "# tool\n\nSee [the licence](LICENSE) and `LICENSE`.\n\n" + TABLE + "\n## Licence\n\nMIT.\n"

# A README's text and the fault documents.py must find in it, as a pattern
# (None: none), in a package that holds README.md and LICENSE.
CASES = [
    ("truthful", GOOD, None),
    ("a link to a page not shipped", GOOD + "\nMore: [running](doc/running.md).\n",
     "links doc/running.md, which"),
    ("a link with an anchor to a page not shipped", GOOD + "\n[x](doc/network.md#proxies)\n",
     "links doc/network.md, which"),
    ("a reference link to a page not shipped", GOOD + "\n[more]: doc/running.md\n", "links doc/running.md, which"),
    ("a page named but not shipped", GOOD + "\nThe page: `doc/framvik_export.1`.\n",
     "names doc/framvik_export.1, which"),
    ("a file listed that is not there", GOOD.replace(TABLE, TABLE + "| `NEWS` | the changes |\n"),
     "lists NEWS, which"),
    ("a file there that is not listed", GOOD.replace("| `LICENSE` | the licence |\n", ""),
     r"does not list (usr/share/doc/tool/)?LICENSE(\.txt)?, which"),
    ("no table of contents", GOOD.replace(TABLE, ""), "has no table of what the package holds"),
]


class Documents(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def folder(self, readme, name="README.md", licence="LICENSE"):
        root = os.path.join(self.work, "tree")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        for path, text in ((name, readme), (licence, "MIT\n")):
            with open(os.path.join(root, path), "w", newline="") as f:
                f.write(text)
        return root

    def zipped(self, readme, crlf=True):
        readme = readme.replace("README.md", "README.txt").replace("`LICENSE`", "`LICENSE.txt`")
        readme = readme.replace("(LICENSE)", "(LICENSE.txt)")
        ends = (lambda t: t.replace("\n", "\r\n")) if crlf else (lambda t: t)
        path = os.path.join(self.work, "tool-windows.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("README.txt", ends(readme))
            z.writestr("LICENSE.txt", ends("MIT\n"))
        return path

    def debian(self, readme):
        root = os.path.join(self.work, "deb")
        shutil.rmtree(root, ignore_errors=True)
        doc = os.path.join(root, "usr", "share", "doc", "tool")
        os.makedirs(doc)
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: tool\nVersion: 1.0\nArchitecture: all\nMaintainer: m <m@x.invalid>\n"
                    "Description: a tool\n")
        readme = readme.replace("`README.md`", "`/usr/share/doc/tool/README.md`")
        readme = readme.replace("| `LICENSE` |", "| `/usr/share/doc/tool/LICENSE` |")
        for name, text in (("README.md", readme), ("LICENSE", "MIT\n")):
            with open(os.path.join(doc, name), "w") as f:
                f.write(text)
        path = os.path.join(self.work, "tool.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, path], check=True, capture_output=True)
        return path

    def check(self, package, fault):
        found = documents.faults(package)
        if fault is None:
            self.assertEqual(found, [])
        else:
            self.assertEqual(len(found), 1, found)
            self.assertRegex(found[0], fault)

    def test_each_kind_of_package_against_each_case(self):
        for kind in (self.folder, self.zipped, self.debian):
            for case, readme, fault in CASES:
                with self.subTest(kind=kind.__name__, case=case):
                    self.check(kind(readme), fault)

    def test_a_zips_text_with_line_feeds_alone(self):
        found = documents.faults(self.zipped(GOOD, crlf=False))
        self.assertEqual([f for f in found if "line ends" in f], [f for f in found], found)
        self.assertEqual(len(found), 2, found)  # README.txt and LICENSE.txt

    def test_a_package_with_no_readme(self):
        root = self.folder(GOOD, name="NOTES.md")
        self.assertEqual(documents.faults(root), [root + " holds no README"])

    def test_the_command_fails_on_a_fault(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "documents.py")
        for readme, status in ((GOOD, 0), (GOOD + "[x](missing.md)\n", 1)):
            done = subprocess.run([sys.executable, script, self.folder(readme)], capture_output=True, text=True)
            self.assertEqual(done.returncode, status, done)


if __name__ == "__main__":
    unittest.main(verbosity=2)
