#!/usr/bin/python3
"""Measures the built plug-in through velmoria-render and draws what it does to
a sound: its magnitude response at three session rates, its impulse response as
played, and the limiter's static curve.

    plot_response.py [--renderer PATH]            measure, write docs/*.csv and docs/*.png
    plot_response.py --check [--renderer PATH]    measure, compare with the committed docs/*.csv

--emulator runs a cross-built renderer (qemu-aarch64 for an arm64 build).

The pictures are drawn from the numbers in the CSV files, so a picture never
shows anything the check did not compare. Only the drawing needs matplotlib.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.io import wavfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DOCS = os.path.join(ROOT, "docs")
DEFAULT_RENDERER = os.path.join(ROOT, "build", "tools", "render", "velmoria-render_artefacts", "Release", "velmoria-render")

RATES = (44100, 48000, 96000)
REFERENCE_RATE = 44100

# Magnitude response: a point every 1/48 octave from 20 Hz, plus each rate's
# Nyquist frequency, each the power average over 1/24 octave around it. The
# response's fine ripple is a few hertz wide, far narrower than the points are
# apart above a few hundred hertz: unsmoothed, the curve would show whichever
# side of a ripple a point happens to hit.
POINTS_PER_OCTAVE = 48
SMOOTHING_OCTAVES = 1.0 / 24.0
LOWEST_HZ = 20.0
# The level shift between rates is the median difference over the passband,
# where the curves run parallel; below and above it they part irregularly.
SHIFT_BAND_HZ = (200.0, 5000.0)

IMPULSE_MS = 120.0
IMPULSE_BLOCK = 512           # the renderer's default block, shaded in the picture
ENVELOPE_MS = 1.0             # the envelope is the RMS over this long a Hann window

TONE_HZ = 1000.0
# The colour takes about 17 dB off a 1 kHz tone, so the input has to go well
# above full scale (a float bus allows that) before the limiter reaches its end.
LIMITER_LEVELS_DBFS = np.arange(-40, 41, 1)
STEP_SECONDS = 0.25           # each level is held this long; the response rings for ~119 ms
SETTLED_SECONDS = 0.08        # the output peak is read over the last part of each step
THRESHOLD_DBFS = -0.1         # the plug-in's setting; juce::dsp::Limiter clips at 0 dBFS after its make-up gain

# --check: every level within TOLERANCE_DB, amplitudes within TOLERANCE_DB of
# their peak. Levels more than FLOOR_DB below a curve's top count as that floor:
# down there only rounding differs from one FFT to another.
TOLERANCE_DB = 0.05
FLOOR_DB = 80.0


# ------------------------------------------------------------------ rendering

def render(renderer, samples, rate, workdir, limiter="off", tail=True):
    """Runs velmoria-render (a command: the program, maybe after an emulator) with power on over mono
    float samples; returns the output's first channel."""
    source = os.path.join(workdir, "in.wav")
    target = os.path.join(workdir, "out.wav")
    wavfile.write(source, rate, np.asarray(samples, dtype=np.float32))
    command = [*renderer, source, "--output", target, "--power", "on", "--limiter", limiter]
    if not tail:
        command.append("--no-tail")
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except OSError as error:
        raise SystemExit(f"plot_response: cannot run {' '.join(renderer)}: {error} (build it, or pass --renderer)")
    if result.returncode != 0:
        raise SystemExit(f"plot_response: {' '.join(command)} failed:\n{result.stderr}")
    out_rate, out = wavfile.read(target)
    if out_rate != rate or out.dtype != np.float32:
        raise SystemExit(f"plot_response: expected a {rate} Hz float file from the renderer, got {out_rate} Hz {out.dtype}")
    return (out if out.ndim == 1 else out[:, 0]).astype(np.float64)


def db(x):
    return 20.0 * np.log10(np.maximum(np.abs(x), 1e-30))


# ------------------------------------------------------------------ measuring

def frequency_grid():
    octaves = np.log2(max(RATES) / 2 / LOWEST_HZ)
    grid = LOWEST_HZ * 2.0 ** (np.arange(int(octaves * POINTS_PER_OCTAVE) + 1) / POINTS_PER_OCTAVE)
    return np.unique(np.concatenate([grid, [rate / 2 for rate in RATES]]))


def smoothed_levels(h, rate, freqs):
    """Level in dB of the whole response (no window: the render holds it from its
    first sample to its last) averaged in power over SMOOTHING_OCTAVES around each
    frequency, from an FFT with bins at most 1/8 Hz apart."""
    size = 1 << int(np.ceil(np.log2(max(len(h), 8 * rate))))
    power = np.abs(np.fft.rfft(h, size)) ** 2
    cumulative = np.concatenate([[0.0], np.cumsum(power)])
    bin_hz = rate / size
    lo = np.ceil(freqs * 2 ** (-SMOOTHING_OCTAVES / 2) / bin_hz).astype(int)
    hi = np.minimum(np.floor(freqs * 2 ** (SMOOTHING_OCTAVES / 2) / bin_hz).astype(int), len(power) - 1)
    hi = np.maximum(hi, lo)
    return 10 * np.log10((cumulative[hi + 1] - cumulative[lo]) / (hi - lo + 1))


def measure_responses(renderer, workdir):
    """Unit impulse through the plug-in at each rate: the responses and their levels in dB."""
    freqs = frequency_grid()
    responses, table = {}, {"frequency_hz": freqs}
    for rate in RATES:
        h = render(renderer, [1.0], rate, workdir)
        responses[rate] = h
        level = np.full(len(freqs), np.nan)
        played = freqs <= rate / 2
        level[played] = smoothed_levels(h, rate, freqs[played])
        table[f"gain_db_{rate}"] = level
    return responses, table


def level_shifts(table):
    """Median level difference to the reference rate over SHIFT_BAND_HZ, per rate."""
    band = (table["frequency_hz"] >= SHIFT_BAND_HZ[0]) & (table["frequency_hz"] <= SHIFT_BAND_HZ[1])
    reference = table[f"gain_db_{REFERENCE_RATE}"][band]
    return {rate: float(np.median(table[f"gain_db_{rate}"][band] - reference)) for rate in RATES}


def impulse_table(h, rate):
    """The first IMPULSE_MS of the response as played, and its envelope in dB re its peak."""
    count = int(round(IMPULSE_MS * rate / 1000.0))
    played = np.zeros(count)
    played[:min(count, len(h))] = h[:count]
    window = np.hanning(int(round(ENVELOPE_MS * rate / 1000.0)) + 2)[1:-1]
    # Of the whole response with silence after it, so the envelope fades out
    # where the response ends rather than being cut.
    padded = np.concatenate([h, np.zeros(max(count, len(h)) - len(h) + len(window))])
    envelope = np.sqrt(np.convolve(padded ** 2, window / window.sum(), mode="same"))[:count]
    return {
        "time_ms": np.arange(count) * 1000.0 / rate,
        "amplitude": played,
        "envelope_db": np.maximum(db(envelope / envelope.max()), -120.0),   # silence after the end
    }


def measure_limiter(renderer, workdir, rate=REFERENCE_RATE):
    """Output peak against input peak of a 1 kHz tone, limiter off and on.

    One render per switch setting: the tone rises in steps, each held long
    enough for the response's ring and the limiter's attack to settle, and the
    peak is read over the end of each step."""
    step = int(STEP_SECONDS * rate)
    settled = int(SETTLED_SECONDS * rate)
    t = np.arange(step * len(LIMITER_LEVELS_DBFS)) / rate
    amplitude = np.repeat(10.0 ** (LIMITER_LEVELS_DBFS / 20.0), step)
    tone = amplitude * np.sin(2 * np.pi * TONE_HZ * t)
    table = {"input_peak_dbfs": LIMITER_LEVELS_DBFS.astype(float)}
    for limiter in ("off", "on"):
        out = render(renderer, tone, rate, workdir, limiter=limiter, tail=False)
        ends = np.abs(out[:len(tone)].reshape(len(LIMITER_LEVELS_DBFS), step)[:, -settled:])
        table[f"output_peak_dbfs_limiter_{limiter}"] = db(ends.max(axis=1))
    # Where the limiter holds a tone at full scale by clipping its tops flat.
    table["clipped_percent_limiter_on"] = 100.0 * np.mean(ends >= 1.0, axis=1)
    return table


def measure(renderer):
    with tempfile.TemporaryDirectory(prefix="velmoria-plot-") as workdir:
        responses, response = measure_responses(renderer, workdir)
        impulse = impulse_table(responses[REFERENCE_RATE], REFERENCE_RATE)
        limiter = measure_limiter(renderer, workdir)
    return {"response": response, "impulse": impulse, "limiter": limiter}


# ------------------------------------------------------------------ the numbers on disk

def write_csv(path, table):
    names = list(table)
    with open(path, "w", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(names)
        for row in zip(*(table[name] for name in names)):
            writer.writerow("" if np.isnan(v) else f"{v:.7g}" for v in row)


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return {name: np.array([float(r[i]) if r[i] else np.nan for r in rows[1:]]) for i, name in enumerate(rows[0])}


def differences(name, measured, committed):
    """Lines describing where a measured table leaves the committed one."""
    if list(measured) != list(committed):
        return [f"{name}: columns {list(measured)} instead of {list(committed)}"]
    problems = []
    for column, new in measured.items():
        old = committed[column]
        if len(new) != len(old) or not np.array_equal(np.isnan(new), np.isnan(old)):
            problems.append(f"{name}.{column}: {np.count_nonzero(~np.isnan(new))} values "
                            f"instead of {np.count_nonzero(~np.isnan(old))}")
            continue
        played = ~np.isnan(old)
        new, old = new[played], old[played]
        if "_db" in column:
            floor = old.max() - FLOOR_DB
            error, limit = np.abs(np.maximum(new, floor) - np.maximum(old, floor)), TOLERANCE_DB
        elif column == "amplitude":
            error, limit = np.abs(new - old), np.abs(old).max() * (10 ** (TOLERANCE_DB / 20) - 1)
        elif column.startswith("clipped_percent"):
            error, limit = np.abs(new - old), 0.5
        else:
            error, limit = np.abs(new - old), 1e-6 * np.abs(old).max()
        if error.max() > limit:
            worst = int(np.argmax(error))
            problems.append(f"{name}.{column}: {np.count_nonzero(error > limit)} of {len(old)} values differ, "
                            f"worst at row {worst + 1}: {new[worst]:.6g} instead of {old[worst]:.6g}")
    return problems


# ------------------------------------------------------------------ drawing

INK = "#222222"
GRID = "#d9d9d9"
COLOURS = {44100: "#1f1f1f", 48000: "#d4891c", 96000: "#b3261e"}   # charcoal, amber, the panel's red


def style(plt):
    plt.rcParams.update({
        "figure.facecolor": "white", "axes.facecolor": "white", "savefig.facecolor": "white",
        "font.size": 10.5, "axes.titlesize": 13, "axes.titleweight": "bold", "axes.labelsize": 11,
        "axes.edgecolor": "#555555", "axes.labelcolor": INK, "text.color": INK,
        "xtick.color": "#444444", "ytick.color": "#444444",
        "axes.grid": True, "grid.color": GRID, "grid.linewidth": 0.7,
        "axes.spines.top": False, "axes.spines.right": False,
        "legend.frameon": True, "legend.framealpha": 0.95, "legend.edgecolor": "#cccccc",
        "lines.solid_capstyle": "round",
    })


def hz_label(f):
    return f"{f / 1000:g}k" if f >= 1000 else f"{f:g}"


def plot_response(plt, table, path):
    from matplotlib.ticker import FixedLocator, FuncFormatter, MultipleLocator, NullFormatter
    shifts = level_shifts(table)
    freqs = table["frequency_hz"]
    fig, ax = plt.subplots(figsize=(8, 4.3))
    for rate in reversed(RATES):
        level = table[f"gain_db_{rate}"]
        shift = "" if rate == REFERENCE_RATE else f"   {shifts[rate]:+.2f} dB"
        ax.semilogx(freqs, level, color=COLOURS[rate], linewidth=1.5, label=f"{rate / 1000:g} kHz{shift}")
    ax.axvspan(*SHIFT_BAND_HZ, color="#f4f4f4", zorder=0)
    ax.set_xlim(LOWEST_HZ, max(RATES) / 2)
    ax.xaxis.set_major_locator(FixedLocator([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 48000]))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda f, _: hz_label(f)))
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.yaxis.set_major_locator(MultipleLocator(10))
    ax.set_ylim(-70, 8)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("gain (dB)")
    ax.set_title("Magnitude response: power on, limiter off")
    ax.legend(loc="upper left", title="session rate, level vs 44.1 kHz\n(median over the grey band)",
              title_fontsize=9, fontsize=10, alignment="left")
    ax.text(0.995, 0.012, "1/24-octave smoothed; a unit impulse rendered by velmoria-render",
            transform=ax.transAxes, ha="right", va="bottom", fontsize=8, color="#777777")
    fig.tight_layout()
    fig.savefig(path, dpi=150)
    plt.close(fig)


def plot_impulse(plt, table, path):
    t, x, env = table["time_ms"], table["amplitude"], table["envelope_db"]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 5.4), sharex=True)
    block_ms = IMPULSE_BLOCK * 1000.0 / REFERENCE_RATE
    played = np.nonzero(x)[0]
    end_ms = t[played[-1]]
    for ax in (top, bottom):
        ax.axvspan(0, block_ms, color="#f6e7cc", zorder=0,
                   label=f"first {IMPULSE_BLOCK}-sample block ({block_ms:.1f} ms)" if ax is top else None)
        ax.axvline(end_ms, color="#777777", linewidth=0.9, linestyle="--",
                   label=f"last sample of the response ({end_ms:.1f} ms)" if ax is top else None)
    top.plot(t, x, color=COLOURS[44100], linewidth=0.7, label="output for a full-scale one-sample click")
    top.set_ylabel("amplitude (full scale = 1)")
    top.set_title("Impulse response as played: 44.1 kHz, power on")
    top.legend(loc="lower right", fontsize=9)

    # The onset, close up: sound from the very first sample, no latency.
    inset = top.inset_axes([0.42, 0.57, 0.28, 0.36])
    first = int(round(6.0 * REFERENCE_RATE / 1000.0))
    inset.plot(t[:first], x[:first], color=COLOURS[44100], linewidth=0.9)
    inset.plot(t[0], x[0], "o", color=COLOURS[96000], markersize=3.5)
    inset.set_xlim(-0.1, 6)
    inset.set_title("first 6 ms (dot: sample 0)", fontsize=8.5, pad=3, fontweight="normal")
    inset.tick_params(labelsize=7.5)
    inset.grid(True, linewidth=0.5)

    bottom.plot(t, env, color=COLOURS[96000], linewidth=1.3, label=f"envelope ({ENVELOPE_MS:g} ms RMS) re its peak")
    bottom.set_ylim(-90, 5)
    bottom.set_ylabel("envelope (dB)")
    bottom.set_xlabel("time (ms)")
    bottom.set_xlim(0, IMPULSE_MS)
    bottom.legend(loc="upper right", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=150)
    plt.close(fig)


def plot_limiter(plt, table, path):
    from matplotlib.ticker import MultipleLocator
    x = table["input_peak_dbfs"]
    off, on = table["output_peak_dbfs_limiter_off"], table["output_peak_dbfs_limiter_on"]
    clipped = table["clipped_percent_limiter_on"] > 0
    colour = float(np.median(off - x))              # the response's gain at 1 kHz
    quiet = x <= x.min() + 10
    makeup = float(np.median(on[quiet] - off[quiet]))

    fig, ax = plt.subplots(figsize=(8, 4.8))
    inset = ax.inset_axes([0.63, 0.1, 0.34, 0.36])
    for axes in (ax, inset):
        if clipped.any():
            axes.axvspan(x[clipped].min(), x.max(), color="#f8dcd9", zorder=0,
                         label="limiter on: held at full scale by clipping")
        axes.plot(x, off, color=COLOURS[44100], linewidth=1.7, label="limiter off")
        axes.plot(x, on, color=COLOURS[96000], linewidth=1.7, label="limiter on")
        axes.axhline(0.0, color="#555555", linewidth=1.0, label="full scale, 0 dBFS")
        axes.axhline(THRESHOLD_DBFS, color=COLOURS[48000], linewidth=1.2, linestyle="--",
                     label=f"limiter threshold {THRESHOLD_DBFS:g} dBFS, before make-up")
    inset.set_xlim(x.max() - 16, x.max())
    inset.set_ylim(-1.0, 0.25)
    inset.set_title("top 1 dB", fontsize=8.5, pad=3, fontweight="normal")
    inset.xaxis.set_major_locator(MultipleLocator(5))
    inset.tick_params(labelsize=7.5)
    inset.grid(True, linewidth=0.5)

    # The make-up gain, where both curves are still straight.
    at = x.min() + 8
    low, high = np.interp(at, x, off), np.interp(at, x, on)
    ax.annotate("", xy=(at, high), xytext=(at, low),
                arrowprops={"arrowstyle": "<|-|>", "color": INK, "linewidth": 0.9, "mutation_scale": 7,
                            "shrinkA": 0, "shrinkB": 0})
    ax.text(at + 1, (low + high) / 2, f"make-up gain {makeup:+.2f} dB", va="center", fontsize=9.5)

    ax.set_xlim(x.min(), x.max())
    ax.set_ylim(min(off.min(), on.min()) - 3, max(off.max(), 0) + 4)
    ax.set_xlabel("input peak, 1 kHz tone (dBFS)")
    ax.set_ylabel("output peak (dBFS)")
    ax.set_title("Limiter static curve: 44.1 kHz, power on")
    # The level the limiter itself sees, after the colour.
    top = ax.secondary_xaxis("top", functions=(lambda v: v + colour, lambda v: v - colour))
    top.set_xlabel(f"into the limiter, after the colour's {colour:+.1f} dB at 1 kHz (dBFS)", fontsize=9.5, color="#555555")
    top.tick_params(labelsize=9, colors="#555555")
    ax.legend(loc="upper left", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=150)
    plt.close(fig)


def plot(tables, docs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    style(plt)
    plot_response(plt, tables["response"], os.path.join(docs, "response.png"))
    plot_impulse(plt, tables["impulse"], os.path.join(docs, "impulse.png"))
    plot_limiter(plt, tables["limiter"], os.path.join(docs, "limiter.png"))


# ------------------------------------------------------------------ main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", default=DEFAULT_RENDERER, help="the velmoria-render executable")
    parser.add_argument("--emulator", help="runs the renderer of a cross build, e.g. qemu-aarch64")
    parser.add_argument("--docs", default=DOCS, help="where the CSV and PNG files are (default: docs/)")
    parser.add_argument("--check", action="store_true",
                        help="measure and compare with the CSV files there instead of writing anything")
    args = parser.parse_args()

    start = time.monotonic()
    tables = measure([args.emulator, args.renderer] if args.emulator else [args.renderer])
    measured = time.monotonic() - start

    if args.check:
        problems = []
        for name, table in tables.items():
            problems += differences(name, table, read_csv(os.path.join(args.docs, name + ".csv")))
        for line in problems:
            print("plot_response: " + line, file=sys.stderr)
        if problems:
            print("plot_response: the measured plug-in no longer matches docs/*.csv; "
                  "if the change is meant, run tools/plot_response.py and commit the new files", file=sys.stderr)
            return 1
        print(f"plot_response: all {sum(len(t) for t in tables.values())} columns match ({measured:.1f} s)")
        return 0

    os.makedirs(args.docs, exist_ok=True)
    for name, table in tables.items():
        write_csv(os.path.join(args.docs, name + ".csv"), table)
    # Drawn from the files just written, so the pictures show exactly the checked numbers.
    plot({name: read_csv(os.path.join(args.docs, name + ".csv")) for name in tables}, args.docs)
    shifts = level_shifts(tables["response"])
    print(f"plot_response: measured in {measured:.1f} s, drew in {time.monotonic() - start - measured:.1f} s; "
          + ", ".join(f"{rate} Hz {shift:+.2f} dB" for rate, shift in shifts.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
