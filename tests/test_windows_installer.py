#!/usr/bin/env python3
"""The Windows installer, run silently under Wine.

It must put the bundle, byte for byte as packaged, under the Wine prefix's
Common Files/VST3, register an uninstaller, and the installed copy must load
and pass the host tests from there; its uninstaller must then remove the
bundle, its own folder and its registry entry.

    test_windows_installer.py SETUP.exe HOST_TESTS.exe WINE64 STAGED_BUNDLE
"""
import filecmp
import os
import pathlib
import re
import subprocess
import sys

installer, host_tests, wine, staged = sys.argv[1:5]
version = re.fullmatch(r"TolvariVelmoria-(.+)-win64-setup\.exe", pathlib.Path(installer).name).group(1)
prefix = pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
wineserver = pathlib.Path(wine).with_name("wineserver")
drive_c = prefix / "drive_c"
bundle = drive_c / "Program Files/Common Files/VST3/TolvariVelmoria.vst3"
instdir = drive_c / "Program Files/TolvariVelmoria"
key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvariVelmoria"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def wine_run(*args, env=None):
    """Runs a Windows program and waits until every process it started (an
    NSIS uninstaller restarts itself from a temporary copy) has ended."""
    result = subprocess.run([wine, *args], capture_output=True, text=True, env=env, timeout=600)
    subprocess.run([str(wineserver), "-w"], timeout=600)
    return result


def registry_entry():
    result = wine_run("reg", "query", key)
    return result.stdout if result.returncode == 0 else None


def files_under(folder):
    folder = pathlib.Path(folder)
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


# A run that was interrupted may have left an installation behind.
if (instdir / "Uninstall.exe").exists():
    wine_run(str(instdir / "Uninstall.exe"), "/S")
wine_run("reg", "delete", key, "/f")
for leftover in (bundle, instdir):
    subprocess.run(["rm", "-rf", str(leftover)], check=True)

result = wine_run(installer, "/S")
check(result.returncode == 0, f"the installer exited with {result.returncode}: {result.stderr[-2000:]}")

# The bundle, exactly as packaged.
if check(bundle.is_dir(), f"no bundle at {bundle}"):
    check(files_under(bundle) == files_under(staged),
          f"installed files {files_under(bundle)} differ from the packaged {files_under(staged)}")
    for name in files_under(staged):
        if (pathlib.Path(staged) / name).is_file():
            check(filecmp.cmp(pathlib.Path(staged) / name, bundle / name, shallow=False), f"{name} differs from the packaged copy")
for name in ("Uninstall.exe", "LICENSE.txt", "THIRD-PARTY-LICENSES.txt"):
    check((instdir / name).is_file(), f"{instdir / name} is missing")

entry = registry_entry()
if check(entry is not None, "no uninstall entry in the registry"):
    for expected in ("DisplayName", "TolvariVelmoria (VST3)", "DisplayVersion", version, "Publisher", "tolvari-beta",
                     r"C:\Program Files\TolvariVelmoria\Uninstall.exe",
                     r"C:\Program Files\Common Files\VST3\TolvariVelmoria.vst3"):
        check(expected in entry, f"the uninstall entry has no '{expected}':\n{entry}")

# The installed copy, loaded from where hosts find it, passes the host tests.
env = dict(os.environ, VELMORIA_TEST_BUNDLE=r"C:\Program Files\Common Files\VST3\TolvariVelmoria.vst3")
result = wine_run(host_tests, env=env)
print(result.stdout[-1500:])
check(result.returncode == 0 and "[  PASSED  ]" in result.stdout and "FAILED" not in result.stdout,
      "the host tests fail on the installed bundle")
check(r"C:\Program Files\Common Files\VST3" in result.stdout,
      "the host tests did not say that they loaded the installed bundle")

# The registered uninstaller, run silently, leaves nothing behind.
result = wine_run(str(instdir / "Uninstall.exe"), "/S")
check(result.returncode == 0, f"the uninstaller exited with {result.returncode}")
check(not bundle.exists(), f"the uninstaller left {files_under(bundle) if bundle.exists() else ''} in {bundle}")
check(not instdir.exists(), f"the uninstaller left {instdir}")
check(registry_entry() is None, "the uninstaller left its registry entry")

print("installer test:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
