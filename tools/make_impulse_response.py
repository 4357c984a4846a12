#!/usr/bin/python3
"""Generates resources/impulse_response.wav, the response the plug-in convolves with.

    /usr/bin/python3 tools/make_impulse_response.py [output.wav]

The response is built in two parts:
  * a quiet tail (indices BODY_LAST+1 .. LAST_NONZERO) drawn directly as small
    integers, |x| <= 3, whose density thins out towards the last non-zero sample;
  * a body (indices 0 .. BODY_LAST) optimised as continuous values with
    L-BFGS-B against every energy and spectral figure, then rounded to
    integers with an exact sample sum.
Every random draw comes from one fixed seed, so each run writes the same bytes
(on the same platform and library versions).  Afterwards the written file is
read back and measured with impulse_response_figures, and a table of
target / tolerance / measured / pass is printed; the exit code is 1 if any
figure misses.
"""

import os

# One core only: the optimiser is serial anyway and the machine is shared.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import struct
import sys
import time
from dataclasses import dataclass

import numpy as np
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import impulse_response_figures as irf  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO, "resources", "impulse_response.wav")

SEED = 20240611
LENGTH = 18899
BODY_LAST = 5246          # last index that may exceed the quiet level
LAST_NONZERO = 16445
FS = irf.FULL_SCALE

# Pinned samples and the limits derived from them.
FIRST_LOBE = (28, 2972)
PEAK = (142, 3099)
TROUGH = (111, -2197)
TARGET_SUM = 101
# Below the first lobe no positive sample may form a strong (half-peak) local
# maximum, so positive values there stay under half the peak.
PRE_LOBE_POSITIVE_LIMIT = 1500

# Targets the optimiser aims at (the centre of each allowed range).
TARGET_ENERGY = 0.3714                       # full scale = 1.0
TARGET_1K_ABOVE_WNG_DB = 1.2
TARGET_PASSBAND_SHARE = 0.97
TARGET_CENTROID = 177.5
TARGET_BEFORE_PEAK_PCT = 55.0
TARGET_RESIDUAL_60DB_INDEX = 12217
BUILDUP_TARGETS = [(0.10, 30), (0.50, 138), (0.90, 408), (0.99, 730),
                   (0.999, 1373), (0.9999, 2244)]
BAND_TARGETS_DB = dict(zip(irf.BAND_LABELS, [
    -36, -30, -32, -33, -33, -31, -30, -27, -29, -28, -19, -1, 3, -2, 0, 4, 10,
    0, 1, 4, 11, 10, -6, -12, -15, -14, -19, -17, -19, -25, -29]))
RESONANCES = [(780.0, irf.LOW_RESONANCE_SEARCH_HZ), (2270.0, irf.HIGH_RESONANCE_SEARCH_HZ)]
RESONANCE_LEVEL_DB = 13.0
NOTCH_HZ = 1050.0
NOTCH_LEVEL_DB = -16.0


def index_tolerance(target):
    return max(3.0, 0.05 * target)


# ---------------------------------------------------------------------------
# Requirements, as printed in the table (name, target, tolerance, kind)
#   kind "=": measured == target;  "<": measured < target;  "±": |m - t| <= tol
# ---------------------------------------------------------------------------

def requirements():
    rows = [
        ("sample_count", LENGTH, 0, "="),
        ("sample_0", 0, 0, "="),
        ("onset_max_abs", 30.99, 0, "<"),
        ("first_lobe_index", FIRST_LOBE[0], 0, "="),
        ("first_lobe_value", FIRST_LOBE[1], 0, "="),
        ("max_abs_before_first_lobe", FIRST_LOBE[1], 0, "<"),
        ("peak_value", PEAK[1], 0, "="),
        ("peak_index", PEAK[0], 0, "="),
        ("peak_count", 1, 0, "="),
        ("min_value", TROUGH[1], 0, "="),
        ("min_index", TROUGH[0], 0, "="),
        ("first_index_above_quiet", 3, 0, "="),
        ("last_index_above_quiet", BODY_LAST, 0, "="),
        ("last_nonzero_index", LAST_NONZERO, 0, "="),
        ("trailing_zeros", LENGTH - 1 - LAST_NONZERO, 0, "="),
        ("sample_sum", TARGET_SUM, 0, "="),
    ]
    for (share, target), name in zip(BUILDUP_TARGETS, irf.BUILDUP_SHARES):
        rows.append((f"buildup_{name}", target, index_tolerance(target), "±"))
    rows += [
        ("energy_centroid", TARGET_CENTROID, index_tolerance(TARGET_CENTROID), "±"),
        ("residual_60db_index", TARGET_RESIDUAL_60DB_INDEX,
         index_tolerance(TARGET_RESIDUAL_60DB_INDEX), "±"),
        ("energy", TARGET_ENERGY, 0.02 * TARGET_ENERGY, "±"),
        ("energy_before_peak_pct", TARGET_BEFORE_PEAK_PCT, 3.0, "±"),
    ]
    rows += [(f"band_{label}_db", level, 1.5, "±")
             for label, level in BAND_TARGETS_DB.items() if label != irf.REFERENCE_BAND]
    rows += [
        ("passband_energy_pct", 100 * TARGET_PASSBAND_SHARE, 1.0, "±"),
        ("low_resonance_hz", RESONANCES[0][0], 0.05 * RESONANCES[0][0], "±"),
        ("low_resonance_db", RESONANCE_LEVEL_DB, 1.0, "±"),
        ("high_resonance_hz", RESONANCES[1][0], 0.05 * RESONANCES[1][0], "±"),
        ("high_resonance_db", RESONANCE_LEVEL_DB, 1.0, "±"),
        ("notch_hz", NOTCH_HZ, 0.03 * NOTCH_HZ, "±"),
        ("notch_db", NOTCH_LEVEL_DB, 2.0, "±"),
        ("band_1k_above_white_noise_db", TARGET_1K_ABOVE_WNG_DB, 0.5, "±"),
        ("white_noise_gain_db", -4.3, 0.3, "±"),
        ("dc_below_1k_db", 47.0, 2.0, "±"),
        ("passband_mean_above_1k_db", 8.0, 1.0, "±"),
    ]
    return rows


def check(measured, target, tol, kind):
    if kind == "=":
        return measured == target
    if kind == "<":
        return measured < target
    return abs(measured - target) <= tol


def print_table(figures):
    """Prints every requirement; returns True when all pass."""
    all_ok = True
    print(f"{'figure':32s} {'target':>10s} {'tolerance':>10s} {'measured':>12s} {'used':>5s}  result")
    for name, target, tol, kind in requirements():
        value = figures[name]
        ok = check(value, target, tol, kind)
        all_ok &= ok
        tol_text = {"=": "exact", "<": "below"}.get(kind, f"±{tol:.4g}")
        # Share of the tolerance used: how close to the edge the figure sits.
        used = f"{abs(value - target) / tol:4.0%}" if kind == "±" else ""
        shown = f"{value:.4f}" if isinstance(value, float) else str(value)
        print(f"{name:32s} {target:>10g} {tol_text:>10s} {shown:>12s} {used:>5s}  "
              f"{'pass' if ok else 'FAIL'}")
    print(f"(used: share of the tolerance taken up; 1 kHz band level, the reference "
          f"of the band figures: {figures['band_1k_db']:.2f} dB)")
    return all_ok


# ---------------------------------------------------------------------------
# Quiet tail
# ---------------------------------------------------------------------------

def make_tail(rng, target_energy_int):
    """Integers |x| <= 3 after BODY_LAST, decaying exponentially in energy, so
    that the -60 dB point of the whole response lands on its target.

    The shape is Gaussian noise scaled by an exponential envelope and rounded;
    rounding leaves ever fewer non-zero values as the envelope shrinks.  The
    envelope's overall gain is found by bisection on the -60 dB index (the
    residual after BODY_LAST depends on the tail alone)."""
    n = np.arange(BODY_LAST + 1, LAST_NONZERO + 1)
    noise = rng.standard_normal(n.size)
    decay = np.exp(-(n - n[0]) / 5600.0)          # amplitude; energy decays twice as fast
    limit = 1e-6 * target_energy_int

    def build(gain):
        tail = np.zeros(LENGTH, dtype=np.int64)
        tail[n] = np.clip(np.round(gain * decay * noise), -3, 3)
        tail[LAST_NONZERO] = 1 if noise[-1] >= 0 else -1
        return tail

    def crossing(tail):
        residual = np.cumsum((tail * tail)[::-1])[::-1]     # energy from n on
        # R(n) is the energy after n, i.e. residual[n + 1].
        after = np.append(residual[1:], 0)
        return int(np.flatnonzero(after < limit)[0])

    lo, hi = 0.1, 10.0
    for _ in range(60):
        gain = 0.5 * (lo + hi)
        if crossing(build(gain)) < TARGET_RESIDUAL_60DB_INDEX:
            lo = gain
        else:
            hi = gain
    return build(hi)


# ---------------------------------------------------------------------------
# Body: bounds, starting point
# ---------------------------------------------------------------------------

def body_bounds():
    """Box bounds per body sample; integer bounds survive rounding."""
    lo = np.full(BODY_LAST + 1, TROUGH[1] + 1.0)   # trough stays the unique minimum
    hi = np.full(BODY_LAST + 1, PEAK[1] - 1.0)     # peak stays the unique maximum
    lo[:12], hi[:12] = -30, 30                     # onset under 1 % of the peak
    lo[0] = hi[0] = 0
    lo[1:3], hi[1:3] = -3, 3                       # quiet before index 3 ...
    lo[3] = 4                                      # ... and audible from index 3
    hi[12:FIRST_LOBE[0] - 1] = PRE_LOBE_POSITIVE_LIMIT
    hi[FIRST_LOBE[0] - 1] = FIRST_LOBE[1] - 1      # rising into the first lobe
    hi[FIRST_LOBE[0] + 1] = FIRST_LOBE[1] - 1      # first lobe is a local maximum
    lo[BODY_LAST], hi[BODY_LAST] = 4, 30           # last sample above the quiet level
    for index, value in (FIRST_LOBE, PEAK, TROUGH):
        lo[index] = hi[index] = value
    return lo, hi


def energy_envelope(total):
    """Per-sample energy of a response whose residual follows the build-up
    targets, log-linearly interpolated between them."""
    points = [(11, 1.0), (30, 0.9), (138, 0.5), (141, 0.45), (408, 0.1),
              (730, 0.01), (1373, 1e-3), (2244, 1e-4), (BODY_LAST, 1.4e-5)]
    n = np.arange(BODY_LAST + 1)
    residual = total * np.exp(np.interp(n, [p[0] for p in points],
                                        [np.log(p[1]) for p in points]))
    per_sample = -np.diff(np.concatenate(([total], residual)))
    per_sample[:12] = 0.0
    return per_sample


def target_magnitude(n_fft):
    """Rough magnitude response through the band targets (for the start only)."""
    f = np.fft.rfftfreq(n_fft, 1.0 / irf.SAMPLE_RATE)
    centres = np.log([b.centre for b in irf.BANDS])
    levels = np.array(list(BAND_TARGETS_DB.values()), dtype=float)
    return 10.0 ** (np.interp(np.log(np.maximum(f, 1.0)), centres, levels) / 20.0)


def initial_body(rng, envelope):
    """Seeded noise with roughly the target spectrum, shaped by the envelope."""
    n_fft = 1 << 14
    noise = rng.standard_normal(n_fft)
    shaped = np.fft.irfft(np.fft.rfft(noise) * target_magnitude(n_fft), n_fft)[:BODY_LAST + 1]
    shaped /= shaped.std()
    body = shaped * np.sqrt(envelope)
    lo, hi = body_bounds()
    body[3] = body[BODY_LAST] = 5.0
    return np.clip(body, lo, hi)


# ---------------------------------------------------------------------------
# Objective
# ---------------------------------------------------------------------------

def pull(value, target, scale):
    """Quadratic pull of value towards target; (loss, d loss / d value)."""
    z = (value - target) / scale
    return np.sum(z * z), 2.0 * z / scale


def at_most(value, limit, scale):
    """Squared hinge: zero while value <= limit; (loss, d loss / d value)."""
    z = np.maximum(value - limit, 0.0) / scale
    return np.sum(z * z), 2.0 * z / scale


def at_least(value, limit, scale):
    loss, grad = at_most(-value, -limit, scale)
    return loss, -grad


@dataclass
class Window:
    """A group of spectral spans (bin ranges) whose means are measured."""
    lo: np.ndarray
    hi: np.ndarray
    freqs: np.ndarray     # centre frequency of each span (for search grids)


class Objective:
    """Loss over the body samples (with the tail fixed) and its gradient.

    Every term is scaled by a fraction of its figure's tolerance so that a
    unit of loss means roughly the same miss for every figure.  Spectral terms
    are computed from |X|^2 of an n_fft-point FFT with the figure module's span
    definitions; at n_fft = FFT_SIZE they are the figures themselves."""

    def __init__(self, tail, n_fft):
        self.tail = tail.astype(float)
        self.n_fft = n_fft
        self.index = np.arange(LENGTH, dtype=float)
        groups = {}
        band_spans = [irf.bin_span(b.lo, b.hi, n_fft) for b in irf.BANDS]
        groups["bands"] = self._fixed(band_spans)
        groups["passband"] = self._fixed([irf.bin_span(*irf.PASSBAND, n_fft)])
        for i, (_, search) in enumerate(RESONANCES):
            groups[f"resonance{i}"] = self._grid(search, irf.RESONANCE_SMOOTHING_OCTAVES)
        groups["notch"] = self._grid(irf.NOTCH_SEARCH_HZ, irf.NOTCH_SMOOTHING_OCTAVES)
        # All spans are evaluated in one pass; remember where each group sits.
        self.slices, start = {}, 0
        for name, w in groups.items():
            self.slices[name] = slice(start, start + len(w.lo))
            start += len(w.lo)
        self.groups = groups
        self.lo = np.concatenate([w.lo for w in groups.values()])
        self.hi = np.concatenate([w.hi for w in groups.values()])
        self.count = (self.hi - self.lo).astype(float)
        self.ref = irf.BAND_LABELS.index(irf.REFERENCE_BAND)      # within the bands
        self.ref_pos = self.slices["bands"].start + self.ref        # within all spans
        self.band_targets = np.array(list(BAND_TARGETS_DB.values()), dtype=float)
        self.band_mask = np.arange(len(irf.BANDS)) != self.ref

    def _fixed(self, spans):
        lo, hi = (np.array(v, dtype=np.int64) for v in zip(*spans))
        return Window(lo, hi, np.zeros(len(lo)))

    def _grid(self, search_hz, octaves):
        k0, k1 = irf.bin_span(*search_hz, self.n_fft)
        centres = np.arange(k0, k1)
        lo, hi = irf.smoothing_spans(centres, octaves, self.n_fft)
        return Window(lo, hi, centres * irf.SAMPLE_RATE / self.n_fft)

    def signal(self, body):
        x = self.tail.copy()
        x[:BODY_LAST + 1] = body
        return x

    def __call__(self, body):
        x = self.signal(body)
        loss_t, grad_t = self.temporal(x)
        loss_s, grad_s = self.spectral(x)
        return loss_t + loss_s, (grad_t + grad_s)[:BODY_LAST + 1]

    # --- energy over time ----------------------------------------------------

    def temporal(self, x):
        sq = x * x
        energy = sq.sum()
        cumulative = np.cumsum(sq)
        loss = 0.0
        grad = np.zeros(LENGTH)
        d_energy = 0.0          # d loss / d energy, applied as 2x at the end

        # Total energy (its tolerance is 2 %; aim at a quarter of that).
        e_fs = energy / FS ** 2
        l, g = pull(np.log(e_fs), np.log(TARGET_ENERGY), 0.005)
        loss += l
        d_energy += g / energy

        # Build-up: the crossing of each share must fall within a quarter of
        # the tolerance of its target index (exactly on it for the 10 % share).  In log-residual terms,
        #   before the window: ln(R/E) > ln(1-p)   (not yet reached)
        #   at its end:        ln(R/E) <= ln(1-p)  (reached)
        for share, target in BUILDUP_TARGETS:
            half = int(index_tolerance(target) / 4)
            margin = 0.002 if share <= 0.5 else 0.02
            for n, sign in ((target - half - 1, +1), (target + half, -1)):
                residual = energy - cumulative[n]
                a = np.log(residual / energy) - np.log(1.0 - share)
                l, g = at_least(sign * a, margin, margin)
                loss += l
                g *= sign
                # d a / d x = 2x [k > n] / R - 2x / E
                grad[n + 1:] += g * 2.0 * x[n + 1:] / residual
                d_energy -= g / energy

        # Energy centroid.
        weighted = np.dot(self.index, sq)
        centroid = weighted / energy
        l, g = pull(centroid, TARGET_CENTROID, index_tolerance(TARGET_CENTROID) / 4)
        loss += l
        grad += g * 2.0 * self.index * x / energy
        d_energy -= g * centroid / energy

        # Share of the energy before the peak.
        before = cumulative[PEAK[0] - 1]
        pct = 100.0 * before / energy
        l, g = pull(pct, TARGET_BEFORE_PEAK_PCT, 0.75)
        loss += l
        grad[:PEAK[0]] += g * 100.0 * 2.0 * x[:PEAK[0]] / energy
        d_energy -= g * pct / energy

        # Sample sum (made exact when rounding; keep it close beforehand).
        l, g = pull(x.sum(), TARGET_SUM, 2.0)
        loss += l
        grad += g

        grad += d_energy * 2.0 * x
        return loss, grad

    # --- spectrum ------------------------------------------------------------

    def spectral(self, x):
        n_fft = self.n_fft
        spectrum = np.fft.rfft(x / FS, n_fft)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        cumulative = np.concatenate(([0.0], np.cumsum(power)))
        means = (cumulative[self.hi] - cumulative[self.lo]) / self.count
        level = 10.0 * np.log10(means)
        d_level = np.zeros_like(level)      # d loss / d level (dB)
        d_means = np.zeros_like(means)      # d loss / d mean power (direct terms)
        loss = 0.0
        e_fs = np.dot(x, x) / FS ** 2
        d_energy_fs = 0.0

        s = self.slices
        bands = level[s["bands"]]
        ref = bands[self.ref]
        d_bands = d_level[s["bands"]]       # views: writes go into d_level

        # Band levels relative to the 1 kHz band (tolerance 1.5 dB).
        rel = bands - ref
        l, g = pull(rel[self.band_mask], self.band_targets[self.band_mask], 0.4)
        loss += l
        d_bands[self.band_mask] += g
        d_bands[self.ref] -= g.sum()

        # 1 kHz band against the white-noise gain (tolerance 0.5 dB).
        wng = 10.0 * np.log10(e_fs)
        l, g = pull(ref - wng, TARGET_1K_ABOVE_WNG_DB, 0.12)
        loss += l
        d_bands[self.ref] += g
        d_energy_fs -= g * 10.0 / (np.log(10.0) * e_fs)

        # Share of the energy in the passband (tolerance 1 point).
        i_pb = s["passband"].start
        share = 2.0 * self.count[i_pb] * means[i_pb] / (n_fft * e_fs)
        l, g = pull(share, TARGET_PASSBAND_SHARE, 0.003)
        loss += l
        d_means[i_pb] += g * share / means[i_pb]
        d_energy_fs -= g * share / e_fs

        # Resonances: the smoothed level at the target frequency sits at the
        # target, nothing in the search window rises above it by much, and
        # away from the target nothing reaches it (so the maximum stays near).
        for i, (f0, _) in enumerate(RESONANCES):
            loss += self._extremum_terms(level, d_level, s[f"resonance{i}"],
                                         self.groups[f"resonance{i}"].freqs, ref, f0,
                                         RESONANCE_LEVEL_DB, sign=+1, core=1.035)
        # Notch: the mirror image, with a tighter frequency core.
        loss += self._extremum_terms(level, d_level, s["notch"], self.groups["notch"].freqs,
                                     ref, NOTCH_HZ, NOTCH_LEVEL_DB, sign=-1, core=1.02)

        d_means += d_level * 10.0 / (np.log(10.0) * means)
        # Chain back to the bins: each span mean spreads its gradient evenly
        # over its bins (difference array, then cumulative sum).
        weights = d_means / self.count
        diff = (np.bincount(self.lo, weights, len(power) + 1)
                - np.bincount(self.hi, weights, len(power) + 1))
        d_power = np.cumsum(diff)[:len(power)]
        # d|X_k|^2/dx_n = 2 Re(X_k e^{+i w_k n}); irfft doubles all but the
        # DC and Nyquist bins, so those two get the factor 2 explicitly.
        y = d_power * spectrum
        y[0] *= 2.0
        y[-1] *= 2.0
        grad = np.fft.irfft(y, n_fft)[:LENGTH] * n_fft / FS
        grad += d_energy_fs * 2.0 * x / FS ** 2
        return loss, grad

    def _extremum_terms(self, level, d_level, where, freqs, ref, f0, target, sign, core):
        """Terms pinning a smoothed-spectrum extremum (sign +1 maximum, -1
        minimum) of level target (dB re 1 kHz band) at frequency f0."""
        grid = sign * (level[where] - ref)           # as a maximum problem
        d_grid = np.zeros_like(grid)
        i0 = int(np.argmin(np.abs(freqs - f0)))
        loss, g = pull(grid[i0], sign * target, 0.3)
        d_grid[i0] += g
        # Nothing in the window beyond the target by more than 0.4 dB.
        l, g = at_most(grid, sign * target + 0.4, 0.1)
        loss += l
        d_grid += g
        # Outside the core, stay below the level at f0.
        outside = np.abs(np.log(freqs / f0)) > np.log(core)
        gap = 0.3 if sign > 0 else 1.0
        l, g = at_most(grid[outside], grid[i0] - gap, 0.1)
        loss += l
        d_grid[outside] += g
        d_grid[i0] -= g.sum()
        d_level[where] += sign * d_grid
        d_level[self.ref_pos] -= sign * d_grid.sum()
        return loss


# ---------------------------------------------------------------------------
# Optimisation, rounding, output
# ---------------------------------------------------------------------------

def optimise(objective, body, lo, hi, scale, iterations):
    """L-BFGS-B on body/scale: scaling each sample by its expected size keeps
    the problem well conditioned across the 60 dB range of the envelope."""
    def fun(u):
        loss, grad = objective(u * scale)
        return loss, grad * scale

    result = minimize(fun, body / scale, jac=True, method="L-BFGS-B",
                      bounds=list(zip(lo / scale, hi / scale)),
                      options={"maxiter": iterations, "maxfun": 2 * iterations,
                               "ftol": 1e-15, "gtol": 1e-10, "maxcor": 20})
    body = np.clip(result.x * scale, lo, hi)
    print(f"  fft {objective.n_fft}: {result.nit} iterations, loss {result.fun:.4f}",
          flush=True)
    return body


def quantise(body, tail_sum, lo, hi):
    """Rounds the body to integers, then flips the rounding direction of the
    samples closest to .5 until the whole response sums to TARGET_SUM."""
    q = np.round(body)
    excess = int(q.sum()) + tail_sum - TARGET_SUM
    pinned = lo == hi
    if excess > 0:       # lower samples that were rounded up, nearest .5 first
        cost = np.where((q > body) & (q - 1 >= lo) & ~pinned, q - body, -np.inf)
        order = np.argsort(-cost)[:excess]
        q[order] -= 1
    elif excess < 0:     # raise samples that were rounded down
        cost = np.where((q < body) & (q + 1 <= hi) & ~pinned, body - q, -np.inf)
        order = np.argsort(-cost)[:-excess]
        q[order] += 1
    if excess and np.isinf(cost[order]).any():
        raise RuntimeError(f"cannot reach the sample sum: {excess:+d} off")
    return q.astype(np.int64)


def wave_bytes(samples):
    """The exact RIFF layout: fmt (16 bytes), a zeroed 52-byte "junk" chunk, data."""
    data = np.asarray(samples, dtype="<i2").tobytes()
    junk = bytes(52)
    riff_size = 4 + (8 + 16) + (8 + len(junk)) + (8 + len(data))
    return (struct.pack("<4sI4s", b"RIFF", riff_size, b"WAVE")
            + struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, irf.SAMPLE_RATE,
                          irf.SAMPLE_RATE * 2, 2, 16)
            + struct.pack("<4sI", b"junk", len(junk)) + junk
            + struct.pack("<4sI", b"data", len(data)) + data)


def generate():
    rng = np.random.default_rng(SEED)
    total = TARGET_ENERGY * FS ** 2
    tail = make_tail(rng, total)
    envelope = energy_envelope(total)
    lo, hi = body_bounds()
    body = initial_body(rng, envelope)
    scale = np.maximum(np.sqrt(envelope), 3.0)
    scale[:12] = 10.0
    # A fast pass on a coarse FFT finds the shape; a pass on the full-size
    # FFT then matches the figures exactly as they are measured.
    body = optimise(Objective(tail, 1 << 17), body, lo, hi, scale, 4000)
    body = optimise(Objective(tail, irf.FFT_SIZE), body, lo, hi, scale, 600)
    samples = tail.copy()
    samples[:BODY_LAST + 1] = quantise(body, int(tail.sum()), lo, hi)
    return samples


def main(argv):
    output = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    start = time.time()
    samples = generate()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "wb") as f:
        f.write(wave_bytes(samples))
    print(f"wrote {output} in {time.time() - start:.0f} s")
    figures = irf.measure(irf.read_wave(output).samples)
    return 0 if print_table(figures) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
