#!/usr/bin/python3
"""Renders the four front-panel pictures of TolvariVelmoria.

usage: tools/make_panels.py [OUTPUT_DIR]

Writes panel_both_off.png, panel_limiter_only.png, panel_power_only.png and
panel_both_on.png (4015 x 737, 8-bit RGBA, opaque) into OUTPUT_DIR, by default
the resources/ folder beside tools/. The output is reproducible: a fixed seed
drives every random texture, so each run writes the same bytes.

The scene is rendered once in floating point (0..255 per channel) with
everything that all four pictures share: plate, slots, print, nuts, central
window with its glow window dark. Each picture is then a copy of that common
image in which only the power lever (with its shadow), the limiter lever (with
its shadow) and the lit glow window are composited, each strictly inside its
own changing area of panel_layout. So outside those areas the four pictures
are identical.

The editor draws the picture at one fifth of its size, and the Linux software
renderer does that with a single bilinear sample per window pixel. Every edge
is therefore a few picture pixels soft and every texture structure several
picture pixels wide and of low contrast, so nothing falls between samples.
"""

import binascii
import os
import struct
import sys
import time
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import panel_layout as LAY  # noqa: E402

S = LAY.SCALE
PW, PH = LAY.PICTURE_W, LAY.PICTURE_H
SEED = 0x5E1_0A1A           # fixed: the pictures must be byte-identical per run

URW = "/usr/share/fonts/opentype/urw-base35/"
FONT_CAPS = URW + "NimbusSans-Bold.otf"
FONT_SCRIPT = URW + "Z003-MediumItalic.otf"

F32 = np.float32


def _unit(*v):
    v = np.array(v, dtype=np.float64)
    return v / np.linalg.norm(v)


# Key light from the upper left, a little in front of the panel; z points at
# the camera.
LIGHT = _unit(-0.45, -0.75, 1.0)
HALF = _unit(LIGHT[0], LIGHT[1], LIGHT[2] + 1.0)


# ---------------------------------------------------------------- geometry --

class Region:
    """A rectangle of picture pixels with pixel-centre coordinates X (1, w)
    and Y (h, 1); x1/y1 exclusive, clipped to the picture."""

    def __init__(self, x0, y0, x1, y1):
        self.x0, self.y0 = max(int(np.floor(x0)), 0), max(int(np.floor(y0)), 0)
        self.x1, self.y1 = min(int(np.ceil(x1)), PW), min(int(np.ceil(y1)), PH)
        self.sl = (slice(self.y0, self.y1), slice(self.x0, self.x1))
        self.X = (np.arange(self.x0, self.x1, dtype=F32) + 0.5)[None, :]
        self.Y = (np.arange(self.y0, self.y1, dtype=F32) + 0.5)[:, None]
        self.shape = (self.y1 - self.y0, self.x1 - self.x0)

    @classmethod
    def window_box(cls, box):
        return cls(*LAY.picture_box(box))

    @classmethod
    def around(cls, cx, cy, rx, ry):
        return cls(cx - rx, cy - ry, cx + rx, cy + ry)

    def full(self, a):
        return np.broadcast_to(a, self.shape).astype(F32)


def box_centre(box):
    """Centre of an inclusive window box, in picture coordinates."""
    x0, y0, x1, y1 = box
    return S * (x0 + x1 + 1) / 2.0, S * (y0 + y1 + 1) / 2.0


def box_radii(box):
    x0, y0, x1, y1 = box
    return S * (x1 + 1 - x0) / 2.0, S * (y1 + 1 - y0) / 2.0


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def cover(d, soft=4.0):
    """Coverage of a shape from its signed distance (negative inside)."""
    return smoothstep(soft / 2.0, -soft / 2.0, d)


def sd_ellipse(X, Y, cx, cy, rx, ry):
    k = np.sqrt(((X - cx) / rx) ** 2 + ((Y - cy) / ry) ** 2)
    return (k - 1.0) * min(rx, ry)


def sd_round_rect(X, Y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    qx = np.abs(X - cx) - ((x1 - x0) / 2.0 - r)
    qy = np.abs(Y - cy) - ((y1 - y0) / 2.0 - r)
    out = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return out + np.minimum(np.maximum(qx, qy), 0) - r


def sd_capsule(X, Y, ax, ay, bx, by, r):
    px, py = X - ax, Y - ay
    vx, vy = bx - ax, by - ay
    t = np.clip((px * vx + py * vy) / (vx * vx + vy * vy), 0.0, 1.0)
    return np.hypot(px - t * vx, py - t * vy) - r


def blur(a, sigma):
    return ndimage.gaussian_filter(a, sigma, mode="nearest")


def shift(a, dx, dy):
    return ndimage.shift(a, (dy, dx), order=1, mode="constant", cval=0.0)


# ------------------------------------------------------------- compositing --

def paint(img, reg, colour, alpha):
    """Alpha-blend a colour (3,) or colour field (h, w, 3) over the region."""
    v = img[reg.sl]
    a = reg.full(alpha)[..., None]
    v += (np.asarray(colour, dtype=F32) - v) * a


def multiply(img, reg, factor):
    img[reg.sl] *= reg.full(factor)[..., None]


def add(img, reg, colour, amount):
    img[reg.sl] += np.asarray(colour, dtype=F32) * reg.full(amount)[..., None]


def shading(h):
    """Lambert term of a height map (picture px), 1.0 for a flat surface,
    and the Blinn specular term cosine."""
    gy, gx = np.gradient(h.astype(F32))
    nz = 1.0 / np.sqrt(1.0 + gx * gx + gy * gy)
    nx, ny = -gx * nz, -gy * nz
    lam = np.maximum(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0.0) / LIGHT[2]
    spec = np.maximum(nx * HALF[0] + ny * HALF[1] + nz * HALF[2], 0.0)
    return lam.astype(F32), spec.astype(F32)


def shadow_of(mask, dx, dy, sigma):
    return blur(shift(mask, dx, dy), sigma)


# --------------------------------------------------------------- lettering --

_fonts = {}


def _font(path, size):
    key = (path, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size)
    return _fonts[key]


def _render_line(text, path, size, tracking):
    font = _font(path, size)
    width = int(sum(font.getlength(c) for c in text) + tracking * size * len(text) + 2 * size)
    im = Image.new("L", (width, 3 * size), 0)
    d = ImageDraw.Draw(im)
    x = size * 0.5
    for c in text:
        d.text((x, size * 0.75), c, font=font, fill=255)
        x += font.getlength(c) + tracking * size
    return im.crop(im.getbbox())


def text_mask(text, path, w, h, embolden=0, soften=0.7, size=240):
    """Ink coverage (h, w) of one line of text whose ink fills w x h picture
    pixels. Letter spacing is chosen to give the line the box's proportions;
    a line that is naturally too wide is squeezed instead."""
    im = _render_line(text, path, size, 0.0)
    gaps = max(len(text) - 1, 1)
    want = w / h * im.height
    tracking = max((want - im.width) / (gaps * size), 0.0)
    if tracking > 0:
        im = _render_line(text, path, size, tracking)
    if embolden:
        im = im.filter(ImageFilter.MaxFilter(2 * embolden + 1))
    m = np.asarray(im.resize((w, h), Image.LANCZOS), dtype=F32) / 255.0
    m = np.clip(m, 0.0, 1.0)
    return blur(m, soften) if soften else m


def print_text(img, text, box, colour, **kw):
    """Print a line of text whose ink fills an inclusive window box."""
    print_text_picture_box(img, text, *LAY.picture_box(box), colour, **kw)


def print_text_picture_box(img, text, x0, y0, x1, y1, colour, path=FONT_CAPS,
                           opacity=0.93, **kw):
    """Print a line of text whose ink fills picture pixels x0..x1, y0..y1
    (exclusive ends), in ink of the given colour and opacity."""
    x0, y0, x1, y1 = (int(round(v)) for v in (x0, y0, x1, y1))
    pad = 6
    m = np.pad(text_mask(text, path, x1 - x0, y1 - y0, **kw), pad)
    reg = Region(x0 - pad, y0 - pad, x1 + pad, y1 + pad)
    paint(img, reg, colour, m * opacity)


def natural_width(text, path, h, size=240):
    im = _render_line(text, path, size, 0.0)
    return im.width * h / im.height


# ------------------------------------------------------------------- plate --

def brushed_plate(rng):
    """Brushed grey plate with light fall-off, sheen, vignette and edges."""
    def streaks(length, height, passes=3):
        n = rng.standard_normal((PH, PW), dtype=F32)
        for _ in range(passes):
            n = ndimage.uniform_filter1d(n, length, axis=1, mode="wrap")
        n = ndimage.gaussian_filter1d(n, height, axis=0, mode="wrap")
        return n / n.std()

    fine = streaks(121, 1.8)
    broad = streaks(601, 4.5, passes=2)
    mottle = rng.standard_normal((12, 44)).astype(F32)
    mottle = ndimage.zoom(mottle, (PH / 12.0, PW / 44.0), order=3, mode="nearest")[:PH, :PW]
    mottle = blur(mottle, 20) / max(blur(mottle, 20).std(), 1e-6)

    X = (np.arange(PW, dtype=F32) + 0.5)[None, :]
    Y = (np.arange(PH, dtype=F32) + 0.5)[:, None]
    xn = X / PW * 2.0 - 1.0
    yn = Y / PH * 2.0 - 1.0

    # Key light falls off towards the lower right. Horizontal brushing
    # stretches the reflection of the softbox across the grain into a broad
    # upright band, and a weaker horizontal sheen; the lens darkens the
    # corners.
    light = 1.0 - 0.05 * xn - 0.05 * yn
    sheen = (0.04 * np.exp(-((yn + 0.3) / 0.55) ** 2) * (1.0 - 0.25 * xn * xn)
             + 0.07 * np.exp(-((xn + 0.38) / 0.22) ** 2) * (1.0 - 0.2 * yn))
    vignette = 1.0 - 0.085 * xn ** 2 - 0.06 * yn ** 2 - 0.05 * (xn * yn) ** 2
    gain = (light + sheen) * vignette

    tex = 2.0 * fine + 1.3 * broad + 1.4 * mottle
    base = np.array(LAY.PLATE_MEAN, dtype=F32)
    img = base[None, None, :] * gain[..., None] + tex[..., None] * np.array([1.0, 1.0, 0.96], F32)
    img *= (base / img.reshape(-1, 3).mean(axis=0))[None, None, :]

    # Rounded plate edges: the top and left edges catch the light, the bottom
    # and right edges turn away from it.
    top = np.exp(-Y / 7.0)
    bottom = np.exp(-(PH - Y) / 8.0)
    left = np.exp(-X / 7.0)
    right = np.exp(-(PW - X) / 8.0)
    edge = 1.0 + 0.16 * top + 0.07 * left - 0.35 * bottom - 0.22 * right
    img *= edge[..., None]
    return img.astype(F32)


# ---------------------------------------------------------- panel elements --

def mounting_slot(img, box):
    cx, cy = box_centre(box)
    rx, ry = box_radii(box)
    reg = Region.around(cx, cy, rx + 30, ry + 30)
    X, Y = reg.X, reg.Y
    d = sd_capsule(X, Y, cx - rx + ry, cy, cx + rx - ry, cy, ry)
    hole = cover(d, 4.0)

    # Countersunk edge: a chamfer 7 px wide falling into the slot.
    h = -6.0 * smoothstep(7.0, 0.0, d) - 14.0 * hole
    lam, spec = shading(blur(reg.full(h), 1.5))
    ring = smoothstep(10.0, 3.0, d) * (1.0 - hole)
    multiply(img, reg, 1.0 + ring * 0.9 * (lam - 1.0))
    add(img, reg, (255, 255, 250), ring * 0.5 * spec ** 24)

    # Inside: the rail behind, in shade at the top and faintly lit near the
    # bottom, where the slot's lower wall also catches some light.
    depth = np.clip((Y - (cy - ry)) / (2.0 * ry), 0.0, 1.0)
    inner = 10.0 + 26.0 * depth ** 2
    colour = np.stack([inner, inner * 0.98, inner * 0.95], axis=-1)
    wall = smoothstep(-9.0, -2.0, d) * smoothstep(cy, cy + ry, Y)
    colour = colour + (wall * 40.0)[..., None]
    paint(img, reg, colour, hole)


def toggle_nut(img, box):
    """The dark knurled nut, its threaded bushing and the pivot hole; the
    lever itself is composited per picture."""
    cx, cy = box_centre(box)
    rx, ry = box_radii(box)
    reg = Region.around(cx, cy, rx + 45, ry + 55)
    X, Y = reg.X, reg.Y
    k = np.sqrt(((X - cx) / rx) ** 2 + ((Y - cy) / ry) ** 2)
    d = (k - 1.0) * min(rx, ry)
    body = cover(d, 4.0)

    # Contact shadow and cast shadow on the plate.
    multiply(img, reg, 1.0 - 0.55 * shadow_of(reg.full(body), 9, 13, 9) - 0.25 * blur(reg.full(body), 4))

    r = min(rx, ry)
    theta = np.arctan2((Y - cy) / ry, (X - cx) / rx)
    knurl = 0.45 * np.cos(20 * theta) * smoothstep(0.70, 0.82, k)
    h = 12.0 * smoothstep(1.0, 0.78, k) + knurl * body
    h += 7.0 * smoothstep(0.52, 0.44, k)            # threaded bushing
    h -= 6.0 * smoothstep(0.30, 0.26, k)            # bore
    h = blur(reg.full(h), 1.2)
    lam, spec = shading(h)

    nut = np.array([46, 46, 49], F32)
    bush = np.array([92, 92, 94], F32)
    tb = smoothstep(0.52, 0.47, k)[..., None]
    base = nut * (1.0 - tb) + bush * tb
    # The bushing is turned steel: a broad highlight to the upper left.
    sheen = np.exp(-(((X - cx + 0.25 * r) / (0.35 * r)) ** 2 + ((Y - cy + 0.3 * r) / (0.3 * r)) ** 2))
    colour = base * (0.35 + 0.65 * lam[..., None]) + (spec ** 40 * 150.0)[..., None] \
        + (sheen * 40.0 * tb[..., 0])[..., None]
    paint(img, reg, colour, body)

    # Bore with the chrome pivot collar the lever rises from.
    collar = cover(np.hypot(X - cx, Y - cy) - 0.30 * r, 3.0)
    cl = np.hypot(X - cx, Y - cy) / (0.30 * r)
    ring = 110 + 100 * np.exp(-(((X - cx + 6) / 8.0) ** 2 + ((Y - cy + 7) / 6.0) ** 2)) - 60 * cl ** 2
    paint(img, reg, np.stack([ring, ring, ring * 1.02], -1), collar)
    hole = cover(np.hypot(X - cx, Y - cy) - 0.17 * r, 3.0)
    paint(img, reg, (14, 14, 15), hole)


def lever(img, area_box, nut_box, up):
    """Composite a chrome bat-handle lever and its cast shadow, strictly
    inside area_box (window pixels), pointing up (on) or down (off)."""
    cx, cy = box_centre(nut_box)
    reg = Region.window_box(area_box)
    X, Y = reg.X + 0.0 * reg.Y, reg.Y + 0.0 * reg.X
    sgn = -1.0 if up else 1.0
    length = 64.0
    hw0, hw1 = 9.0, 14.5
    ty = cy + sgn * length

    t = np.clip((Y - cy) * sgn / length, 0.0, 1.0)
    hw = hw0 + (hw1 - hw0) * t
    across = np.abs(X - cx) - hw
    along = np.maximum(-(Y - cy) * sgn, (Y - cy) * sgn - length)
    body = cover(np.maximum(across, along), 3.5)
    cap_rx, cap_ry = hw1 + 1.5, 0.75 * hw1
    cap_d = sd_ellipse(X, Y, cx, ty, cap_rx, cap_ry)
    cap = cover(cap_d, 3.5)
    mask = np.maximum(body, cap)

    # The lever stands off the panel, more so towards its tip: its shadow
    # falls down and to the right, further at the tip.
    sh = np.zeros(reg.shape, F32)
    for frac, w in ((0.0, 0.3), (0.5, 0.35), (1.0, 0.35)):
        sh += w * shift(mask, 4 + 7 * frac, 6 + 10 * frac)
    sh = blur(sh, 4.0)
    multiply(img, reg, 1.0 - 0.6 * sh)

    # Chrome: reflections of a bright sky above and a dark room below,
    # mapped across the round handle.
    u = np.clip((X - cx) / hw, -1.0, 1.0)
    nz = np.sqrt(np.maximum(1.0 - u * u, 0.0))
    v = (0.22 + 0.78 * np.exp(-((u + 0.38) / 0.20) ** 2)
         + 0.28 * np.exp(-((u - 0.55) / 0.16) ** 2)
         + 0.12 * nz)
    v *= 0.55 + 0.45 * nz
    v *= (0.8 + 0.35 * t) if up else (1.0 - 0.15 * t)
    dark, bright = np.array([34, 36, 40], F32), np.array([246, 247, 250], F32)
    body_col = dark + (bright - dark) * np.clip(v, 0.0, 1.0)[..., None]

    # The ball end is the part nearest the camera: a sphere lit from the
    # upper left, with a small highlight.
    sx, sy = (X - cx) / cap_rx, (Y - ty) / cap_ry
    s = np.clip(sx * sx + sy * sy, 0.0, 1.0)
    snz = np.sqrt(1.0 - s)
    lam = np.maximum(sx * LIGHT[0] + sy * LIGHT[1] + snz * LIGHT[2], 0.0)
    spec = np.maximum(sx * HALF[0] + sy * HALF[1] + snz * HALF[2], 0.0) ** 30
    cv = 0.18 + 0.55 * lam + 0.6 * spec
    cv *= 1.0 if up else 0.8
    cap_col = dark + (bright - dark) * np.clip(cv, 0.0, 1.0)[..., None]

    colour = body_col * (1.0 - cap[..., None]) + cap_col * cap[..., None]
    paint(img, reg, colour, mask)


# ---------------------------------------------------------- central window --

GLOW_REGION = Region.window_box(LAY.GLOW_AREA)
GX0, GY0, GX1, GY1 = LAY.picture_box(LAY.GLOW_BOX)
GCX, GCY = box_centre(LAY.GLOW_BOX)
HUBS = ((GCX - 125.0, GCY), (GCX + 125.0, GCY))
WIN_R = 9.0


def glow_window_sd(X, Y):
    return sd_round_rect(X, Y, GX0 + 2, GY0 + 2, GX1 - 2, GY1 - 2, WIN_R)


def glass_glare(X, Y):
    """Reflection of a softbox in the window's glass: a broad diagonal band."""
    band = np.exp(-(((X - 0.55 * Y) - 1860.0) / 70.0) ** 2)
    band2 = np.exp(-(((X - 0.55 * Y) - 2035.0) / 30.0) ** 2)
    top = np.clip(1.0 - (Y - 170.0) / 320.0, 0.0, 1.0)
    return (14.0 * band + 7.0 * band2) * (0.4 + 0.6 * top)


def tape_packs(X, Y):
    """Brown tape wound on the two hubs, as far as it shows in the window."""
    out = np.zeros(np.broadcast(X, Y).shape, F32)
    for hx, hy in HUBS:
        out = np.maximum(out, cover(np.hypot(X - hx, Y - hy) - 92.0, 6.0))
    return out


def central_window(img, rng):
    x0, y0, x1, y1 = LAY.picture_box(LAY.CENTRAL_WINDOW)
    reg = Region(x0 - 40, y0 - 30, x1 + 40, y1 + 40)
    X, Y = reg.X + 0.0 * reg.Y, reg.Y + 0.0 * reg.X

    d_out = sd_round_rect(X, Y, x0, y0, x1, y1, 32.0)
    ix0, iy0, ix1, iy1 = x0 + 33, y0 + 32, x1 - 33, y1 - 32
    d_in = sd_round_rect(X, Y, ix0, iy0, ix1, iy1, 12.0)
    outer = cover(d_out, 4.0)
    opening = cover(d_in, 3.0)

    # Bezel shadow on the plate.
    multiply(img, reg, 1.0 - 0.5 * shadow_of(outer, 10, 14, 10) * (1.0 - outer)
             - 0.2 * blur(outer, 4) * (1.0 - outer))

    # --- the insert, seen through the opening ---------------------------
    body = np.array([52, 51, 52], F32)
    paint(img, reg, body, opening)
    lx0, ly0, lx1, ly1 = ix0 + 14, iy0 + 10, ix1 - 14, 412
    label = cover(sd_round_rect(X, Y, lx0, ly0, lx1, ly1, 8.0), 3.0)
    paper = np.array([214, 204, 180], F32)
    warm = (1.0 - 0.06 * (Y - ly0) / (ly1 - ly0))[..., None]
    paint(img, reg, paper * warm, label)

    # Printing on the label: name, a red band, the insert's kind.
    ink = (40, 36, 34)
    red = (170, 40, 32)
    band = cover(np.abs(Y - 232.0) - 7.0, 3.0) * cover(np.abs(X - (lx0 + lx1) / 2) - (lx1 - lx0) / 2 + 18, 3.0)
    paint(img, reg, red, band * 0.9)
    name_w = natural_width("VELMORIA", FONT_CAPS, 30) * 1.25
    cxl = (lx0 + lx1) / 2.0
    print_text_picture_box(img, "VELMORIA", cxl - name_w / 2, 190, cxl + name_w / 2, 220, ink)
    kind_w = natural_width("COLOUR INSERT", FONT_CAPS, 26) * 1.2
    print_text_picture_box(img, "COLOUR INSERT", cxl - kind_w / 2, 364, cxl + kind_w / 2, 390, ink)
    print_text_picture_box(img, "A", lx0 + 14, 246, lx0 + 38, 274, ink)
    print_text_picture_box(img, "60", lx1 - 52, 246, lx1 - 14, 274, ink)

    # Lower part of the insert: the tape-guide opening and two guide holes.
    trap_t = np.clip((Y - 432.0) / 50.0, 0.0, 1.0)
    trap_hw = 200.0 - 40.0 * trap_t
    trap = cover(np.maximum(np.abs(X - cxl) - trap_hw, np.maximum(432.0 - Y, Y - 500.0)), 3.0)
    paint(img, reg, (38, 37, 38), trap * opening)
    for hx in (cxl - 115.0, cxl + 115.0):
        paint(img, reg, (16, 16, 17), cover(np.hypot(X - hx, Y - 462.0) - 10.0, 3.0))

    # Hubs: a hole in the label showing the tape pack and the white spool.
    for hx, hy in HUBS:
        rr = np.hypot(X - hx, Y - hy)
        paint(img, reg, (24, 22, 22), cover(rr - 44.0, 3.0))
        pack = cover(rr - 41.0, 3.0)
        shade = 1.0 - 0.25 * np.clip((Y - hy) / 41.0, -1, 1)
        paint(img, reg, np.stack([78 * shade, 60 * shade, 46 * shade], -1), pack)
        spool = cover(rr - 30.0, 3.0)
        sv = 196.0 - 30.0 * ((X - hx) + (Y - hy)) / 42.0
        paint(img, reg, np.stack([sv, sv * 0.985, sv * 0.95], -1), spool)
        ang = np.arctan2(Y - hy, X - hx)
        teeth = smoothstep(0.45, 0.8, np.cos(6.0 * (ang - np.pi / 6)))
        bore = cover(rr - (17.0 - 6.0 * teeth), 3.0)
        paint(img, reg, (20, 19, 19), bore)

    # The clear window between the hubs (dark: no lamp behind it).
    win = cover(glow_window_sd(X, Y), 3.0)
    paint(img, reg, dark_window_colour(X, Y), win)
    rim = smoothstep(-8.0, -1.0, glow_window_sd(X, Y)) * win
    multiply(img, reg, 1.0 - 0.35 * rim)

    # The bezel's inner walls shade the insert along the top and left.
    inner_shadow = blur(shift(1.0 - opening, 9, 13), 7.0) * opening
    multiply(img, reg, 1.0 - 0.55 * inner_shadow)

    # Glass: a faint tint and the reflection of the studio light.
    multiply(img, reg, 1.0 - 0.08 * opening)
    add(img, reg, (1.0, 1.0, 1.0), glass_glare(X, Y) * opening)

    # --- the bezel itself -------------------------------------------------
    frame = outer * (1.0 - opening)
    # Rounded outer edge, flat top, inner edge stepping down to the glass.
    h = 16.0 * smoothstep(0.0, -14.0, d_out) - 10.0 * smoothstep(8.0, -1.0, d_in)
    lam, spec = shading(blur(h, 1.5))
    col = np.array([30, 30, 33], F32)
    matte = rng.standard_normal(reg.shape).astype(F32)
    matte = blur(matte, 3.0)
    matte /= matte.std()
    colour = col * (0.45 + 0.55 * lam[..., None]) + (spec ** 36 * 110.0)[..., None] \
        + (1.2 * matte)[..., None]
    # A soft sheen across the upper half of the bezel.
    colour += (10.0 * np.exp(-((Y - y0) / 60.0) ** 2))[..., None]
    paint(img, reg, colour, frame)


def dark_window_colour(X, Y):
    """What shows through the clear window without the lamp: smoky plastic
    over the tape packs and a grey interior."""
    packs = tape_packs(X, Y)
    grey = 128.0 - 18.0 * (Y - GY0) / (GY1 - GY0)
    base = np.stack([grey, grey * 0.93, grey * 0.80], -1)
    tape = np.array([86, 68, 52], F32)
    return base * (1.0 - packs[..., None]) + tape * packs[..., None]


def calibrate_box(img, mask_reg, mask, target):
    """Shift the colour under a mask so that GLOW_BOX averages target."""
    bx = (slice(GY0, GY1), slice(GX0, GX1))
    m = np.zeros((PH, PW), F32)
    m[mask_reg.sl] = mask
    weight = m[bx].mean()
    delta = (np.asarray(target, F32) - img[bx].reshape(-1, 3).mean(axis=0)) / weight
    img += m[..., None] * delta[None, None, :]
    return delta


def lit_window(img):
    """Light the clear window from behind: warm orange, brightest in the
    middle, with a halo that fades out inside GLOW_AREA."""
    reg = GLOW_REGION
    X, Y = reg.X + 0.0 * reg.Y, reg.Y + 0.0 * reg.X
    sd = glow_window_sd(X, Y)
    win = cover(sd, 3.0)
    rx, ry = (GX1 - GX0) / 2.0, (GY1 - GY0) / 2.0
    p = np.exp(-(((X - GCX) / (0.62 * rx)) ** 2 + ((Y - GCY) / (0.66 * ry)) ** 2) ** 0.8)
    packs = tape_packs(X, Y)
    peak = np.array(LAY.GLOW_LIT_PEAK, F32)

    # The halo on the label around the window, faded to nothing at the edge
    # of the area so the lit picture meets the dark one seamlessly.
    ax0, ay0, ax1, ay1 = reg.x0, reg.y0, reg.x1, reg.y1
    edge_dist = np.minimum(np.minimum(X - ax0, ax1 - X), np.minimum(Y - ay0, ay1 - Y))
    fade = smoothstep(2.0, 11.0, edge_dist)
    halo = np.exp(-np.maximum(sd, 0.0) / 7.0) * (1.0 - win) * fade

    glare = glass_glare(X, Y)
    rim = smoothstep(-8.0, -1.0, sd) * win

    def render(edge):
        out = img[reg.sl].copy()
        field = edge[None, None, :] + (peak - edge)[None, None, :] * p[..., None]
        field *= (1.0 - 0.22 * packs)[..., None]
        field *= (1.0 - 0.22 * rim)[..., None]
        field += glare[..., None]
        out += (field - out) * win[..., None]
        out += np.array([70.0, 36.0, 12.0], F32) * halo[..., None]
        return out

    # The field is affine in the edge colour (apart from clipping), so a few
    # Newton steps put the box average on target.
    bx = (slice(GY0 - reg.y0, GY1 - reg.y0), slice(GX0 - reg.x0, GX1 - reg.x0))
    target = np.array(LAY.GLOW_LIT_MEAN, F32)
    w = (win * (1.0 - p) * (1.0 - 0.22 * packs) * (1.0 - 0.22 * rim))[bx].mean()
    edge = np.array([140.0, 90.0, 50.0], F32)
    for _ in range(4):
        out = render(edge)
        mean = np.clip(out[bx], 0, 255).reshape(-1, 3).mean(axis=0)
        edge = edge + (target - mean) / w
    img[reg.sl] = render(edge)


# ----------------------------------------------------------------- scene --

def common_scene():
    rng = np.random.default_rng(SEED)
    img = brushed_plate(rng)

    for box in LAY.MOUNTING_SLOTS:
        mounting_slot(img, box)

    ink = (36, 35, 34)
    for key, text in (("POWER", "POWER"), ("power ON", "ON"), ("power OFF", "OFF"),
                      ("LIMITER", "LIMITER"), ("limiter ON", "ON"), ("limiter OFF", "OFF")):
        print_text(img, text, LAY.LABELS[key], ink)

    toggle_nut(img, LAY.POWER_NUT)
    toggle_nut(img, LAY.LIMITER_NUT)

    central_window(img, rng)

    # Title in red script between two red rules, and two small lines.
    red = (172, 34, 30)
    tx0, ty0, tx1, ty1 = LAY.picture_box(LAY.TITLE)
    title_h = ty1 - ty0
    title_w = natural_width("Velmoria", FONT_SCRIPT, title_h) * 1.05
    tcx = (tx0 + tx1) / 2.0
    print_text_picture_box(img, "Velmoria", tcx - title_w / 2, ty0, tcx + title_w / 2, ty1,
                           red, path=FONT_SCRIPT, opacity=0.95, embolden=1, soften=1.0)
    rule_y = ty0 + 0.56 * title_h
    reg = Region(tx0 - 5, rule_y - 12, tx1 + 5, rule_y + 12)
    gap = title_w / 2 + 45
    for a, b in ((tx0 + 3.5, tcx - gap), (tcx + gap, tx1 - 3.5)):
        paint(img, reg, red, 0.95 * cover(sd_capsule(reg.X, reg.Y, a, rule_y, b, rule_y, 3.5), 3.0))

    sx0, sy0, sx1, sy1 = LAY.picture_box(LAY.SMALL_LINES)
    lines = ("TOLVARI VELMORIA", "COLOUR STAGE \u00b7 LIMITER")
    line_h = 27
    widths = [natural_width(t, FONT_CAPS, line_h) for t in lines]
    scale = (sx1 - sx0) / max(widths)
    scx = (sx0 + sx1) / 2.0
    for text, w, y in zip(lines, widths, (sy0, sy1 - line_h)):
        w *= scale
        print_text_picture_box(img, text, scx - w / 2, y, scx + w / 2, y + line_h,
                               (44, 42, 40), opacity=0.92, soften=0.6)

    # The lens is not perfectly sharp.
    img = ndimage.gaussian_filter(img, (0.8, 0.8, 0.0), mode="nearest")

    # Put the dark clear window on its average colour.
    dark_reg = Region.window_box(LAY.GLOW_BOX)
    calibrate_box(img, dark_reg,
                  cover(glow_window_sd(dark_reg.X + 0 * dark_reg.Y, dark_reg.Y + 0 * dark_reg.X), 3.0),
                  LAY.GLOW_DARK_MEAN)
    return img


def dither_noise():
    rng = np.random.default_rng(SEED + 1)
    return (rng.random((PH, PW, 1), dtype=F32) - rng.random((PH, PW, 1), dtype=F32)) * 0.6


def render_pictures():
    """Returns {file name: (PH, PW, 4) uint8} for the four switch states."""
    common = common_scene()
    noise = dither_noise()
    out = {}
    for name, power, limiter in LAY.PICTURES:
        img = common.copy()
        lever(img, LAY.POWER_SWITCH_AREA, LAY.POWER_NUT, up=power)
        lever(img, LAY.LIMITER_SWITCH_AREA, LAY.LIMITER_NUT, up=limiter)
        if power:
            lit_window(img)
        rgb = np.clip(np.floor(img + noise + 0.5), 0, 255).astype(np.uint8)
        rgba = np.empty((PH, PW, 4), np.uint8)
        rgba[..., :3] = rgb
        rgba[..., 3] = 255
        out[name] = rgba
    return out


# -------------------------------------------------------------- PNG writer --

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
IDAT_SIZE = 8192


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", binascii.crc32(kind + data) & 0xFFFFFFFF))


def exif_resolution_72():
    """Big-endian TIFF with one directory: XResolution and YResolution 72/1
    (no ResolutionUnit, so per inch)."""
    ifd_entries = 2
    data_at = 8 + 2 + 12 * ifd_entries + 4
    tiff = b"MM" + struct.pack(">HI", 42, 8)
    tiff += struct.pack(">H", ifd_entries)
    tiff += struct.pack(">HHII", 0x011A, 5, 1, data_at)
    tiff += struct.pack(">HHII", 0x011B, 5, 1, data_at + 8)
    tiff += struct.pack(">I", 0)
    tiff += struct.pack(">IIII", 72, 1, 72, 1)
    return tiff


def render_stamp(index, name):
    scene = "velmoria_front_" + name[len("panel_"):-len(".png")]
    return (
        ("Source", "velmoria_panel_v3.scene"),
        ("Date", "2024-03-18"),
        ("Time", "14:%02d:%02d" % (52 + index, (7 + 23 * index) % 60)),
        ("Frame", "%04d" % (index + 1)),
        ("Camera", "front_panel_85mm"),
        ("Scene", scene),
        ("RenderTime", "00:03:%02d.%02d" % (38 + 2 * index, (27 + 41 * index) % 100)),
    )


def filter_rows(rgba):
    """PNG-filter every row with whichever of the five filters leaves the
    smallest sum of absolute residuals. Returns the bytes to deflate."""
    h, w, bpp = rgba.shape
    x = rgba.reshape(h, w * bpp).astype(np.int16)
    a = np.zeros_like(x)
    a[:, bpp:] = x[:, :-bpp]
    b = np.zeros_like(x)
    b[1:] = x[:-1]
    c = np.zeros_like(x)
    c[1:, bpp:] = x[:-1, :-bpp]
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    paeth = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
    del p, pa, pb, pc
    preds = (None, a, b, (a + b) >> 1, paeth)
    rows = np.empty((h, 1 + w * bpp), np.uint8)
    best = np.full(h, np.iinfo(np.int64).max)
    for ftype, pred in enumerate(preds):
        res = (x if pred is None else x - pred).astype(np.uint8)
        cost = np.abs(res.view(np.int8).astype(np.int64)).sum(axis=1)
        better = cost < best
        best[better] = cost[better]
        rows[better, 0] = ftype
        rows[better, 1:] = res[better]
    return rows.tobytes()


def png_bytes(rgba, index, name):
    h, w, _ = rgba.shape
    out = [PNG_SIGNATURE,
           chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)),
           chunk(b"eXIf", exif_resolution_72()),
           chunk(b"oFFs", struct.pack(">iiB", 0, 0, 0)),
           chunk(b"pHYs", struct.pack(">IIB", 2834, 2834, 1))]
    for key, text in render_stamp(index, name):
        out.append(chunk(b"tEXt", key.encode("latin-1") + b"\0" + text.encode("latin-1")))
    z = zlib.compressobj(9, zlib.DEFLATED, 15, 9)
    stream = z.compress(filter_rows(rgba)) + z.flush()
    for i in range(0, len(stream), IDAT_SIZE):
        out.append(chunk(b"IDAT", stream[i:i + IDAT_SIZE]))
    out.append(chunk(b"IEND", b""))
    return b"".join(out)


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(HERE), "resources")
    os.makedirs(out_dir, exist_ok=True)
    t0 = time.time()
    pictures = render_pictures()
    for index, (name, _, _) in enumerate(LAY.PICTURES):
        data = png_bytes(pictures[name], index, name)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (os.path.join(out_dir, name), len(data)))
    print("done in %.1f s" % (time.time() - t0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
