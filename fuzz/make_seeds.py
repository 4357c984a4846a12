#!/usr/bin/python3
"""Writes the fuzz targets' seed corpus: every layout the renderer accepts and
every damaged shape it must refuse (tests/audio_files.py), a few frames each,
into seeds/wav and seeds/aiff, and the states the plug-in writes into
seeds/state. Run it again after changing that list."""

import os
import re
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from audio_files import damaged, layouts  # noqa: E402

FRAMES = 16


def main():
    seeds = os.path.join(here, "seeds")
    shutil.rmtree(seeds, ignore_errors=True)
    for folder in ("wav", "aiff"):
        os.makedirs(os.path.join(seeds, folder))
    files = [(name, data) for name, data, *_ in layouts(FRAMES)] + [(name, data) for name, data, _ in damaged(FRAMES)]
    for name, data in files:
        folder = "aiff" if data[:4] == b"FORM" else "wav"
        stem = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
        with open(os.path.join(seeds, folder, stem + "." + folder), "wb") as f:
            f.write(data)
    print("wrote %d seeds into %s" % (len(files), seeds))
    states = state_seeds()
    os.makedirs(os.path.join(seeds, "state"))
    for name, data in states:
        for sized in (0, 1):  # the state fuzzer's first byte: a stream without or with its size
            with open(os.path.join(seeds, "state", "%s-%s.state" % (name, "sized" if sized else "unsized")), "wb") as f:
                f.write(bytes([sized]) + data)
    print("wrote %d seeds into %s" % (2 * len(states), os.path.join(seeds, "state")))


def compressed(value):
    """JUCE's compressed integer: a byte count, then the value's little-endian bytes."""
    body = value.to_bytes((value.bit_length() + 7) // 8, "little") if value else b""
    return bytes([len(body)]) + body


def state(bypass):
    """The state as JUCE's VST3 wrapper writes it for this plug-in: nothing of
    the processor's own, then the private record (a ValueTree holding Bypass)
    between an empty int64 and its size, and the record's name."""
    tree = (b"JUCEPrivateData\0" + compressed(1) + b"Bypass\0" + compressed(1)
            + bytes([2 if bypass else 3]) + compressed(0))
    return (0).to_bytes(8, "little") + tree + len(tree).to_bytes(8, "little") + b"JUCEPrivateData"


def state_seeds():
    return [("bypass-off", state(False)), ("bypass-on", state(True)),
            ("record-name-only", b"JUCEPrivateData"), ("empty-record", state(False)[:8] + (0).to_bytes(8, "little") + b"JUCEPrivateData")]


if __name__ == "__main__":
    main()
