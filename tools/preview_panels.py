#!/usr/bin/python3
"""Shows the panel pictures the way the editor's window shows them on Linux.

usage: tools/preview_panels.py [RESOURCES_DIR] [OUTPUT_DIR]

The framework's software renderer reduces the 4015 x 737 picture to the
803 x 147 window with one bilinear sample per window pixel, taken at the
window pixel's centre mapped into the picture; there is no averaging over the
pixels in between. This reproduces that sampling and writes, per picture,
OUTPUT_DIR/<name>_window.png (803 x 147) and <name>_window_x2.png (each
window pixel doubled), plus all_window_x2.png with the four stacked.
OUTPUT_DIR defaults to /tmp/velmoria_preview.
"""

import os
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_layout as LAY  # noqa: E402


def window_view(picture, width=LAY.WINDOW_W, height=LAY.WINDOW_H):
    """Bilinear point sample of picture (h, w, c) at each window pixel."""
    ph, pw = picture.shape[:2]
    src = picture.astype(np.float64)
    sx = (np.arange(width) + 0.5) * pw / width - 0.5
    sy = (np.arange(height) + 0.5) * ph / height - 0.5
    sx = np.clip(sx, 0, pw - 1)
    sy = np.clip(sy, 0, ph - 1)
    x0 = np.minimum(np.floor(sx).astype(int), pw - 2)
    y0 = np.minimum(np.floor(sy).astype(int), ph - 2)
    fx = (sx - x0)[None, :, None]
    fy = (sy - y0)[:, None, None]
    top = src[y0][:, x0] * (1 - fx) + src[y0][:, x0 + 1] * fx
    bot = src[y0 + 1][:, x0] * (1 - fx) + src[y0 + 1][:, x0 + 1] * fx
    return np.clip(np.rint(top * (1 - fy) + bot * fy), 0, 255).astype(np.uint8)


def main(argv):
    res = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(HERE), "resources")
    out = argv[2] if len(argv) > 2 else "/tmp/velmoria_preview"
    os.makedirs(out, exist_ok=True)
    stacked = []
    for name, _, _ in LAY.PICTURES:
        pic = np.asarray(Image.open(os.path.join(res, name)).convert("RGB"))
        win = Image.fromarray(window_view(pic))
        stem = name[:-len(".png")]
        win.save(os.path.join(out, stem + "_window.png"))
        x2 = win.resize((2 * win.width, 2 * win.height), Image.NEAREST)
        x2.save(os.path.join(out, stem + "_window_x2.png"))
        stacked.append(np.asarray(x2))
        print(os.path.join(out, stem + "_window_x2.png"))
    gap = np.full((8, stacked[0].shape[1], 3), 255, np.uint8)
    rows = []
    for s in stacked:
        rows += [s, gap]
    Image.fromarray(np.concatenate(rows[:-1])).save(os.path.join(out, "all_window_x2.png"))
    print(os.path.join(out, "all_window_x2.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
