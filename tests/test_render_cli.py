#!/usr/bin/python3
"""velmoria-render from the command line: the demo, real files, switches, and
every kind of bad input ending in one error line, a non-zero exit and no
output file."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

RENDER = None  # path to the velmoria-render executable, from the command line


def write_pcm_wav(path, channels, frames, rate=44100, amplitude=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        samples = []
        for n in range(frames):
            value = amplitude if n % 50 == 0 else 0
            samples.extend([value] * channels)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def read_float_wav(path):
    """Returns (channels, rate, samples interleaved) of a 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = struct.unpack("<%df" % (len(body) // 4), body)
        pos += 8 + size + (size & 1)
    assert fmt is not None and samples is not None
    assert fmt[0] in (3, 0xFFFE) and fmt[5] == 32, "expected 32-bit float samples, got %r" % (fmt,)
    return fmt[1], fmt[2], samples


class RenderCommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_render(self, *args):
        return subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=120)

    def test_renders_demo_and_files_with_each_switch_setting(self):
        mono = self.path("mono.wav")
        stereo = self.path("stereo.wav")
        write_pcm_wav(mono, 1, 20000)
        write_pcm_wav(stereo, 2, 20000, rate=48000)
        cases = [
            ("demo, default switches", [], 2, 44100, True),
            ("mono file", [mono], 1, 44100, True),
            ("stereo file at 48 kHz, small blocks", [stereo, "--block", "37"], 2, 48000, True),
            ("power off", [mono, "--power", "off", "--limiter", "on"], 1, 44100, False),
            ("limiter on", [mono, "--limiter", "on"], 1, 44100, True),
        ]
        for name, args, channels, rate, changes in cases:
            with self.subTest(name):
                out = self.path("out.wav")
                result = self.run_render(*args, "--output", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, r"input: peak -?[\d.]+ dBFS, RMS -?[\d.]+ dBFS")
                self.assertRegex(result.stdout, r"output: peak -?[\d.]+ dBFS, RMS -?[\d.]+ dBFS")
                got_channels, got_rate, samples = read_float_wav(out)
                self.assertEqual((got_channels, got_rate), (channels, rate))
                if args and args[0] in (mono, stereo):
                    with wave.open(args[0]) as w:
                        frames = w.getnframes()
                        source = struct.unpack("<%dh" % (frames * channels), w.readframes(frames))
                    self.assertEqual(len(samples), len(source))
                    unchanged = all(abs(s - x / 32768.0) < 1e-7 for s, x in zip(samples, source))
                    self.assertEqual(not unchanged, changes)

    def test_bad_input_is_one_error_line_and_no_output(self):
        not_wav = self.path("notes.wav")
        with open(not_wav, "w") as f:
            f.write("this is text, not audio\n")
        surround = self.path("six.wav")
        write_pcm_wav(surround, 6, 1000)
        good = self.path("good.wav")
        write_pcm_wav(good, 1, 1000)
        folder = self.path("a-folder")
        os.mkdir(folder)
        cases = [
            ("missing file", [self.path("missing.wav")], "no such file"),
            ("not a WAV file", [not_wav], "not a WAV file"),
            ("six channels", [surround], "unsupported channel count 6"),
            ("output is a folder", [good, "--output", folder], "is a folder"),
            ("output folder missing", [good, "--output", self.path("no/such/dir/out.wav")], "cannot write"),
            ("bad switch", [good, "--power", "maybe"], "--power takes on or off"),
            ("bad block size", [good, "--block", "0"], "--block takes a whole number"),
            ("block size not a number", [good, "--block", "12x"], "--block takes a whole number"),
            ("unknown option", ["--loud"], "unknown option --loud"),
            ("option without value", [good, "--output"], "--output needs a value"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                default_out = self.path("velmoria-render.wav")
                args = args if "--output" in args else [*args, "--output", default_out]
                result = subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=120, cwd=self.dir.name)
                self.assertNotEqual(result.returncode, 0)
                self.assertLess(result.returncode, 128, "crashed: " + result.stderr)
                first_line = result.stderr.splitlines()[0] if result.stderr else ""
                self.assertTrue(first_line.startswith("velmoria-render: error: "), result.stderr)
                self.assertIn(message, first_line)
                self.assertFalse(os.path.exists(default_out))


if __name__ == "__main__":
    RENDER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
