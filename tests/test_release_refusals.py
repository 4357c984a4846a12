"""scripts/release.sh refuses what it must not release, with one line and
without touching dist/.

usage: test_release_refusals.py SOURCE_DIR

Runs the release script of the working tree in a throwaway repository made of
the tree's files, for each way a release must stop early, with a cmake that
fails, so that nothing is ever built. Exits 77 (skipped) when SOURCE_DIR is
not a git checkout, or git is not installed.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()


def git(repo, *args):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True, text=True).stdout


def make_repository(destination):
    """The working tree's tracked and unignored files, committed in a new repository."""
    files = git(SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
    for name in filter(None, files):
        source = SOURCE / name
        if source.is_file():
            target = destination / name
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(source.read_bytes())
            target.chmod(source.stat().st_mode)
    git(destination, "init", "-q")
    git(destination, "add", "-A")
    git(destination, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", "tree")


def uncommitted_change(repo, env):
    with open(repo / "README.md", "a") as readme:
        readme.write("\nA line not committed.\n")


def untracked_file(repo, env):
    (repo / "notes.txt").write_text("not added\n")


def no_changelog_section(repo, env):
    changelog = repo / "CHANGELOG.md"
    changelog.write_text(re.sub(rf"^## {re.escape(VERSION)}$", "## 0.0.1", changelog.read_text(), flags=re.M))
    git(repo, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit", "-q", "-am", "no section")


def repeated_changelog_heading(repo, env):
    changelog = repo / "CHANGELOG.md"
    changelog.write_text(changelog.read_text().replace(f"## {VERSION}\n", f"## {VERSION}\n\n### Fixed\n- one\n\n### Fixed\n- two\n", 1))
    git(repo, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit", "-q", "-am", "two Fixed headings")


def nothing(repo, env):
    pass


def failing_cmake(scratch, env):
    """No case builds anything: a cmake that fails stands in for the real one,
    so a guard that let a release through fails at the first build instead."""
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    (bin_dir / "cmake").write_text("#!/bin/sh\necho 'cmake: failing on purpose' >&2\nexit 1\n")
    (bin_dir / "cmake").chmod(0o755)
    env["PATH"] = f"{bin_dir}:{env['PATH']}"


VERSION = re.search(r"^project\(TolvariVelmoria VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(), re.M).group(1)

CASES = [
    # (name, how the repository is spoiled, the one line release.sh must end with)
    ("uncommitted change", uncommitted_change, "release: the working tree has uncommitted changes"),
    ("untracked file", untracked_file, "release: the working tree has uncommitted changes"),
    ("no CHANGELOG section", no_changelog_section, f"release: CHANGELOG.md has no section '## {VERSION}'"),
    ("a heading twice", repeated_changelog_heading, f"release: CHANGELOG.md's section '## {VERSION}' has '### Fixed' more than once"),
    ("a stage fails", nothing, 'release: stage "Debian package, amd64" failed'),
]


class ReleaseRefusals(unittest.TestCase):
    def test_each_refusal_is_one_line_and_leaves_dist_alone(self):
        for name, spoil, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                repo = pathlib.Path(scratch) / "clone"
                make_repository(repo)
                # The last release, which a refused run must leave as it was.
                earlier = repo / "dist" / VERSION
                earlier.mkdir(parents=True)
                (earlier / "SHA256SUMS").write_text("the earlier release\n")
                env = dict(os.environ)
                failing_cmake(pathlib.Path(scratch), env)
                spoil(repo, env)

                result = subprocess.run(["sh", "scripts/release.sh"], cwd=repo, env=env,
                                        capture_output=True, text=True, timeout=600)
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                lines = [l for l in result.stderr.splitlines() if l.startswith("release:")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith(expected), lines[0])
                self.assertEqual(sorted(p.name for p in (repo / "dist").iterdir()), [VERSION])
                self.assertEqual(os.listdir(earlier), ["SHA256SUMS"])
                self.assertEqual((earlier / "SHA256SUMS").read_text(), "the earlier release\n")


if __name__ == "__main__":
    # A build from a source archive, or on a machine without git, has no
    # checkout to release from: that is a skip, not a failure.
    if shutil.which("git") is None:
        print("git is not installed: skipped")
        sys.exit(77)
    if subprocess.run(["git", "-C", str(SOURCE), "rev-parse"], capture_output=True).returncode != 0:
        print(f"{SOURCE} is not a git checkout: skipped")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
