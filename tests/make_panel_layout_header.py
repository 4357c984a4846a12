"""Writes the C++ view of tools/panel_layout.py: the probe boxes and thresholds
with which tests/PanelProbes.h reads the switch state back from a window.

usage: make_panel_layout_header.py PANEL_LAYOUT_PY OUTPUT_H
"""

import importlib.util
import sys


def main():
    source, output = sys.argv[1:3]
    spec = importlib.util.spec_from_file_location("panel_layout", source)
    layout = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(layout)

    def box(name, b):
        return f"constexpr Box {name} {{ {b[0]}, {b[1]}, {b[2]}, {b[3]} }};"

    lines = [
        "// Generated from tools/panel_layout.py by tests/make_panel_layout_header.py.",
        "#pragma once",
        "",
        "namespace panel",
        "{",
        "struct Box { int x0, y0, x1, y1; };",
        "",
        f"constexpr int windowWidth = {layout.WINDOW_W};",
        f"constexpr int windowHeight = {layout.WINDOW_H};",
        box("powerAbove", layout.LEVER_PROBES["power"]["above"]),
        box("powerBelow", layout.LEVER_PROBES["power"]["below"]),
        box("limiterAbove", layout.LEVER_PROBES["limiter"]["above"]),
        box("limiterBelow", layout.LEVER_PROBES["limiter"]["below"]),
        box("glow", layout.GLOW_BOX),
        f"constexpr float leverMinContrast = {float(layout.LEVER_MIN_CONTRAST)!r}f;",
        f"constexpr float glowLitThreshold = {float(layout.GLOW_LIT_THRESHOLD)!r}f;",
        "} // namespace panel",
        "",
    ]
    with open(output, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
