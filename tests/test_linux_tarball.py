"""The Linux tarball, unpacked as a user of any distribution would.

usage: test_linux_tarball.py TARBALL BUILT_BUNDLE READELF [HOST_TESTS...]

The archive must hold the built bundle and nothing else, owned by root and
writable by its owner only; its module must need no library beyond those
every Linux desktop has (glibc 2.35 or later, the GCC 12 libstdc++ and libgcc,
FreeType, X11), with no newer symbol versions than those. Given the host tests,
they must pass on the bundle unpacked into a ~/.vst3. READELF is the target's
(a cross build's own); HOST_TESTS is the host tests' command, under a cross
build with its emulator (QEMU) in front.
"""

import os
import re
import subprocess
import sys
import tarfile
import tempfile

from release_bounds import newer_than_release_builder

BUNDLE = "TolvariVelmoria.vst3"
# What the module may load: glibc's libraries, the GCC run-time, FreeType,
# Fontconfig (JUCE 8 and later link it) and the X11 client libraries (which
# JUCE opens itself when a window is shown).
ALLOWED_LIBRARIES = re.compile(
    r"libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-[a-z0-9-]+\.so\.[12]"
    r"|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libfreetype\.so\.6|libfontconfig\.so\.1|libX[a-zA-Z]*\.so\.[0-9]+")
# The codecs, which a build without static ones links from the system.
SHARED_CODECS = re.compile(r"libpng16\.so\.16|libjpeg\.so\.[0-9]+|libz\.so\.1")
# The newest symbol version of each that the module may ask for: glibc 2.35
# (Ubuntu 22.04, the oldest system the release serves), and GCC 12's C++ library.
NEWEST_VERSIONS = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13)}

failures = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message)
    if not condition:
        failures.append(message)


def relative_files(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


def main():
    tarball, built_bundle, readelf = sys.argv[1:4]
    host_tests = sys.argv[4:]

    with tarfile.open(tarball, "r:gz") as archive:
        members = archive.getmembers()
        names = [m.name for m in members]
        check(all(n == BUNDLE or n.startswith(BUNDLE + "/") for n in names),
              f"everything is inside {BUNDLE}/: {[n for n in names if not n.startswith(BUNDLE)]}")
        check(all(m.isdir() or m.isfile() for m in members), "only folders and plain files, no links or devices")
        check(all(m.uid == 0 and m.gid == 0 for m in members), "every entry owned by root (0:0)")
        check(all(m.mode & 0o022 == 0 for m in members), "nothing writable by group or others")
        check(all((m.mode & 0o755) == 0o755 for m in members if m.isdir()), "every folder readable and searchable by all")

        if failures:
            return 1
        with tempfile.TemporaryDirectory() as home:
            vst3 = os.path.join(home, ".vst3")
            os.makedirs(vst3)
            # Safe to unpack: the checks above allow only files and folders inside the bundle.
            archive.extractall(vst3)
            unpacked = os.path.join(vst3, BUNDLE)
            files = relative_files(unpacked)
            check(files == relative_files(built_bundle),
                  f"the archive holds the built bundle's files: {sorted(files)}")

            modules = [f for f in files if re.fullmatch(r"Contents/[a-z0-9_]+-linux/TolvariVelmoria\.so", f)]
            check(len(modules) == 1, f"one module in the bundle: {modules}")
            if failures:
                return 1
            module = os.path.join(unpacked, modules[0])
            check("not stripped" not in subprocess.run(["file", "-L", module], capture_output=True, text=True).stdout,
                  "the module is stripped")

            dynamic = subprocess.run([readelf, "-d", module], check=True, capture_output=True, text=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
            print("      needs " + " ".join(needed))
            unexpected = [n for n in needed if not ALLOWED_LIBRARIES.fullmatch(n)]
            if os.environ.get("VELMORIA_SHARED_CODECS") == "1":
                codecs = [n for n in unexpected if SHARED_CODECS.fullmatch(n)]
                print(f"skip  the module needs none of {codecs}: this build links the system's codecs "
                      "(no static ones were built here), a release build never does")
                unexpected = [n for n in unexpected if n not in codecs]
            check(not unexpected, f"the module needs only glibc, libstdc++, libgcc, FreeType, Fontconfig and X11: not {unexpected}")

            versions = subprocess.run([readelf, "-V", module], check=True, capture_output=True, text=True).stdout
            not_applying = newer_than_release_builder()
            for family, newest in NEWEST_VERSIONS.items():
                asked = {tuple(int(x) for x in v.split("."))
                         for v in re.findall(rf"Name: {family}_([0-9.]+)", versions)}
                too_new = sorted(v for v in asked if v > newest)
                if not_applying:
                    print(f"skip  no {family} symbol version newer than {'.'.join(map(str, newest))} "
                          f"(asks for {too_new or 'none newer'}): {not_applying}")
                    continue
                check(not too_new, f"no {family} symbol version newer than {'.'.join(map(str, newest))}: {too_new}")

            if host_tests:
                environment = dict(os.environ, HOME=home, VELMORIA_TEST_BUNDLE=unpacked)
                result = subprocess.run(host_tests, env=environment, capture_output=True, text=True, timeout=600)
                print(result.stdout[-1500:] + result.stderr[-1500:])
                check(result.returncode == 0 and "[  PASSED  ]" in result.stdout and unpacked in result.stdout,
                      f"the host tests pass on the bundle unpacked into {vst3}")

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
