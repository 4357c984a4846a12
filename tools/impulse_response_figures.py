#!/usr/bin/python3
"""Reading and measuring the plug-in's impulse response.

The generator (make_impulse_response.py) and the test
(tests/test_impulse_response.py) both measure the response through this
module, so a figure means the same thing wherever it is printed or checked.

Conventions used by every figure:
  * samples are the file's signed 16-bit integers, indices count from 0;
  * "energy" is the sum of squared samples; E(n) is the cumulative energy of
    samples 0..n inclusive and R(n) = E_total - E(n) the energy after n;
  * spectra are |H|^2 of the samples scaled by 1/32768, taken with a real FFT
    of FFT_SIZE points (zero padded), bin k at k * 44100 / FFT_SIZE Hz;
  * a frequency span [lo, hi) holds the bins with lo <= f < hi; a span that
    reaches the Nyquist frequency also holds the Nyquist bin;
  * a level is 10*log10 of the mean |H|^2 over the bins of its span.
"""

import struct
from dataclasses import dataclass, field

import numpy as np

SAMPLE_RATE = 44100
FULL_SCALE = 32768.0
FFT_SIZE = 1 << 20

ONSET_LAST_INDEX = 11          # end of the quiet onset (inclusive)
QUIET_LEVEL = 3                # |x| <= 3 counts as quiet (before the body, in the tail)
FIRST_LOBE_FRACTION = 0.5      # the first lobe is the first local maximum above this * peak

# Search windows for the spectral features; each is wider than the feature's
# allowed frequency range so that a neighbouring extremum would be found.
LOW_RESONANCE_SEARCH_HZ = (500.0, 1500.0)
HIGH_RESONANCE_SEARCH_HZ = (1500.0, 4000.0)
NOTCH_SEARCH_HZ = (1050.0 * 2.0 ** -0.25, 1050.0 * 2.0 ** 0.25)
RESONANCE_SMOOTHING_OCTAVES = 1.0 / 6.0
NOTCH_SMOOTHING_OCTAVES = 1.0 / 24.0


# ---------------------------------------------------------------------------
# WAV file
# ---------------------------------------------------------------------------

@dataclass
class Wave:
    """The parts of a RIFF WAVE file that the plug-in relies on."""
    format_tag: int
    channels: int
    sample_rate: int
    byte_rate: int
    block_align: int
    bits_per_sample: int
    samples: np.ndarray                          # int64, one channel
    chunks: list = field(default_factory=list)   # (id, header offset, size)


def parse_wave(data: bytes) -> Wave:
    """Parses a 16-bit mono PCM RIFF WAVE image, stepping over every chunk
    other than "fmt " and "data" by its size (plus its pad byte if odd)."""
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    fmt = None
    samples = None
    chunks = []
    pos = 12
    while pos + 8 <= len(data):
        chunk_id, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if len(body) != size:
            raise ValueError(f"chunk {chunk_id!r} at {pos} is truncated")
        chunks.append((chunk_id.decode("latin-1"), pos, size))
        if chunk_id == b"fmt ":
            if size < 16:
                raise ValueError("format chunk too short")
            fmt = struct.unpack_from("<HHIIHH", body, 0)
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("missing format or data chunk")
    format_tag, channels, rate, byte_rate, align, bits = fmt
    if format_tag != 1 or channels != 1 or bits != 16:
        raise ValueError("expected 16-bit mono integer PCM")
    if len(samples) % 2:
        raise ValueError("odd number of bytes in 16-bit data")
    return Wave(format_tag, channels, rate, byte_rate, align, bits,
                np.frombuffer(samples, dtype="<i2").astype(np.int64), chunks)


def read_wave(path) -> Wave:
    with open(path, "rb") as f:
        return parse_wave(f.read())


# ---------------------------------------------------------------------------
# Spectral helpers (shared with the generator's optimiser)
# ---------------------------------------------------------------------------

@dataclass(frozen=True)
class Band:
    label: str
    centre: float
    lo: float
    hi: float


def _band_label(centre_nominal: float) -> str:
    if centre_nominal >= 1000:
        return f"{centre_nominal / 1000:g}k"
    return f"{centre_nominal:g}"


_NOMINAL_CENTRES = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315,
                    400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000,
                    5000, 6300, 8000, 10000, 12500, 16000, 20000]


def third_octave_bands() -> list:
    """The 31 bands 20 Hz ... 20 kHz: centre 1000*10^(n/10) Hz, n = -17..13,
    edges centre*10^(+-1/20); the 20 kHz band ends at the Nyquist frequency."""
    bands = []
    for n, nominal in zip(range(-17, 14), _NOMINAL_CENTRES):
        centre = 1000.0 * 10.0 ** (n / 10.0)
        hi = SAMPLE_RATE / 2.0 if n == 13 else centre * 10.0 ** 0.05
        bands.append(Band(_band_label(nominal), centre, centre * 10.0 ** -0.05, hi))
    return bands


BANDS = third_octave_bands()
BAND_LABELS = [b.label for b in BANDS]
REFERENCE_BAND = "1k"
PASSBAND = (BANDS[BAND_LABELS.index("250")].lo, BANDS[BAND_LABELS.index("2.5k")].hi)


def bin_index(freq, n_fft: int = FFT_SIZE):
    """First bin whose frequency is >= freq (array-friendly); frequencies at or
    above Nyquist map one past the Nyquist bin so that it is included."""
    freq = np.asarray(freq, dtype=float)
    k = np.ceil(freq * n_fft / SAMPLE_RATE - 1e-9).astype(np.int64)
    return np.where(freq >= SAMPLE_RATE / 2.0, n_fft // 2 + 1, k)


def bin_span(lo: float, hi: float, n_fft: int = FFT_SIZE):
    """Half-open bin range [k_lo, k_hi) of the frequency span [lo, hi)."""
    return int(bin_index(lo, n_fft)), int(bin_index(hi, n_fft))


def smoothing_spans(centre_bins: np.ndarray, octaves: float, n_fft: int = FFT_SIZE):
    """Bin ranges of the spans [f*2^(-octaves/2), f*2^(octaves/2)) around the
    frequencies of centre_bins; their means form the smoothed spectrum."""
    f = centre_bins * (SAMPLE_RATE / n_fft)
    half = 2.0 ** (octaves / 2.0)
    return bin_index(f / half, n_fft), bin_index(f * half, n_fft)


def span_means(power: np.ndarray, k_lo, k_hi) -> np.ndarray:
    """Mean of power over each half-open bin range (vectorised via cumsum)."""
    cumulative = np.concatenate(([0.0], np.cumsum(power)))
    k_lo = np.asarray(k_lo)
    k_hi = np.asarray(k_hi)
    return (cumulative[k_hi] - cumulative[k_lo]) / (k_hi - k_lo)


def power_spectrum(samples, n_fft: int = FFT_SIZE) -> np.ndarray:
    """|H|^2 at the n_fft/2+1 real-FFT bins of samples/32768."""
    spectrum = np.fft.rfft(np.asarray(samples, dtype=float) / FULL_SCALE, n_fft)
    return spectrum.real ** 2 + spectrum.imag ** 2


def db(power):
    return 10.0 * np.log10(power)


# ---------------------------------------------------------------------------
# Figures
# ---------------------------------------------------------------------------

class _Response:
    """Samples plus the quantities that several figures share."""

    def __init__(self, samples):
        self.x = np.asarray(samples, dtype=np.int64)
        self.sq = self.x * self.x
        self.cumulative = np.cumsum(self.sq)           # E(n)
        self.energy = int(self.cumulative[-1])
        self.residual = self.energy - self.cumulative   # R(n)
        self.power = power_spectrum(self.x)
        k_lo, k_hi = zip(*(bin_span(b.lo, b.hi) for b in BANDS))
        self.band_db = dict(zip(BAND_LABELS, db(span_means(self.power, k_lo, k_hi))))
        self.reference_db = self.band_db[REFERENCE_BAND]

    def first_index(self, mask) -> int:
        hits = np.flatnonzero(mask)
        return int(hits[0]) if hits.size else -1

    def last_index(self, mask) -> int:
        hits = np.flatnonzero(mask)
        return int(hits[-1]) if hits.size else -1

    def buildup(self, share: float) -> int:
        return self.first_index(self.cumulative >= share * self.energy)

    def smoothed_extremum(self, search_hz, octaves, pick):
        """(frequency, level re the 1 kHz band) of the extremum of the smoothed
        spectrum, evaluated at every bin frequency inside search_hz."""
        k0, k1 = bin_span(*search_hz)
        centres = np.arange(k0, k1)
        levels = db(span_means(self.power, *smoothing_spans(centres, octaves)))
        i = int(pick(levels))
        return centres[i] * SAMPLE_RATE / FFT_SIZE, float(levels[i] - self.reference_db)


FIGURES = []


def figure(fn):
    """Registers a figure; its docstring is the figure's definition."""
    FIGURES.append(fn)
    return fn


# --- exact figures ---------------------------------------------------------

@figure
def sample_count(r):
    """Number of samples in the file."""
    return len(r.x)


@figure
def sample_0(r):
    """Value of sample 0."""
    return int(r.x[0])


@figure
def onset_max_abs(r):
    """Largest |x| over indices 0..11."""
    return int(np.abs(r.x[:ONSET_LAST_INDEX + 1]).max())


def _first_lobe_index(r):
    peak = r.x.max()
    x = r.x
    n = np.arange(1, len(x) - 1)
    lobes = n[(x[n] >= FIRST_LOBE_FRACTION * peak) & (x[n] >= x[n - 1]) & (x[n] > x[n + 1])]
    return int(lobes[0])


@figure
def first_lobe_index(r):
    """Index of the first local maximum (x[n-1] <= x[n] > x[n+1]) that reaches half the peak."""
    return _first_lobe_index(r)


@figure
def first_lobe_value(r):
    """Value of the sample at first_lobe_index."""
    return int(r.x[_first_lobe_index(r)])


@figure
def max_abs_before_first_lobe(r):
    """Largest |x| of the samples before first_lobe_index."""
    return int(np.abs(r.x[:_first_lobe_index(r)]).max())


@figure
def peak_value(r):
    """Largest sample value."""
    return int(r.x.max())


@figure
def peak_index(r):
    """Index of the first sample equal to peak_value."""
    return int(np.argmax(r.x))


@figure
def peak_count(r):
    """Number of samples equal to peak_value (1 for a unique maximum)."""
    return int(np.count_nonzero(r.x == r.x.max()))


@figure
def min_value(r):
    """Smallest (most negative) sample value."""
    return int(r.x.min())


@figure
def min_index(r):
    """Index of the first sample equal to min_value."""
    return int(np.argmin(r.x))


@figure
def first_index_above_quiet(r):
    """First index with |x| > 3."""
    return r.first_index(np.abs(r.x) > QUIET_LEVEL)


@figure
def last_index_above_quiet(r):
    """Last index with |x| > 3."""
    return r.last_index(np.abs(r.x) > QUIET_LEVEL)


@figure
def last_nonzero_index(r):
    """Index of the last non-zero sample."""
    return r.last_index(r.x != 0)


@figure
def trailing_zeros(r):
    """Number of zero samples after the last non-zero one."""
    return len(r.x) - 1 - r.last_index(r.x != 0)


@figure
def sample_sum(r):
    """Sum of all samples."""
    return int(r.x.sum())


# --- energy over time ------------------------------------------------------

BUILDUP_SHARES = {"10": 0.10, "50": 0.50, "90": 0.90, "99": 0.99, "99.9": 0.999, "99.99": 0.9999}


@figure
def buildup(r):
    """buildup_P: first index n with E(n) >= P % of the total energy."""
    return {f"buildup_{name}": r.buildup(share) for name, share in BUILDUP_SHARES.items()}


@figure
def energy_centroid(r):
    """sum(n * x[n]^2) / sum(x[n]^2)."""
    return float(np.dot(np.arange(len(r.x)), r.sq) / r.energy)


@figure
def residual_60db_index(r):
    """First index n with R(n) (energy after n) < 1e-6 of the total energy."""
    return r.first_index(r.residual < 1e-6 * r.energy)


@figure
def energy(r):
    """Sum of squared samples with full scale 32768 as 1.0."""
    return r.energy / FULL_SCALE ** 2


@figure
def energy_before_peak_pct(r):
    """Percentage of the energy in the samples before peak_index."""
    return 100.0 * float(r.cumulative[int(np.argmax(r.x)) - 1]) / r.energy


# --- spectrum ---------------------------------------------------------------

@figure
def band_db(r):
    """band_<label>_db: level of each third-octave band minus the 1 kHz band level."""
    return {f"band_{label}_db": float(level - r.reference_db)
            for label, level in r.band_db.items() if label != REFERENCE_BAND}


@figure
def band_1k_db(r):
    """Absolute level of the 1 kHz band (dB re unity gain)."""
    return float(r.reference_db)


@figure
def white_noise_gain_db(r):
    """10*log10 of the energy with full scale as 1.0 (the power gain for white noise)."""
    return float(db(r.energy / FULL_SCALE ** 2))


@figure
def band_1k_above_white_noise_db(r):
    """1 kHz band level minus white_noise_gain_db."""
    return float(r.reference_db - db(r.energy / FULL_SCALE ** 2))


@figure
def dc_below_1k_db(r):
    """1 kHz band level minus the gain at 0 Hz, 20*log10(|sum| / 32768)."""
    return float(r.reference_db - 20.0 * np.log10(abs(r.x.sum()) / FULL_SCALE))


@figure
def passband_energy_pct(r):
    """Percentage of the energy in the bins from the 250 Hz band's lower edge to
    the 2.5 kHz band's upper edge (one-sided spectrum, Parseval: 2/N sum |H|^2)."""
    k0, k1 = bin_span(*PASSBAND)
    in_band = 2.0 * r.power[k0:k1].sum() / FFT_SIZE
    return 100.0 * in_band / (r.energy / FULL_SCALE ** 2)


@figure
def passband_mean_above_1k_db(r):
    """Mean |H|^2 over the passband span, in dB above the 1 kHz band level."""
    k0, k1 = bin_span(*PASSBAND)
    return float(db(r.power[k0:k1].mean()) - r.reference_db)


@figure
def low_resonance(r):
    """Frequency and level (re 1 kHz band) of the maximum of the sixth-octave
    smoothed spectrum searched over 500..1500 Hz."""
    f, level = r.smoothed_extremum(LOW_RESONANCE_SEARCH_HZ, RESONANCE_SMOOTHING_OCTAVES, np.argmax)
    return {"low_resonance_hz": f, "low_resonance_db": level}


@figure
def high_resonance(r):
    """Frequency and level (re 1 kHz band) of the maximum of the sixth-octave
    smoothed spectrum searched over 1500..4000 Hz."""
    f, level = r.smoothed_extremum(HIGH_RESONANCE_SEARCH_HZ, RESONANCE_SMOOTHING_OCTAVES, np.argmax)
    return {"high_resonance_hz": f, "high_resonance_db": level}


@figure
def notch(r):
    """Frequency and level (re 1 kHz band) of the minimum of the 24th-octave
    smoothed spectrum searched over 1050*2^(-1/4) .. 1050*2^(1/4) Hz."""
    f, level = r.smoothed_extremum(NOTCH_SEARCH_HZ, NOTCH_SMOOTHING_OCTAVES, np.argmin)
    return {"notch_hz": f, "notch_db": level}


def measure(samples) -> dict:
    """Every figure of the response, keyed by name, in a stable order."""
    r = _Response(samples)
    figures = {}
    for fn in FIGURES:
        value = fn(r)
        if isinstance(value, dict):
            figures.update(value)
        else:
            figures[fn.__name__] = value
    return figures


def describe() -> dict:
    """Definition (docstring) of each registered figure function."""
    return {fn.__name__: " ".join(fn.__doc__.split()) for fn in FIGURES}
