"""`cmake --install` into a fresh prefix, and the installed program.

The prefix holds a blank and a quote, as a home folder may. What is
installed is what the installed README's table says, and its documents
name nothing the install lacks; the program answers an empty command line
with its 72-byte usage text; and --help names a command that shows the
installed manual page, from any folder: `man framvik_export` where man
finds the page by its name, else the page's own path, never the source
tree's.

    installed.py --build BUILD --prefix PREFIX
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import documents  # noqa: E402

ARGS = None
SHORT = "man framvik_export"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.prefix, ignore_errors=True)
        subprocess.run(["cmake", "--install", ARGS.build, "--prefix", ARGS.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.bin = os.path.join(ARGS.prefix, "bin")
        cls.program = os.path.join(cls.bin, "framvik_export")
        cls.page = os.path.realpath(os.path.join(ARGS.prefix, "share", "man", "man1", "framvik_export.1"))
        cls.work = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)
        shutil.rmtree(ARGS.prefix)

    def environment(self, path=(), manpath=None):
        env = {k: v for k, v in os.environ.items() if k not in ("MANPATH", "PATH")}
        env["PATH"] = os.pathsep.join(list(path) + ["/usr/local/bin", "/usr/bin", "/bin"])
        if manpath is not None:
            env["MANPATH"] = manpath
        return env

    def test_the_readme_lists_what_was_installed(self):
        self.assertEqual(documents.faults(ARGS.prefix), [])

    def test_an_empty_command_line_prints_the_usage(self):
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        done = subprocess.run([self.program], cwd=empty, capture_output=True, timeout=60)
        self.assertEqual((done.returncode, len(done.stdout), os.listdir(empty)), (0, 72, []), done)

    def test_help_names_a_command_that_shows_the_installed_page(self):
        links = os.path.join(self.work, "links")
        os.mkdir(links)
        os.symlink(self.program, os.path.join(links, "framvik_export"))
        full = "man " + shlex.quote(self.page)
        mandir = os.path.dirname(os.path.dirname(self.page))
        # How the program is reached, and what --help must say.
        cases = [
            ("by its full path, its folder not on PATH", self.program, {}, full),
            ("through PATH", "framvik_export", {"path": [self.bin]}, SHORT),
            ("through PATH, with a MANPATH without its pages", "framvik_export",
             {"path": [self.bin], "manpath": "/usr/share/man"}, full),
            ("by its full path, with a MANPATH of its pages", self.program, {"manpath": mandir}, SHORT),
            ("through a link on PATH to it", "framvik_export", {"path": [links]}, full),
        ]
        for case, program, settings, expected in cases:
            with self.subTest(case=case):
                env = self.environment(**settings)
                done = subprocess.run([program, "--help"], cwd=self.work, env=env, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done)
                self.assertEqual(done.stdout.split("\n")[-2], "The manual: " + expected)
                self.assertNotIn("doc/framvik_export.1", done.stdout)  # the source tree's page
                shown = subprocess.run(expected, shell=True, cwd=self.work, capture_output=True, text=True,
                                       env=dict(env, MANPAGER="cat", MANWIDTH="80"), timeout=60)
                self.assertIn("\nSYNOPSIS\n", shown.stdout, shown)
                self.assertEqual(subprocess.run(["man", "-w", "framvik_export"], env=env, capture_output=True,
                                                text=True).stdout.strip() == self.page, expected == SHORT)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = os.path.abspath(ARGS.prefix)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
