"""Layout of the TolvariVelmoria front-panel pictures.

One place for the numbers that the picture generator (make_panels.py), the
picture test (tests/test_panel_pictures.py) and any test of the editor's
rendered window share.

Coordinates are window pixels of the 803 x 147 plug-in window. A box is
(x0, y0, x1, y1) with both ends inclusive. In the 4015 x 737 picture a window
box covers picture pixels 5*x0 .. 5*x1+4 across and 5*y0 .. 5*y1+4 down
(see picture_box); the picture's two extra rows sit at the bottom.

Reading a state back from a rendered window (or from a picture reduced to
window size), so a C++ test can do the same:

  luminance(r, g, b) = 0.299*r + 0.587*g + 0.114*b     (0..255 per channel)
  mean_lum(box)      = mean luminance over the box's pixels, ends inclusive

  Lever up or down: the nut is dark and the lever is bright chrome. Compare
  mean_lum(LEVER_PROBES[switch]["above"]) with mean_lum(...["below"]): two
  narrow boxes on the lever axis, just above and just below the pivot.
      above - below >  LEVER_MIN_CONTRAST   -> lever up   (switch on)
      below - above >  LEVER_MIN_CONTRAST   -> lever down (switch off)
      anything else                         -> no lever visible (a fault)

  Window lit or dark: mean_lum(GLOW_BOX) above GLOW_LIT_THRESHOLD means lit
  (power on), below it dark. When lit, the centre box GLOW_CENTRE is brighter
  still (mean luminance above GLOW_CENTRE_MIN_LIT).
"""

WINDOW_W, WINDOW_H = 803, 147
SCALE = 5
PICTURE_W, PICTURE_H = WINDOW_W * SCALE, WINDOW_H * SCALE + 2   # 4015 x 737

# Picture files, their switch states and the order the editor uses them in.
# (file name, power on, limiter on)
PICTURES = (
    ("panel_both_off.png", False, False),
    ("panel_limiter_only.png", False, True),
    ("panel_power_only.png", True, False),
    ("panel_both_on.png", True, True),
)

# Areas in which the four pictures may differ. Everywhere else they agree to
# within MAX_DIFF_OUTSIDE of 255 in every channel.
POWER_SWITCH_AREA = (88, 104, 120, 147)     # power lever with its cast shadow
LIMITER_SWITCH_AREA = (694, 106, 714, 144)  # limiter lever with its shadow
GLOW_AREA = (388, 50, 420, 70)              # small clear window and its halo
CHANGING_AREAS = (POWER_SWITCH_AREA, LIMITER_SWITCH_AREA, GLOW_AREA)
MAX_DIFF_OUTSIDE = 5

# The small clear window between the two hubs, and its average colour.
GLOW_BOX = (391, 53, 416, 67)
GLOW_CENTRE = (402, 59, 405, 61)
GLOW_DARK_MEAN = (114, 106, 92)
GLOW_LIT_MEAN = (189, 149, 119)
GLOW_LIT_PEAK = (255, 235, 220)
GLOW_LIT_THRESHOLD = 132.0          # luminance between dark (~107) and lit (~158)
GLOW_CENTRE_MIN_LIT = 200.0

# Panel elements.
PLATE_MEAN = (136, 134, 128)
MOUNTING_SLOTS = (
    (7, 8, 38, 22), (766, 8, 798, 22),
    (7, 126, 38, 141), (766, 126, 798, 141),
)
POWER_NUT = (91, 108, 118, 133)
LIMITER_NUT = (690, 110, 715, 135)
CENTRAL_WINDOW = (347, 27, 460, 103)
TITLE = (245, 111, 557, 128)
SMALL_LINES = (355, 131, 460, 144)
LABELS = {
    "POWER": (91, 76, 119, 82),
    "power ON": (100, 95, 110, 101),
    "power OFF": (98, 140, 112, 145),
    "LIMITER": (688, 74, 718, 79),
    "limiter ON": (698, 95, 708, 101),
    "limiter OFF": (696, 140, 709, 145),
}

# Plain patches of brushed plate, away from every printed or mounted part.
PLATE_PATCHES = (
    (60, 30, 80, 60), (160, 20, 300, 60), (500, 20, 640, 60),
    (740, 40, 790, 110), (180, 120, 230, 140), (600, 120, 660, 140),
)

# Lever probes: short columns on the lever axis, 7 to 11 window pixels from
# the pivot (power pivot at x 105, y 121; limiter pivot at x 703, y 123), out
# on the dark knurled ring of the nut unless the lever covers them.
LEVER_PROBES = {
    "power": {"above": (104, 110, 105, 114), "below": (104, 128, 105, 132)},
    "limiter": {"above": (702, 112, 703, 116), "below": (702, 130, 703, 134)},
}
LEVER_MIN_CONTRAST = 40.0


def picture_box(box):
    """Window box -> picture slice bounds (x0, y0, x1, y1), x1/y1 exclusive."""
    x0, y0, x1, y1 = box
    return (SCALE * x0, SCALE * y0,
            min(SCALE * x1 + SCALE, PICTURE_W), min(SCALE * y1 + SCALE, PICTURE_H))


def luminance(r, g, b):
    return 0.299 * r + 0.587 * g + 0.114 * b
