#!/usr/bin/python3
"""Checks the four front-panel pictures of TolvariVelmoria.

usage: tests/test_panel_pictures.py [RESOURCES_DIR] [unittest options]

RESOURCES_DIR defaults to the resources/ folder of this repository. The PNG
structure is parsed here byte by byte (independently of the generator); the
pixels are decoded with Pillow. Layout numbers come from tools/panel_layout.py,
which the editor's tests share. Exits non-zero when a check fails.
"""

import binascii
import itertools
import os
import struct
import sys
import unittest
import zlib

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import panel_layout as LAY  # noqa: E402

RESOURCES = os.path.join(ROOT, "resources")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
IDAT_SIZE = 8192
MAX_FILE_BYTES = 4_000_000
ANCILLARY = [b"eXIf", b"oFFs", b"pHYs"] + [b"tEXt"] * 7


# ------------------------------------------------------------------ helpers --

def parse_png(data):
    """Returns (chunks, trailing): chunks as (type, data, crc_ok) in file
    order, trailing the bytes left after IEND."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("truncated chunk header at %d" % pos)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc_bytes = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc_bytes) != 4:
            raise ValueError("truncated %r chunk" % kind)
        crc_ok = struct.unpack(">I", crc_bytes)[0] == binascii.crc32(kind + body) & 0xFFFFFFFF
        chunks.append((kind, body, crc_ok))
        pos += 12 + length
        if kind == b"IEND":
            break
    return chunks, data[pos:]


def luminance(rgb):
    rgb = np.asarray(rgb, dtype=np.float64)
    return LAY.luminance(rgb[..., 0], rgb[..., 1], rgb[..., 2])


def window_view(picture):
    """The picture as the Linux software renderer shows it in the window: one
    bilinear sample per window pixel at its centre mapped into the picture."""
    ph, pw = picture.shape[:2]
    src = picture.astype(np.float64)
    sx = np.clip((np.arange(LAY.WINDOW_W) + 0.5) * pw / LAY.WINDOW_W - 0.5, 0, pw - 1)
    sy = np.clip((np.arange(LAY.WINDOW_H) + 0.5) * ph / LAY.WINDOW_H - 0.5, 0, ph - 1)
    x0 = np.minimum(sx.astype(int), pw - 2)
    y0 = np.minimum(sy.astype(int), ph - 2)
    fx = (sx - x0)[None, :, None]
    fy = (sy - y0)[:, None, None]
    top = src[y0][:, x0] * (1 - fx) + src[y0][:, x0 + 1] * fx
    bottom = src[y0 + 1][:, x0] * (1 - fx) + src[y0 + 1][:, x0 + 1] * fx
    return top * (1 - fy) + bottom * fy


def box_average_view(picture):
    """The same reduction done properly: the mean of each 5 x 5 block."""
    s = LAY.SCALE
    h, w = LAY.WINDOW_H * s, LAY.WINDOW_W * s
    rgb = picture[:h, :w].astype(np.float64)
    return rgb.reshape(LAY.WINDOW_H, s, LAY.WINDOW_W, s, -1).mean(axis=(1, 3))


def window_region(view, box):
    x0, y0, x1, y1 = box
    return view[y0:y1 + 1, x0:x1 + 1]


def picture_region(picture, box):
    x0, y0, x1, y1 = LAY.picture_box(box)
    return picture[y0:y1, x0:x1]


class Picture:
    """One picture file, read once: its bytes, chunks and decoded pixels."""
    _cache = {}

    def __init__(self, name):
        self.name = name
        self.path = os.path.join(RESOURCES, name)
        with open(self.path, "rb") as f:
            self.data = f.read()
        self._chunks = None
        self._rgba = None
        self._view = None

    @classmethod
    def get(cls, name):
        if name not in cls._cache:
            cls._cache[name] = cls(name)
        return cls._cache[name]

    @property
    def chunks(self):
        if self._chunks is None:
            self._chunks = parse_png(self.data)
        return self._chunks[0]

    @property
    def trailing(self):
        self.chunks
        return self._chunks[1]

    def bodies(self, kind):
        return [body for k, body, _ in self.chunks if k == kind]

    def body(self, test, kind):
        """The data of the one chunk of this kind (a test failure if there
        is not exactly one)."""
        found = self.bodies(kind)
        test.assertEqual(len(found), 1, "%s chunks" % kind.decode())
        return found[0]

    @property
    def rgba(self):
        if self._rgba is None:
            with Image.open(self.path) as im:
                im.load()
                self._rgba = np.asarray(im)
        return self._rgba

    @property
    def rgb(self):
        return self.rgba[..., :3]

    @property
    def view(self):
        if self._view is None:
            self._view = window_view(self.rgb)
        return self._view


def each_picture():
    for name, power, limiter in LAY.PICTURES:
        yield name, power, limiter, Picture.get(name)


# ---------------------------------------------------------------- structure --

class PngStructureTest(unittest.TestCase):
    """The exact chunk layout every picture must have."""

    def test_chunk_sequence_and_checksums(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                self.assertEqual(pic.data[:8], PNG_SIGNATURE)
                kinds = [k for k, _, _ in pic.chunks]
                n_idat = kinds.count(b"IDAT")
                self.assertGreaterEqual(n_idat, 1)
                self.assertEqual(kinds, [b"IHDR"] + ANCILLARY + [b"IDAT"] * n_idat + [b"IEND"])
                bad = [k for k, _, ok in pic.chunks if not ok]
                self.assertEqual(bad, [], "chunks with a wrong CRC")
                self.assertEqual(pic.trailing, b"", "bytes after IEND")
                self.assertEqual(pic.bodies(b"IEND"), [b""])

    def test_header(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                ihdr = pic.body(self, b"IHDR")
                self.assertEqual(len(ihdr), 13)
                fields = struct.unpack(">IIBBBBB", ihdr)
                self.assertEqual(fields, (LAY.PICTURE_W, LAY.PICTURE_H, 8, 6, 0, 0, 0),
                                 "width, height, depth, colour type, compression, filter, interlace")

    def test_exif_holds_72_by_72_without_unit(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                exif = pic.body(self, b"eXIf")
                self.assertEqual(len(exif), 54)
                self.assertEqual(exif[:2], b"MM", "big-endian TIFF")
                magic, ifd_at = struct.unpack(">HI", exif[2:8])
                self.assertEqual((magic, ifd_at), (42, 8))
                (count,) = struct.unpack(">H", exif[8:10])
                self.assertEqual(count, 2)
                entries = {}
                for i in range(count):
                    tag, typ, n, value_at = struct.unpack(">HHII", exif[10 + 12 * i:22 + 12 * i])
                    self.assertEqual((typ, n), (5, 1), "tag %#x: one RATIONAL" % tag)
                    self.assertLessEqual(value_at + 8, len(exif), "tag %#x: value inside" % tag)
                    entries[tag] = struct.unpack(">II", exif[value_at:value_at + 8])
                self.assertEqual(entries, {0x011A: (72, 1), 0x011B: (72, 1)},
                                 "XResolution and YResolution only, no ResolutionUnit")
                (next_ifd,) = struct.unpack(">I", exif[34:38])
                self.assertEqual(next_ifd, 0)

    def test_offset_and_density(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name, chunk="oFFs"):
                offs = pic.body(self, b"oFFs")
                self.assertEqual(len(offs), 9)
                self.assertEqual(struct.unpack(">iiB", offs), (0, 0, 0), "x, y, unit pixels")
            with self.subTest(file=name, chunk="pHYs"):
                phys = pic.body(self, b"pHYs")
                self.assertEqual(len(phys), 9)
                self.assertEqual(struct.unpack(">IIB", phys), (2834, 2834, 1), "per metre")

    def test_text_stamp(self):
        for name, _, _, pic in each_picture():
            texts = pic.bodies(b"tEXt")
            with self.subTest(file=name):
                self.assertEqual(len(texts), 7)
            keywords = []
            for i, body in enumerate(texts):
                with self.subTest(file=name, text=i):
                    self.assertTrue(9 <= len(body) <= 50, "%d data bytes" % len(body))
                    self.assertEqual(body.count(b"\0"), 1, "one NUL between keyword and text")
                    keyword, text = body.split(b"\0")
                    self.assertTrue(1 <= len(keyword) <= 79)
                    self.assertEqual(keyword, keyword.strip(b" "), "no leading/trailing spaces")
                    self.assertTrue(all(32 <= c <= 126 for c in keyword + text), "printable Latin-1")
                    self.assertGreater(len(text), 0)
                    keywords.append(keyword)
            with self.subTest(file=name):
                self.assertEqual(len(set(keywords)), len(keywords), "distinct keywords")

    def test_pixel_data_is_one_stream_in_8192_byte_chunks(self):
        row_bytes = 1 + 4 * LAY.PICTURE_W
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                idat = pic.bodies(b"IDAT")
                self.assertEqual([len(b) for b in idat[:-1]], [IDAT_SIZE] * (len(idat) - 1))
                self.assertTrue(1 <= len(idat[-1]) <= IDAT_SIZE)
                z = zlib.decompressobj()
                raw = z.decompress(b"".join(idat)) + z.flush()
                self.assertTrue(z.eof, "zlib stream ends in the last IDAT")
                self.assertEqual(z.unused_data, b"", "nothing after the zlib stream")
                self.assertEqual(len(raw), LAY.PICTURE_H * row_bytes)
                filters = set(raw[::row_bytes])
                self.assertLessEqual(filters, {0, 1, 2, 3, 4}, "row filter types")

    def test_file_size(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                self.assertLess(len(pic.data), MAX_FILE_BYTES)


# ------------------------------------------------------------------ artwork --

class ArtworkTest(unittest.TestCase):
    """What the pictures show, measured where the editor's tests measure it."""

    def test_decodes_opaque_at_full_size(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                self.assertEqual(pic.rgba.shape, (LAY.PICTURE_H, LAY.PICTURE_W, 4))
                self.assertTrue((pic.rgba[..., 3] == 255).all(), "every alpha 255")

    def test_pictures_agree_outside_the_changing_areas(self):
        outside = np.ones((LAY.PICTURE_H, LAY.PICTURE_W), bool)
        for area in LAY.CHANGING_AREAS:
            x0, y0, x1, y1 = LAY.picture_box(area)
            outside[y0:y1, x0:x1] = False
        for (a, _, _), (b, _, _) in itertools.combinations(LAY.PICTURES, 2):
            with self.subTest(pair=(a, b)):
                diff = np.abs(Picture.get(a).rgb.astype(np.int16) - Picture.get(b).rgb.astype(np.int16))
                worst = diff.max(axis=2)[outside].max()
                self.assertLessEqual(worst, LAY.MAX_DIFF_OUTSIDE)

    def test_glow_window_follows_power(self):
        tolerance = 12
        for name, power, _, pic in each_picture():
            box = picture_region(pic.rgb, LAY.GLOW_BOX).reshape(-1, 3).astype(np.float64)
            mean = box.mean(axis=0)
            target = LAY.GLOW_LIT_MEAN if power else LAY.GLOW_DARK_MEAN
            with self.subTest(file=name, fact="average colour of the clear window"):
                self.assertLessEqual(np.abs(mean - target).max(), tolerance,
                                     "mean %s, want about %s" % (mean.round(1), target))
            centre = picture_region(pic.rgb, LAY.GLOW_CENTRE).reshape(-1, 3).mean(axis=0)
            with self.subTest(file=name, fact="centre of the clear window"):
                if power:
                    self.assertLessEqual(np.abs(centre - LAY.GLOW_LIT_PEAK).max(), 25,
                                         "centre %s" % centre.round(1))
                    self.assertGreater(luminance(centre), luminance(mean) + 40,
                                       "brightest at the centre")
                else:
                    self.assertLess(luminance(centre), LAY.GLOW_LIT_THRESHOLD)
            with self.subTest(file=name, fact="lit/dark as read from the window"):
                lum = luminance(window_region(pic.view, LAY.GLOW_BOX)).mean()
                self.assertEqual(lum > LAY.GLOW_LIT_THRESHOLD, power, "luminance %.1f" % lum)
                centre_lum = luminance(window_region(pic.view, LAY.GLOW_CENTRE)).mean()
                self.assertEqual(centre_lum > LAY.GLOW_CENTRE_MIN_LIT, power,
                                 "centre luminance %.1f" % centre_lum)

    def test_levers_point_to_their_state(self):
        for name, power, limiter, pic in each_picture():
            for switch, on in (("power", power), ("limiter", limiter)):
                with self.subTest(file=name, switch=switch, want="up" if on else "down"):
                    probes = LAY.LEVER_PROBES[switch]
                    above = luminance(window_region(pic.view, probes["above"])).mean()
                    below = luminance(window_region(pic.view, probes["below"])).mean()
                    contrast = (above - below) if on else (below - above)
                    self.assertGreater(contrast, LAY.LEVER_MIN_CONTRAST,
                                       "above %.1f, below %.1f" % (above, below))

    def test_levers_move_only_inside_their_areas(self):
        # The two pictures that differ in one switch only must differ inside
        # that switch's area, and there by a visible lever, not a trace.
        pairs = (
            ("power", LAY.POWER_SWITCH_AREA, "panel_both_off.png", "panel_power_only.png"),
            ("power", LAY.POWER_SWITCH_AREA, "panel_limiter_only.png", "panel_both_on.png"),
            ("limiter", LAY.LIMITER_SWITCH_AREA, "panel_both_off.png", "panel_limiter_only.png"),
            ("limiter", LAY.LIMITER_SWITCH_AREA, "panel_power_only.png", "panel_both_on.png"),
        )
        for switch, area, off, on in pairs:
            with self.subTest(switch=switch, pair=(off, on)):
                a = picture_region(Picture.get(off).rgb, area).astype(np.int16)
                b = picture_region(Picture.get(on).rgb, area).astype(np.int16)
                changed = (np.abs(a - b).max(axis=2) > 40).mean()
                self.assertGreater(changed, 0.05, "share of strongly changed pixels")

    def test_plate_colour(self):
        for name, _, _, pic in each_picture():
            with self.subTest(file=name):
                patches = [picture_region(pic.rgb, b).reshape(-1, 3) for b in LAY.PLATE_PATCHES]
                mean = np.concatenate(patches).astype(np.float64).mean(axis=0)
                self.assertLessEqual(np.abs(mean - LAY.PLATE_MEAN).max(), 12,
                                     "plate mean %s" % mean.round(1))

    def test_panel_elements_where_the_layout_puts_them(self):
        # (element, window box, check on the window view of that box)
        plate = luminance(LAY.PLATE_MEAN)

        def dark_share(v, margin):
            return (luminance(v) < plate - margin).mean()

        def red_share(v):
            return ((v[..., 0] - v[..., 1] > 60) & (v[..., 0] - v[..., 2] > 60)).mean()

        cases = [("mounting slot %d" % i, box, lambda v: dark_share(v, 70) > 0.45)
                 for i, box in enumerate(LAY.MOUNTING_SLOTS)]
        cases += [("label " + key, box, lambda v: dark_share(v, 50) > 0.15)
                  for key, box in LAY.LABELS.items()]
        cases += [
            ("power nut", LAY.POWER_NUT, lambda v: dark_share(v, 50) > 0.4),
            ("limiter nut", LAY.LIMITER_NUT, lambda v: dark_share(v, 50) > 0.4),
            ("central window frame",
             (LAY.CENTRAL_WINDOW[0], LAY.CENTRAL_WINDOW[1], LAY.CENTRAL_WINDOW[2], LAY.CENTRAL_WINDOW[1] + 4),
             lambda v: dark_share(v, 70) > 0.6),
            ("red title and rules", LAY.TITLE, lambda v: red_share(v) > 0.05),
            ("small capitals", LAY.SMALL_LINES, lambda v: dark_share(v, 50) > 0.1),
        ]
        for name, _, _, pic in each_picture():
            for element, box, check in cases:
                with self.subTest(file=name, element=element):
                    self.assertTrue(check(window_region(pic.view, box)))

    def test_survives_point_sampled_reduction(self):
        # One bilinear sample per window pixel must look like the properly
        # averaged reduction: fine grain or hairlines would make the two
        # disagree (shimmer, broken strokes).
        for name, _, _, pic in each_picture():
            point = pic.view
            average = box_average_view(pic.rgb)
            diff = np.abs(point - average).max(axis=2)
            with self.subTest(file=name, where="plain plate"):
                worst = max(window_region(diff, b).max() for b in LAY.PLATE_PATCHES)
                self.assertLessEqual(worst, 6.0)
            with self.subTest(file=name, where="whole window"):
                self.assertLessEqual(diff.mean(), 3.0)
                self.assertLessEqual(np.percentile(diff, 99), 30.0)


def main(argv):
    global RESOURCES
    args = list(argv[1:])
    if args and not args[0].startswith("-"):
        RESOURCES = os.path.abspath(args.pop(0))
    unittest.main(argv=[argv[0]] + args)


if __name__ == "__main__":
    main(sys.argv)
