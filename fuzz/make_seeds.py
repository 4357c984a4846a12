#!/usr/bin/python3
"""Writes the fuzz targets' seed corpus: every layout the renderer accepts and
every damaged shape it must refuse (tests/audio_files.py), a few frames each,
into seeds/wav and seeds/aiff. Run it again after changing that list."""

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


if __name__ == "__main__":
    main()
