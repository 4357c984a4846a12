#!/usr/bin/python3
"""The plug-in's own window in a real X display: a small VST3 host of ours
opens it, xdotool clicks its halves, and screenshots of the window show the
levers and the glow follow, while audio through the hosted plug-in follows the
power switch. Run under xvfb-run.

usage: test_window_end_to_end.py [--first-picture-only] [EMULATOR] HOST-EXECUTABLE SCREENSHOT-DIR
"""

import io
import os
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import panel_layout as layout  # noqa: E402

HOST = None  # the command that starts the host, from the command line
# --first-picture-only: after the first picture, clicks are followed through the
# audio alone, for displays where the plug-in's window never repaints.
PICTURE_AFTER_CLICKS = True
SHOTS = None


def mean_luminance(image, box):
    x0, y0, x1, y1 = box
    pixels = [image.getpixel((x, y)) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]
    return sum(layout.luminance(*p[:3]) for p in pixels) / len(pixels)


def read_state(window):
    """(power lever, limiter lever, glow) as seen in an 803 x 147 screenshot."""
    def lever(name):
        probe = layout.LEVER_PROBES[name]
        difference = mean_luminance(window, probe["above"]) - mean_luminance(window, probe["below"])
        if difference > layout.LEVER_MIN_CONTRAST:
            return "up"
        if -difference > layout.LEVER_MIN_CONTRAST:
            return "down"
        return "missing"
    lit = mean_luminance(window, layout.GLOW_BOX) > layout.GLOW_LIT_THRESHOLD
    return lever("power"), lever("limiter"), "lit" if lit else "dark"


def expected_state(power, limiter):
    return ("up" if power else "down", "up" if limiter else "down", "lit" if power else "dark")


class PluginWindow(unittest.TestCase):
    def setUp(self):
        # JUCE's X11 windows expect a window manager, as on any desktop.
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.window_manager.wait, timeout=10)
        self.addCleanup(self.window_manager.kill)
        time.sleep(1)
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.status = os.path.join(self.work.name, "status")
        self.log = os.path.join(self.work.name, "host.log")
        with open(self.log, "w") as log:
            self.host = subprocess.Popen(HOST + [self.status], stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_host)
        self.rect = self.wait_for_window()

    def stop_host(self):
        self.host.kill()
        self.host.wait(timeout=10)

    def read_status(self):
        try:
            with open(self.status) as f:
                return dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
        except FileNotFoundError:
            return {}

    def wait_for_window(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.host.poll() is not None:
                with open(self.log) as log:
                    self.fail("the host ended early:\n" + log.read())
            status = self.read_status()
            if "editor" in status:
                x, y, w, h = (int(v) for v in status["editor"].split())
                if (w, h) == (layout.WINDOW_W, layout.WINDOW_H) and "missing" not in read_state(self.grab((x, y, w, h))):
                    return x, y, w, h
            time.sleep(0.2)
        self.fail("the plug-in window did not appear")

    def grab(self, rect):
        x, y, w, h = rect
        png = subprocess.run(["import", "-silent", "-window", "root", "png:-"], capture_output=True, check=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB").crop((x, y, x + w, y + h))

    def click(self, x):
        left, top, _, _ = self.rect
        subprocess.run(["xdotool", "mousemove", "--sync", str(left + x), str(top + 70), "click", "1"], check=True)

    def wait_for(self, power, limiter, name):
        """Polls until the window and the audio show the state; returns the screenshot."""
        expected = expected_state(power, limiter)
        audio = "coloured" if power else "passthrough"
        # The pictures decode on their own thread; emulated (QEMU), one takes seconds.
        deadline = time.time() + 30
        while True:
            shot = self.grab(self.rect)
            seen, heard = read_state(shot), self.read_status().get("audio")
            if (seen if PICTURE_AFTER_CLICKS else expected, heard) == (expected, audio) or time.time() > deadline:
                break
            time.sleep(0.2)
        shot.save(os.path.join(SHOTS, name + ".png"))
        if PICTURE_AFTER_CLICKS or name.startswith("0-"):
            self.assertEqual(seen, expected, name)
        self.assertEqual(heard, audio, name)

    def test_clicks_on_each_half_flip_its_switch_in_picture_and_sound(self):
        self.wait_for(True, False, "0-fresh-power-only")
        steps = [
            (100, False, False, "1-left-both-off"),
            (700, False, True, "2-right-limiter-only"),
            (400, True, True, "3-left-edge-both-on"),
            (401, True, False, "4-right-edge-power-only"),
        ]
        for x, power, limiter, name in steps:
            self.click(x)
            self.wait_for(power, limiter, name)


if __name__ == "__main__":
    # The command that starts the host (an emulator such as Wine may come first),
    # then the folder for the screenshots.
    if "--first-picture-only" in sys.argv:
        sys.argv.remove("--first-picture-only")
        PICTURE_AFTER_CLICKS = False
    HOST = sys.argv[1:-1]
    SHOTS = os.path.abspath(sys.argv[-1])
    del sys.argv[1:]
    os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
