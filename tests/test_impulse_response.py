#!/usr/bin/python3
"""Checks the impulse response compiled into the plug-in.

    /usr/bin/python3 tests/test_impulse_response.py [path/to/impulse_response.wav]

Without an argument the repository's resources/impulse_response.wav is checked.
Every figure is measured with tools/impulse_response_figures.py, the module the
generator uses, so a figure has one definition; the expected values live here.
"""

import os
import struct
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tools"))
import impulse_response_figures as irf  # noqa: E402

WAV_PATH = os.path.join(HERE, os.pardir, "resources", "impulse_response.wav")

FILE_SIZE = 37902
SAMPLE_COUNT = 18899

# (offset, struct format, expected value, field)
HEADER_FIELDS = [
    (0, "4s", b"RIFF", "RIFF identifier"),
    (4, "<I", 37894, "RIFF size"),
    (8, "4s", b"WAVE", "form type"),
    (12, "4s", b"fmt ", "format chunk identifier"),
    (16, "<I", 16, "format chunk size"),
    (20, "<H", 1, "format tag (integer PCM)"),
    (22, "<H", 1, "channels"),
    (24, "<I", 44100, "sample rate"),
    (28, "<I", 88200, "bytes per second"),
    (32, "<H", 2, "block alignment"),
    (34, "<H", 16, "bits per sample"),
    (36, "4s", b"junk", "junk chunk identifier"),
    (40, "<I", 52, "junk chunk size"),
    (96, "4s", b"data", "data chunk identifier"),
    (100, "<I", 37798, "data chunk size"),
]
JUNK_DATA = (44, 96)
SAMPLES_OFFSET = 104

# Figures that must match exactly: (name, expected).
EXACT_FIGURES = [
    ("sample_count", SAMPLE_COUNT),
    ("sample_0", 0),
    ("first_lobe_index", 28),
    ("first_lobe_value", 2972),
    ("peak_value", 3099),
    ("peak_index", 142),
    ("peak_count", 1),
    ("min_value", -2197),
    ("min_index", 111),
    ("first_index_above_quiet", 3),
    ("last_index_above_quiet", 5246),
    ("last_nonzero_index", 16445),
    ("trailing_zeros", 2453),
    ("sample_sum", 101),
]

# Figures that must stay strictly below a limit: (name, limit).
BOUNDED_FIGURES = [
    ("onset_max_abs", 0.01 * 3099),                 # under 1 % of the peak
    ("max_abs_before_first_lobe", 2972),            # first lobe tops all before it
]

# Sample indices, within 5 % of the index but at least 3 samples: (name, expected).
INDEX_FIGURES = [
    ("buildup_10", 30),
    ("buildup_50", 138),
    ("buildup_90", 408),
    ("buildup_99", 730),
    ("buildup_99.9", 1373),
    ("buildup_99.99", 2244),
    ("energy_centroid", 177.5),
    ("residual_60db_index", 12217),
]

# Levels and shares: (name, expected, tolerance).
LEVEL_FIGURES = [
    ("energy", 0.3714, 0.02 * 0.3714),
    ("energy_before_peak_pct", 55.0, 3.0),
    ("passband_energy_pct", 97.0, 1.0),
    ("low_resonance_hz", 780.0, 0.05 * 780.0),
    ("low_resonance_db", 13.0, 1.0),
    ("high_resonance_hz", 2270.0, 0.05 * 2270.0),
    ("high_resonance_db", 13.0, 1.0),
    ("notch_hz", 1050.0, 0.03 * 1050.0),
    ("notch_db", -16.0, 2.0),
    ("band_1k_above_white_noise_db", 1.2, 0.5),
    ("white_noise_gain_db", -4.3, 0.3),
    ("dc_below_1k_db", 47.0, 2.0),
    # Follows from the band levels; checked loosely so that it cannot drift.
    ("passband_mean_above_1k_db", 8.0, 1.0),
]

# Third-octave band levels in dB re the 1 kHz band, each within 1.5 dB.
BAND_TOLERANCE_DB = 1.5
BAND_LEVELS = [
    ("20", -36), ("25", -30), ("31.5", -32), ("40", -33), ("50", -33),
    ("63", -31), ("80", -30), ("100", -27), ("125", -29), ("160", -28),
    ("200", -19), ("250", -1), ("315", 3), ("400", -2), ("500", 0),
    ("630", 4), ("800", 10), ("1.25k", 1), ("1.6k", 4), ("2k", 11),
    ("2.5k", 10), ("3.15k", -6), ("4k", -12), ("5k", -15), ("6.3k", -14),
    ("8k", -19), ("10k", -17), ("12.5k", -19), ("16k", -25), ("20k", -29),
]


def index_tolerance(index):
    return max(3.0, 0.05 * index)


class FileLayoutTest(unittest.TestCase):
    """Byte layout of the file, read at fixed offsets."""

    @classmethod
    def setUpClass(cls):
        with open(WAV_PATH, "rb") as f:
            cls.data = f.read()

    def test_file_size(self):
        self.assertEqual(len(self.data), FILE_SIZE)

    def test_header_fields(self):
        for offset, fmt, expected, field in HEADER_FIELDS:
            with self.subTest(field=field, offset=offset):
                (value,) = struct.unpack_from(fmt, self.data, offset)
                self.assertEqual(value, expected)

    def test_junk_chunk_is_zero(self):
        self.assertEqual(self.data[slice(*JUNK_DATA)], bytes(JUNK_DATA[1] - JUNK_DATA[0]))

    def test_reader_finds_samples_after_junk(self):
        wave = irf.parse_wave(self.data)
        self.assertEqual([c[0] for c in wave.chunks], ["fmt ", "junk", "data"])
        raw = np.frombuffer(self.data[SAMPLES_OFFSET:], dtype="<i2")
        np.testing.assert_array_equal(wave.samples, raw)
        self.assertEqual(len(wave.samples), SAMPLE_COUNT)


class FiguresTest(unittest.TestCase):
    """Every figure of the response, measured from the file."""

    @classmethod
    def setUpClass(cls):
        cls.figures = irf.measure(irf.read_wave(WAV_PATH).samples)

    def test_exact_figures(self):
        for name, expected in EXACT_FIGURES:
            with self.subTest(figure=name):
                self.assertEqual(self.figures[name], expected)

    def test_bounded_figures(self):
        for name, limit in BOUNDED_FIGURES:
            with self.subTest(figure=name):
                self.assertLess(self.figures[name], limit)

    def test_index_figures(self):
        for name, expected in INDEX_FIGURES:
            with self.subTest(figure=name):
                self.assertLessEqual(abs(self.figures[name] - expected),
                                     index_tolerance(expected),
                                     f"{name} = {self.figures[name]}")

    def test_level_figures(self):
        for name, expected, tolerance in LEVEL_FIGURES:
            with self.subTest(figure=name):
                self.assertAlmostEqual(self.figures[name], expected, delta=tolerance)

    def test_band_levels(self):
        for label, expected in BAND_LEVELS:
            with self.subTest(band=label):
                self.assertAlmostEqual(self.figures[f"band_{label}_db"], expected,
                                       delta=BAND_TOLERANCE_DB)

    def test_every_measured_figure_is_checked(self):
        checked = ({n for n, _ in EXACT_FIGURES} | {n for n, _ in BOUNDED_FIGURES}
                   | {n for n, _ in INDEX_FIGURES} | {n for n, _, _ in LEVEL_FIGURES}
                   | {f"band_{label}_db" for label, _ in BAND_LEVELS}
                   | {"band_1k_db"})          # absolute level: the reference of the others
        self.assertEqual(set(self.figures) - checked, set())


def wave_image(chunks):
    """RIFF WAVE image from (id, payload) chunks, with pad bytes after odd sizes."""
    body = b"WAVE"
    for chunk_id, payload in chunks:
        body += struct.pack("<4sI", chunk_id, len(payload)) + payload
        body += b"\0" * (len(payload) & 1)
    return struct.pack("<4sI", b"RIFF", len(body)) + body


FMT_PCM16_MONO = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
SAMPLES = np.array([0, 5, -7, 32767, -32768], dtype="<i2")


class ReaderTest(unittest.TestCase):
    """The measurement module's reader, on small hand-built files."""

    def test_chunks_are_stepped_over(self):
        data = (b"data", SAMPLES.tobytes())
        cases = [
            ("plain", [(b"fmt ", FMT_PCM16_MONO), data]),
            ("junk before data", [(b"fmt ", FMT_PCM16_MONO), (b"junk", bytes(52)), data]),
            ("odd chunk with pad byte", [(b"fmt ", FMT_PCM16_MONO), (b"LIST", b"abc"), data]),
            ("chunk after data", [(b"fmt ", FMT_PCM16_MONO), data, (b"junk", bytes(8))]),
        ]
        for name, chunks in cases:
            with self.subTest(case=name):
                wave = irf.parse_wave(wave_image(chunks))
                np.testing.assert_array_equal(wave.samples, SAMPLES)

    def test_unusable_files_are_rejected(self):
        stereo = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
        cases = [
            ("no data chunk", wave_image([(b"fmt ", FMT_PCM16_MONO)])),
            ("stereo", wave_image([(b"fmt ", stereo), (b"data", SAMPLES.tobytes())])),
            ("truncated data", wave_image([(b"fmt ", FMT_PCM16_MONO),
                                           (b"data", SAMPLES.tobytes())])[:-3]),
            ("not RIFF", b"RIFX" + wave_image([(b"fmt ", FMT_PCM16_MONO)])[4:]),
        ]
        for name, data in cases:
            with self.subTest(case=name), self.assertRaises(ValueError):
                irf.parse_wave(data)


class MeasurementTest(unittest.TestCase):
    """Figures of signals whose values follow from their definitions."""

    def test_impulse(self):
        # A half-scale impulse at index 5: flat spectrum at -6.02 dB, all its
        # energy at one index.
        x = np.zeros(2000, dtype=np.int64)
        x[5] = 16384
        figures = irf.measure(x)
        expected = [
            ("energy", 0.25),
            ("white_noise_gain_db", 10 * np.log10(0.25)),
            ("band_1k_db", 10 * np.log10(0.25)),
            ("band_1k_above_white_noise_db", 0.0),
            ("band_20_db", 0.0),
            ("band_20k_db", 0.0),
            ("passband_mean_above_1k_db", 0.0),
            ("passband_energy_pct", 100 * 2 * (irf.PASSBAND[1] - irf.PASSBAND[0])
             / irf.SAMPLE_RATE),
            ("dc_below_1k_db", 0.0),
            ("energy_centroid", 5.0),
            ("buildup_10", 5),
            ("buildup_99.99", 5),
            ("residual_60db_index", 5),
            ("last_nonzero_index", 5),
            ("trailing_zeros", 1994),
        ]
        for name, value in expected:
            with self.subTest(figure=name):
                self.assertAlmostEqual(figures[name], value, delta=0.02)

    def test_energy_over_time(self):
        # Three samples with energies e at indices 10, 20, 30.  The first stays
        # under half the peak, so the first lobe is the peak at 20.
        x = np.zeros(100, dtype=np.int64)
        x[[10, 20, 30]] = [999, 2000, -2000]
        e = np.array([999.0, 2000.0, 2000.0]) ** 2
        total = e.sum()
        figures = irf.measure(x)
        expected = [
            ("buildup_10", 10),        # e[0] is just over 10 % of the total
            ("buildup_50", 20),
            ("buildup_90", 30),
            ("energy_centroid", np.dot([10, 20, 30], e) / total),
            ("energy_before_peak_pct", 100 * e[0] / total),
            ("peak_index", 20), ("min_index", 30), ("sample_sum", 999),
            ("first_lobe_index", 20), ("max_abs_before_first_lobe", 999),
        ]
        for name, value in expected:
            with self.subTest(figure=name):
                self.assertAlmostEqual(figures[name], value, places=9)

if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        WAV_PATH = sys.argv.pop(1)
    unittest.main()
