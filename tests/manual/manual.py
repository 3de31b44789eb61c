"""The manual page, as `man` shows it, against the program it describes.

The page is rendered by man itself (which, unlike groff alone, squeezes
empty lines), 80 columns wide in a UTF-8 locale. Its transcript example
must be, line for line, what the built tool prints for the sample account
of the stand-in service (served by nginx on 127.0.0.1, reached through
HTTP_PROXY); the README's example too, and those of the READMEs installed
with the program. Its usage text must be the tool's own, its version the
one the tool prints, and every option of the help text must have its
entry, in the installed READMEs' tables of options too.

    manual.py --binary PATH --page doc/framvik_export.1 --readme README.md \
              --installed doc/installed/README.md.in --installed doc/installed/README-windows.md
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "standin"))

import account  # noqa: E402
import nginxrunner  # noqa: E402
import standin  # noqa: E402

ARGS = None
INDENT = " " * 11  # an example's indentation on the rendered page
NOBREAK = "\u00a0"  # an empty example line, kept from man's squeezing
INSTALLEDEXAMPLE = "An account of ten photos and a video, on three pages (here `brenmoor`):"


def rendered(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    env.pop("MAN_KEEP_FORMATTING", None)
    return subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True, check=True).stdout


def readtext(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def example(text, after):
    """The example block that follows the line ending in `after`: its lines
    without the indentation, the no-break space of an empty line removed."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.endswith(after)) + 2
    block = []
    for line in lines[start:]:
        if line and not line.startswith(INDENT):
            break
        block.append(line[len(INDENT):].replace(NOBREAK, "").rstrip(" "))
    while block and block[-1] == "":
        block.pop()
    return "\n".join(block) + "\n"


def readmeexample(readme, after):
    """The indented block of the README behind the line `after`."""
    lines = readtext(readme).split("\n")
    start = lines.index(after) + 2
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    while block and block[-1] == "":
        block.pop()
    return "\n".join(block) + "\n"


def helpoptions(help):
    """The options the help text lists, as `-j, --jobs`."""
    return re.findall(r"^  (-[-\w]*(?:, -[-\w]+)?) ", help, re.M)


def optionstable(readme):
    """The first cells of the README's table of options, as `-j N`, `--jobs N`."""
    lines = readtext(readme).split("\n")
    start = lines.index("| option | what it does |") + 2
    cells = []
    for line in lines[start:]:
        if not line.startswith("| "):
            break
        cells.append(line.split(" | ")[0][2:])
    return cells


def run(*words, cwd, proxy=None):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "no_proxy")}
    if proxy:
        env["HTTP_PROXY"] = proxy
    done = subprocess.run([ARGS.binary, *words], cwd=cwd, env=env, capture_output=True, timeout=300)
    assert done.returncode == 0 and done.stderr == b"", done
    return done.stdout.decode()


class Manual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = rendered(ARGS.page)
        cls.work = tempfile.TemporaryDirectory()
        os.chmod(cls.work.name, 0o755)  # nginx may run as another user
        nginx = nginxrunner.Nginx(os.path.join(cls.work.name, "tree"), os.path.join(cls.work.name, "run"))
        account.Tree(nginx.tree).add("brenmoor", standin.SAMPLE, png=True)
        nginx.start()
        try:
            os.mkdir(os.path.join(cls.work.name, "export"))
            cls.sample = run("brenmoor", cwd=os.path.join(cls.work.name, "export"), proxy=nginx.proxy)
        finally:
            nginx.stop()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_transcript_example_is_the_sample_accounts(self):
        self.assertIn("\n\n\n=== JOB END ===", self.sample)
        self.assertEqual(example(self.page, "prints this transcript:"), self.sample)
        self.assertEqual(readmeexample(ARGS.readme, "The sample account of the bundled stand-in service (`scripts/demo`):"), self.sample)
        for readme in ARGS.installed:
            with self.subTest(readme=readme):
                self.assertEqual(readmeexample(readme, INSTALLEDEXAMPLE), self.sample)

    def test_the_usage_text_is_the_tools(self):
        with tempfile.TemporaryDirectory() as empty:
            self.assertEqual(example(self.page, "With no account name the tool prints"), run(cwd=empty))

    def test_the_unknown_option_example_is_the_tools(self):
        with tempfile.TemporaryDirectory() as empty:
            done = subprocess.run([ARGS.binary, "--bogus"], cwd=empty, capture_output=True, timeout=60)
            self.assertEqual(os.listdir(empty), [])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(example(self.page, "the tool prints on standard error"), done.stderr.decode())

    def test_the_page_is_for_an_installed_tool(self):
        # Nothing of a clone (scripts/...) and no run of the stand-in's
        # sample account as a command to type.
        self.assertNotIn("scripts/", self.page)
        commands = self.page[self.page.index("\nEXAMPLES\n"):self.page.index("\nSEE ALSO\n")]
        self.assertNotIn("brenmoor", commands)

    def test_the_version_is_the_tools(self):
        with tempfile.TemporaryDirectory() as empty:
            version = run("--version", cwd=empty).split("\n")[0]
        self.assertRegex(self.page.split("\n")[-2], r"^%s\s" % re.escape(version))
        self.assertIn("Print %s and" % version, self.page)

    def test_every_option_of_the_help_has_its_entry(self):
        with tempfile.TemporaryDirectory() as empty:
            help = run("--help", cwd=empty)
        options = helpoptions(help)
        self.assertEqual(options, ["-j, --jobs", "-u, --update", "--", "-h, --help", "-V, --version"])
        synopsis = self.page[self.page.index("\nSYNOPSIS\n"):self.page.index("\nDESCRIPTION\n")]
        entries = self.page[self.page.index("\nOPTIONS\n"):self.page.index("\nOUTPUT\n")]
        for option in options:
            self.assertRegex(entries, r"\n       %s( [A-Z]+)?(\n|  )" % re.escape(option))  # a short tag shares its line
            for word in option.split(", "):
                self.assertIn(word, synopsis)
        # Each form of an option that takes a value shows the value.
        self.assertIn("[-j N | --jobs N]", synopsis)

    def test_every_option_of_the_help_has_its_row_in_the_installed_readmes(self):
        with tempfile.TemporaryDirectory() as empty:
            options = helpoptions(run("--help", cwd=empty))
        for readme in ARGS.installed:
            with self.subTest(readme=readme):
                rows = optionstable(readme)
                self.assertEqual(len(rows), len(options), rows)
                for option, row in zip(options, rows):
                    # Each form, with the value where the option takes one.
                    self.assertRegex(row, "^" + ", ".join(r"`%s( [A-Z]+)?`" % re.escape(w) for w in option.split(", ")))

    def test_the_installed_readmes_are_for_an_installed_tool(self):
        # No build steps, nothing of a clone, nothing of the stand-in service.
        for readme in ARGS.installed:
            text = readtext(readme)
            words = ("scripts/", "cmake", "apt-get", "clone", "stand-in", "doc/", "dist/")
            self.assertEqual([word for word in words if word in text], [], readme)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--installed", action="append", default=[])
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
