"""The Debian package, built and inspected as a packager would.

usage: test_debian_package.py BUILD_DIR VERSION DEB_ARCH BUILT_BUNDLE READELF NM

Builds the package target, then checks the package's fields, its contents
against the built bundle and against `cmake --install`, the module's machine
against the package's architecture, its Depends line against the libraries the
module really loads and against what each release it is made for ships (so that
it installs on Debian and Ubuntu alike), and runs lintian on it. READELF and NM are the target's
binutils (a cross build's own).
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

from release_bounds import build_machine_glibc, glibc_of, newer_than_release_builder

BUNDLE = "usr/lib/vst3/TolvariVelmoria.vst3"
DOC = "usr/share/doc/tolvari-velmoria"
OVERRIDES = "usr/share/lintian/overrides/tolvari-velmoria"
# ELF's e_machine for each Debian architecture the package is made for.
ELF_MACHINE = {"amd64": 62, "arm64": 183}  # EM_X86_64, EM_AARCH64
ELF_SHARED_OBJECT = 3  # ET_DYN

# What each release the package is made for ships in its main archive, on
# amd64 and arm64 alike, as first released (updates only raise a version): the
# packages a Depends entry may name, with their versions. The t64 renames of
# Debian 13 and Ubuntu 24.04 provide their old names at the same version.
RELEASES = {
    "Debian 12": {
        "libc6": "2.36-9", "libstdc++6": "12.2.0-14", "libgcc-s1": "12.2.0-14",
        "libfreetype6": "2.12.1+dfsg-5", "libfontconfig1": "2.14.1-4", "zlib1g": "1:1.2.13.dfsg-1",
        "libpng16-16": "1.6.39-2", "libjpeg62-turbo": "1:2.1.5-2",
    },
    "Debian 13": {
        "libc6": "2.41-12", "libstdc++6": "14.2.0-19", "libgcc-s1": "14.2.0-19",
        "libfreetype6": "2.13.3+dfsg-1", "libfontconfig1": "2.15.0-2.3", "zlib1g": "1:1.3.dfsg+really1.3.1-1",
        "libpng16-16t64": "1.6.48-1", "libpng16-16": "1.6.48-1", "libjpeg62-turbo": "1:2.1.5-4",
    },
    "Ubuntu 22.04": {
        "libc6": "2.35-0ubuntu3", "libstdc++6": "12-20220319-1ubuntu1", "libgcc-s1": "12-20220319-1ubuntu1",
        "libfreetype6": "2.11.1+dfsg-1build1", "libfontconfig1": "2.13.1-4.2ubuntu5", "zlib1g": "1:1.2.11.dfsg-2ubuntu9",
        "libpng16-16": "1.6.37-3build5", "libjpeg-turbo8": "2.1.2-0ubuntu1",
    },
    "Ubuntu 24.04": {
        "libc6": "2.39-0ubuntu8", "libstdc++6": "14-20240412-0ubuntu1", "libgcc-s1": "14-20240412-0ubuntu1",
        "libfreetype6": "2.13.2+dfsg-1build3", "libfontconfig1": "2.15.0-1.1ubuntu2", "zlib1g": "1:1.3.dfsg-3.1ubuntu2",
        "libpng16-16t64": "1.6.43-5build1", "libpng16-16": "1.6.43-5build1", "libjpeg-turbo8": "2.1.5-2ubuntu1",
    },
}
DPKG_RELATION = {">=": "ge", "<=": "le", "=": "eq", ">>": "gt", "<<": "lt"}

READELF = NM = None  # from the command line

failures = []


def check(condition, message):
    print(("ok    " if condition else "FAIL  ") + message)
    if not condition:
        failures.append(message)


def run(*command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


def relative_files(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def elf_class_type_machine(path):
    """(class, e_type, e_machine) of a little-endian ELF file; class 2 is 64-bit."""
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or header[5] != 1:
        return None
    e_type, e_machine = struct.unpack_from("<HH", header, 16)
    return header[4], e_type, e_machine


def needed_libraries(module):
    dynamic = run(READELF, "-d", module)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)


def package_of_library(soname, multiarch):
    """The Debian package that provides a library for the package's architecture, as dpkg knows it."""
    for line in run("dpkg", "-S", soname).splitlines():
        package, _, path = line.partition(": ")
        if os.path.basename(path) == soname and f"/lib/{multiarch}/" in path and not package.startswith("diversion"):
            return package.split(":")[0]
    raise AssertionError(f"no package provides {soname} in /lib/{multiarch}")


def releases_served():
    """The releases of RELEASES this build's package can serve: all of them
    from the release build's system, only those with at least this machine's
    glibc from a newer one (each other one reported as not applying)."""
    why = newer_than_release_builder()
    if why is None:
        return RELEASES
    own = build_machine_glibc()
    served = {release: shipped for release, shipped in RELEASES.items() if glibc_of(shipped["libc6"]) >= own}
    for release in RELEASES:
        if release not in served:
            print(f"skip  every Depends entry is met on {release}: {why}")
    return served


def unsatisfied_releases(depends, releases):
    """The releases where some entry of a Depends line (alternatives split by
    |) has no package that satisfies it, each with that entry."""
    unsatisfied = {}
    for release, shipped in releases.items():
        for entry in (e.strip() for e in depends.split(",")):
            def satisfies(alternative):
                name, relation, version = re.fullmatch(r"([a-z0-9.+-]+)(?: \((>=|<=|=|>>|<<) ([^)]+)\))?",
                                                       alternative.strip()).groups()
                if name not in shipped:
                    return False
                return relation is None or subprocess.run(
                    ["dpkg", "--compare-versions", shipped[name], DPKG_RELATION[relation], version]).returncode == 0
            if not any(satisfies(a) for a in entry.split("|")):
                unsatisfied.setdefault(release, []).append(entry)
    return unsatisfied


def main():
    global READELF, NM
    build, version, arch, built_bundle, READELF, NM = sys.argv[1:7]
    multiarch = run("dpkg-architecture", "-a", arch, "-q", "DEB_HOST_MULTIARCH").strip()
    deb = os.path.join(build, f"tolvari-velmoria_{version}_{arch}.deb")
    if os.path.exists(deb):
        os.remove(deb)

    subprocess.run(["cmake", "--build", build, "--target", "package"], check=True)
    check(os.path.isfile(deb), f"the package target makes {os.path.basename(deb)}")
    if failures:
        return 1

    # --- control fields
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Priority", "Maintainer", "Depends", "Description"):
        fields[name] = run("dpkg-deb", "-f", deb, name).strip()
    print("\n".join(f"      {k}: {v}" for k, v in fields.items() if k != "Description"))
    check(fields["Package"] == "tolvari-velmoria", "package name tolvari-velmoria")
    check(fields["Version"] == version, f"version {version}, the project's")
    check(fields["Architecture"] == arch, f"architecture {arch}")
    check(fields["Section"] == "sound", "section sound")
    check(re.fullmatch(r"[^<>]+ <[^@\s]+@[^>\s]+>", fields["Maintainer"]) is not None, "maintainer with an address")
    summary, _, body = fields["Description"].partition("\n")
    check(0 < len(summary) <= 80 and "VST3" in summary, "a one-line summary that says it is a VST3 plug-in")
    check(len(body.split()) >= 30 and "/usr/lib/vst3" in body, "a long description that says where the bundle goes")

    with tempfile.TemporaryDirectory() as scratch:
        # --- contents: the built bundle, the copyright and changelog, nothing else
        listing = run("dpkg-deb", "-c", deb)
        entries = {}
        for line in listing.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            entries[path.removeprefix("./").rstrip("/")] = (mode, owner)
        files = {path for path, (mode, _) in entries.items() if not mode.startswith("d")}
        outside = sorted(p for p in entries if p and not any(
            p.startswith(place) or place.startswith(p) for place in (BUNDLE, DOC, OVERRIDES)))
        check(not outside, f"nothing outside {BUNDLE}, {DOC} and {OVERRIDES}: {outside}")
        check(all(owner == "root/root" for _, owner in entries.values()), "every entry owned by root")
        modules = [p for p in files if re.fullmatch(re.escape(BUNDLE) + r"/Contents/[a-z0-9_]+-linux/TolvariVelmoria\.so", p)]
        check(len(modules) == 1, f"one module in the bundle: {modules}")
        if failures:
            return 1
        module_path = modules[0]
        check(entries[module_path][0] == "-rw-r--r--", f"{module_path}, mode 644")
        check({DOC + "/copyright", DOC + "/changelog.gz"} <= files, "copyright and changelog.gz")

        built = {os.path.join(BUNDLE, f) for f in relative_files(built_bundle)}
        check({f for f in files if f.startswith(BUNDLE + "/")} == built,
              "the package holds exactly the files of the built bundle")

        extracted = os.path.join(scratch, "deb")
        run("dpkg-deb", "-x", deb, extracted)
        module = os.path.join(extracted, module_path)
        check(elf_class_type_machine(module) == (2, ELF_SHARED_OBJECT, ELF_MACHINE[arch]),
              f"the module is a 64-bit ELF shared object for {arch} (e_machine {ELF_MACHINE[arch]})")
        check("not stripped" not in run("file", "-L", module), "the packaged module is stripped")
        exports = sorted(run(NM, "-D", "--defined-only", module).split()[2::3])
        check(exports == ["GetPluginFactory", "ModuleEntry", "ModuleExit"],
              f"the stripped module still exports its three entry points: {exports}")

        overridden = [line.split()[1] for line in open(os.path.join(extracted, OVERRIDES))
                      if line.strip() and not line.startswith("#")]
        check(set(overridden) == {"embedded-library"},
              f"the lintian overrides cover the codecs linked in and nothing else: {overridden}")

        # --- cmake --install puts the same files under its prefix (the
        # renderer, which it also installs, is not in the package)
        root = os.path.join(scratch, "root")
        run("cmake", "--install", build, "--component", "plugin", "--prefix", os.path.join(root, "usr"))
        installed = relative_files(root)
        check(installed == files, "cmake --install's plug-in component puts the package's files under its prefix"
              f" (only installed: {sorted(installed - files)}, only packaged: {sorted(files - installed)})")

        # --- Depends: one versioned entry for each library the module loads
        depends = [d.strip() for d in fields["Depends"].split(",")]
        depends_names = {re.match(r"[a-z0-9.+-]+", d).group(0): d for d in depends}
        for soname in needed_libraries(module):
            package = package_of_library(soname, multiarch)
            entry = depends_names.get(package, "")
            check(re.fullmatch(re.escape(package) + r" \(>= [^)]+\)", entry) is not None,
                  f"{soname} -> Depends has '{entry or package + ' (missing)'}'")
        check(not any("fftw" in name for name in depends_names), "FFTW is inside the module, not a dependency")
        releases = releases_served()
        unsatisfied = unsatisfied_releases(fields["Depends"], releases)
        check(not unsatisfied, f"every Depends entry is met on {', '.join(releases) or 'no release'}: not {unsatisfied}")

    # --- lintian
    result = subprocess.run(["lintian", "--no-cfg", "--display-info", deb], text=True, capture_output=True)
    print(result.stdout + result.stderr)
    reported = re.findall(r"^([EWIXO]): tolvari-velmoria(?: \w+)?: (\S+)", result.stdout, re.MULTILINE)
    errors = [tag for kind, tag in reported if kind == "E"]
    warnings = [tag for kind, tag in reported if kind == "W"]
    # Lintian's releases differ in which embedded libraries they spot (none
    # spots libjpeg; Debian 13's does not spot this libpng): on a newer system
    # than the release build's, an override of one it does not spot is
    # reported as unused, which says nothing of the package.
    newer = newer_than_release_builder()
    unspotted = re.findall(r"^W: tolvari-velmoria: mismatched-override embedded-library (\S+)", result.stdout, re.MULTILINE)
    for library in unspotted if newer else []:
        print(f"skip  lintian's embedded-library report for {library}: this lintian does not spot it ({newer})")
        warnings.remove("mismatched-override")
    check(result.returncode in (0, 1) and "Traceback" not in result.stderr, "lintian ran")
    check(not errors, f"lintian reports no error: {errors}")
    check(not warnings, f"lintian reports no warning: {warnings}")

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
