#!/usr/bin/python3
"""velmoria-render from the command line: every WAV and AIFF layout real tools
write, the full result with the response's tail, output targets that are
not plain files, memory that stays flat on a long file, progress on a terminal,
and every kind of bad input ending in one error line, exit status 1 and nothing
written."""

import ctypes
import os
import pty
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

import numpy as np
from scipy.signal import fftconvolve

from audio_files import aiff_bytes, damaged, layouts, quantised, wav_bytes

RENDER = None  # the command that runs velmoria-render (after an emulator, for a cross build), from the command line
RESPONSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "impulse_response.wav")
ERROR = "velmoria-render: error: "
NOTE = "velmoria-render: note: "
MiB = 1024 * 1024

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


# ------------------------------------------------------------------ reading the result

def parse_output(data):
    """(channels, rate, samples as frames x channels) of a 32-bit float WAV from the
    renderer, checking that every size in its header matches what is there."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    assert struct.unpack("<I", data[4:8])[0] == len(data) - 8, "RIFF size does not match the file"
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            assert pos + 8 + size == len(data), "data size does not match the file"
            assert fmt is not None and fmt[0] == 3 and fmt[5] == 32, "expected 32-bit float, got %r" % (fmt,)
            return fmt[1], fmt[2], np.frombuffer(body, "<f4").reshape(-1, fmt[1])
        pos += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def read_output(path):
    with open(path, "rb") as f:
        return parse_output(f.read())


def response():
    """The compiled-in response as the convolution uses it: trimmed at -80 dB at
    both ends, scaled to a sum of squares of 1/64."""
    with wave.open(RESPONSE) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        rate = w.getframerate()
        h = np.frombuffer(w.readframes(w.getnframes()), "<i2") / 32768.0
    above = np.flatnonzero(np.abs(h) >= 10 ** (-80 / 20))
    h = h[above[0]:above[-1] + 1]
    return rate, h * 0.125 / np.sqrt(np.sum(h * h))


def reference(x):
    """The full convolution of x (frames x channels) with the response."""
    _, h = response()
    return np.stack([fftconvolve(x[:, c], h) for c in range(x.shape[1])], axis=1)


def tail_length(rate):
    """Samples the output runs on past the input at this rate."""
    source_rate, h = response()
    return int(np.floor(len(h) * rate / source_rate + 0.5)) - 1


# Runs a command and prints its exit status and peak resident size (kB) from
# getrusage. The test itself cannot fork it: the kernel carries a process's
# peak over exec, so a child of this numpy-laden test would start out at the
# test's size. This small interpreter is the parent instead.
MEASURE = """
import os, sys
report = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
pid = os.fork()
if pid == 0:
    os.dup2(report, 1)
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def as_nobody():
    """Drops root, so that file permissions apply to the renderer."""
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


# ------------------------------------------------------------------ tests

class RendererTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.chmod(self.dir.name, 0o755)  # reachable when a test drops root

    def path(self, *names):
        return os.path.join(self.dir.name, *names)

    def run_render(self, *args, **kwargs):
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        return subprocess.run([*RENDER, *args], timeout=300, **kwargs)

    def assertRendered(self, result, note=None):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"output: peak -?[\d.]+ dBFS, RMS -?[\d.]+ dBFS")
        self.assertRegex(result.stdout, r"rendered [\d.]+ s of audio in [\d.]+ s \([\d.]+ s of audio per second\)")
        expected = [] if note is None else [line for line in result.stderr.splitlines() if line.startswith(NOTE)][:1]
        self.assertEqual(result.stderr.splitlines(), expected)
        if note is not None:
            self.assertEqual(len(expected), 1, result.stderr)
            self.assertIn(note, expected[0])


class Rendering(RendererTest):
    def test_switches_and_lengths(self):
        x = quantised(20000, 1, 16, False)
        mono = write(self.path("mono.wav"), wav_bytes(x, 44100, 16))
        stereo = write(self.path("stereo.wav"), wav_bytes(quantised(20000, 2, 16, False), 48000, 16))
        out = self.path("out.wav")
        cases = [
            # name, args, channels, rate, frames, changes the signal
            ("demo, default switches", ["-o", out], 2, 44100, 4 * 44100 + tail_length(44100), True),
            ("mono file", [mono, "-o", out], 1, 44100, 20000 + tail_length(44100), True),
            ("stereo file at 48 kHz, small blocks", [stereo, "--block", "37", "--output", out], 2, 48000,
             20000 + tail_length(48000), True),
            ("power off passes through, no tail", [mono, "--power", "off", "--limiter", "on", "-o", out], 1, 44100,
             20000, False),
            ("limiter on", [mono, "--limiter", "on", "-o", out], 1, 44100, 20000 + tail_length(44100), True),
            ("--name=value forms", [mono, "--block=64", "--power=on", "--output=" + out], 1, 44100,
             20000 + tail_length(44100), True),
        ]
        for name, args, channels, rate, frames, changes in cases:
            with self.subTest(name):
                result = self.run_render(*args)
                self.assertRendered(result)
                self.assertRegex(result.stdout, r"input: peak -?[\d.]+ dBFS, RMS -?[\d.]+ dBFS")
                got_channels, got_rate, y = read_output(out)
                self.assertEqual((got_channels, got_rate, len(y)), (channels, rate, frames))
                if args[0] == mono:
                    self.assertEqual(not np.array_equal(y[:20000], x.astype(np.float32)), changes)

    def test_output_carries_the_whole_tail(self):
        # Loud to the last input sample, so the tail matters.
        x = quantised(9000, 2, 32, True, seed=7)
        source = write(self.path("burst.wav"), wav_bytes(x, 44100, 32, is_float=True))
        expected = reference(x.astype(np.float32).astype(np.float64))
        n = len(x)

        result = self.run_render(source, "-o", self.path("full.wav"))
        self.assertRendered(result)
        _, _, y = read_output(self.path("full.wav"))
        self.assertEqual(len(y), len(expected))
        tolerance = 1e-5 * np.abs(expected).max()
        np.testing.assert_allclose(y[n:], expected[n:], rtol=0, atol=tolerance)
        np.testing.assert_allclose(y[-64:], expected[-64:], rtol=0, atol=tolerance)
        self.assertGreater(np.abs(y[n:n + 100]).max(), 100 * tolerance, "the tail starts loud")

        result = self.run_render(source, "--no-tail", "-o", self.path("cut.wav"))
        self.assertRendered(result)
        _, _, y = read_output(self.path("cut.wav"))
        self.assertEqual(len(y), n)
        np.testing.assert_allclose(y, expected[:n], rtol=0, atol=tolerance)

    def test_help_states_the_tail_and_the_block_range(self):
        result = self.run_render("--help")
        self.assertEqual(result.returncode, 0)
        for text in ("--no-tail", "tail", "1 to 65536", "0xFFFFFFFF", "/dev/stdout"):
            self.assertIn(text, result.stdout)


class InputFormats(RendererTest):
    def test_every_layout_reads_sample_exact(self):
        """With power off the output is the input as float, so any misread sample shows.
        The 12-bit AIFF, in particular, must come out as the sine it holds."""
        cases = layouts()
        for name, data, expected, note in cases:
            with self.subTest(name):
                source = write(self.path("in.wav"), data)
                result = self.run_render(source, "--power", "off", "-o", self.path("out.wav"))
                self.assertRendered(result, note)
                _, _, y = read_output(self.path("out.wav"))
                self.assertEqual(y.shape, expected.shape)
                np.testing.assert_allclose(y, expected.astype(np.float32), rtol=0, atol=2e-7)

    def test_streamed_stereo_header_renders_with_little_memory(self):
        # Believing the header, this would take an 8 GiB buffer.
        x = quantised(44100, 2, 16, False)
        source = write(self.path("streamed.wav"), wav_bytes(x, 44100, 16, data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF))
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (512 * MiB, 512 * MiB))
        result = self.run_render(source, "-o", self.path("out.wav"), preexec_fn=limit)
        self.assertRendered(result, "0xFFFFFFFF")
        self.assertEqual(len(read_output(self.path("out.wav"))[2]), len(x) + tail_length(44100))

    def test_non_finite_input_is_counted_not_shown_as_silence(self):
        x = 0.1 * np.sin(2 * np.pi * 440 * np.arange(4410) / 44100).reshape(-1, 1)
        x[100], x[200], x[300] = np.nan, np.inf, -np.inf
        source = write(self.path("nan.wav"), wav_bytes(x, 44100, 32, is_float=True))
        for power in ("off", "on"):
            with self.subTest(power=power):
                result = self.run_render(source, "--power", power, "-o", self.path("out.wav"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("input: peak and RMS not finite (3 NaN or infinite samples)", result.stdout)
                self.assertIn("velmoria-render: warning: the input holds 3 non-finite samples", result.stderr)
                self.assertNotIn("-200.00", result.stdout)
                # Whatever the processor makes of it, the report says what came out.
                y = read_output(self.path("out.wav"))[2]
                bad = int(np.sum(~np.isfinite(y)))
                if power == "off":
                    self.assertEqual(bad, 3)
                if bad:
                    self.assertIn("output: peak and RMS not finite (%d NaN or infinite samples)" % bad, result.stdout)
                    self.assertIn("the output holds %d non-finite samples" % bad, result.stderr)
                else:
                    self.assertRegex(result.stdout, r"output: peak -?[\d.]+ dBFS")


class Creations:
    """Wakes when an entry is created in a folder, through Linux's inotify."""

    IN_CREATE = 0x100

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_CREATE) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)

    def wait(self, seconds):
        return bool(select.select([self.fd], [], [], seconds)[0])

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        os.close(self.fd)


class Errors(RendererTest):
    """Each bad case: exit status 1, exactly one error line, nothing on stdout, and the
    folder the command writes to exactly as it was (no output, no temporary file, an
    earlier result untouched)."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        os.chmod(self.path("out"), 0o777)
        self.previous = write(self.path("out", "velmoria-render.wav"), b"an earlier render")

    def snapshot(self, folder):
        def content(name):
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()
        return {name: content(name) for name in sorted(os.listdir(folder))}

    def assertFails(self, args, message, preexec_fn=None, watch=None):
        watch = watch or self.path("out")
        before = self.snapshot(watch)
        result = self.run_render(*args, cwd=self.path("out"), preexec_fn=preexec_fn)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(ERROR), lines[0])
        self.assertIn(message, lines[0])
        self.assertEqual(self.snapshot(watch), before)
        return lines[0]

    def test_bad_inputs(self):
        x = quantised(1000, 2, 16, False)
        good = write(self.path("good.wav"), wav_bytes(x, 44100, 16))
        unreadable = write(self.path("locked.wav"), wav_bytes(x, 44100, 16))
        os.chmod(unreadable, 0)
        os.mkfifo(self.path("pipe.wav"))
        os.mkdir(self.path("folder.wav"))
        os.symlink("missing.wav", self.path("dangling.wav"))
        cases = [
            ("missing file", self.path("missing.wav"), "no such file: " + self.path("missing.wav")),
            ("symlink to a missing file", self.path("dangling.wav"), "no such file"),
            ("a folder", self.path("folder.wav"), "the input is a folder"),
            ("unreadable", unreadable, "cannot read: Permission denied"),
            ("a pipe", self.path("pipe.wav"), "not a regular file"),
            ("text", write(self.path("notes.wav"), b"this is text, not audio\n"), "not a WAV or AIFF file"),
            ("empty", write(self.path("empty.wav"), b""), "not a WAV or AIFF file"),
            ("truncated", write(self.path("cut.wav"), wav_bytes(x, 44100, 16)[:-1000]),
             "truncated file: the header promises 4000 bytes of audio data but the file holds 3000"),
            ("truncated, no room for the format", write(self.path("stub.wav"), wav_bytes(x, 44100, 16)[:30]),
             "truncated file"),
            ("no data chunk", write(self.path("nodata.wav"), wav_bytes(x, 44100, 16)[:36]), "no data chunk"),
            ("0 channels", write(self.path("zero.wav"), wav_bytes(x, 44100, 16, channels=0)), "unsupported channel count 0"),
            ("3 channels", write(self.path("three.wav"), wav_bytes(quantised(1000, 3, 16, False), 44100, 16)),
             "unsupported channel count 3"),
            ("6 channels, extensible", write(self.path("six.wav"), wav_bytes(quantised(100, 6, 24, False), 48000, 24,
                                                                             extensible=True)),
             "unsupported channel count 6"),
            ("ADPCM", write(self.path("adpcm.wav"), wav_bytes(x, 44100, 16, tag=2)), "unsupported WAV format (format code 2"),
            ("64-bit integer", write(self.path("int64.wav"), wav_bytes(x, 44100, 64, data=b"\0" * 16000)),
             "unsupported WAV format (format code 1, 64 bits"),
            ("16-bit float", write(self.path("half.wav"), wav_bytes(x, 44100, 16, tag=3)), "unsupported WAV format (format code 3, 16 bits"),
            ("extensible, unknown sub-format", write(self.path("odd.wav"), wav_bytes(x, 44100, 16, extensible=True, tag=0x55)),
             "unsupported WAV format"),
            ("AIFF, 3 channels", write(self.path("three.aiff"), aiff_bytes(quantised(100, 3, 16, False), 44100, 16)),
             "unsupported channel count 3"),
            ("AIFF, truncated", write(self.path("cut.aiff"), aiff_bytes(x, 44100, 16, frames=5000)),
             "truncated file: the header promises 20000 bytes of audio data but the file holds 4000"),
        ]
        for name, source, message in cases:
            with self.subTest(name):
                self.assertFails([source], message, preexec_fn=as_nobody if name == "unreadable" else None)
        # and nothing in the folder of the input either
        self.assertNotIn("velmoria-render.wav", os.listdir(self.dir.name))
        self.assertEqual(sorted(n for n in os.listdir(self.dir.name) if n.startswith(".")), [])

    def test_damaged_headers(self):
        """Shapes that mutated files take: header fields no real file has, chunks that
        repeat or run past the end, sizes that do not add up. Each once crashed, hung,
        ran out of memory or rendered a wrong result without complaint."""
        for name, data, message in damaged():
            with self.subTest(name):
                source = write(self.path("damaged"), data)
                self.assertFails([source], message)

    def test_interrupted_render_leaves_no_temporary_file(self):
        # The signal goes out the moment the temporary file is created: inotify
        # wakes this test, which shares one CPU with the renderer and so takes
        # the CPU from it right after its open(). A handler set only after the
        # file was opened missed that signal in nearly every run.
        x = quantised(30 * 44100, 2, 16, False)
        source = write(self.path("long.wav"), wav_bytes(x, 44100, 16))
        cpus = os.sched_getaffinity(0)
        self.addCleanup(os.sched_setaffinity, 0, cpus)
        os.sched_setaffinity(0, {min(cpus)})
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number.name):
                before = self.snapshot(self.path("out"))
                with Creations(self.path("out")) as created, \
                     subprocess.Popen([*RENDER, source, "--block", "8"], cwd=self.path("out"),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as p:
                    self.assertTrue(created.wait(60), "no temporary file appeared")
                    p.send_signal(signal_number)
                self.assertEqual(p.returncode, -signal_number)
                self.assertEqual(self.snapshot(self.path("out")), before)

    def test_bad_outputs(self):
        good = write(self.path("good.wav"), wav_bytes(quantised(1000, 1, 16, False), 44100, 16))
        os.mkdir(self.path("out", "folder"))
        os.mkdir(self.path("locked"), 0o555)
        os.symlink("folder", self.path("out", "link-to-folder"))
        cases = [
            ("a folder", self.path("out", "folder"), "it is a folder", None),
            ("a symlink to a folder", self.path("out", "link-to-folder"), "it is a folder", None),
            ("missing folder", self.path("out", "no", "such", "out.wav"), "No such file or directory", None),
            ("read-only folder", self.path("locked", "out.wav"), "Permission denied", as_nobody),
            ("under a file", os.path.join(self.previous, "out.wav"), "Not a directory", None),
        ]
        for name, output, message, preexec_fn in cases:
            with self.subTest(name):
                line = self.assertFails([good, "--output", output], message, preexec_fn=preexec_fn)
                self.assertIn("cannot write", line)
                self.assertEqual(os.listdir(self.path("locked")), [])

    def test_bad_arguments(self):
        good = write(self.path("good.wav"), wav_bytes(quantised(1000, 1, 16, False), 44100, 16))
        cases = [
            ("bad switch", ["--power", "maybe"], "--power takes on or off, not 'maybe'"),
            ("bad switch, = form", ["--limiter=yes"], "--limiter takes on or off, not 'yes'"),
            ("block 0", ["--block", "0"], "--block takes a whole number from 1 to 65536, not '0'"),
            ("block too large", ["--block", "65537"], "not '65537'"),
            ("block wrapping to 1 in 32 bits", ["--block", "4294967297"], "not '4294967297'"),
            ("block beyond 64 bits", ["--block", "99999999999999999999999"], "not '99999999999999999999999'"),
            ("negative block", ["--block", "-5"], "--block takes a whole number"),
            ("block not a number", ["--block", "12x"], "not '12x'"),
            ("block empty", ["--block="], "--block needs a value"),
            ("unknown option", ["--loud"], "unknown option --loud"),
            ("option without value", ["--output"], "--output needs a value"),
            ("two inputs", [good], "only one input file may be given"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                line = self.assertFails([good, *args], message)
                self.assertTrue(line.endswith("(see --help)"), line)


class Outputs(RendererTest):
    """Where the result goes: regular files are replaced in one step, links are written
    through, pipes and devices are written in place."""

    def setUp(self):
        super().setUp()
        self.x = quantised(3000, 2, 16, False)
        self.source = write(self.path("in.wav"), wav_bytes(self.x, 44100, 16))

    def render_to(self, output, **kwargs):
        return self.run_render(self.source, "--power", "off", "--output", output, **kwargs)

    def assertHoldsInput(self, path_or_bytes):
        if isinstance(path_or_bytes, bytes):
            y = parse_output(path_or_bytes)[2]
        else:
            y = read_output(path_or_bytes)[2]
        np.testing.assert_array_equal(y, self.x.astype(np.float32))

    def test_regular_files_and_links(self):
        os.mkdir(self.path("real"))
        existing = write(self.path("real", "existing.wav"), b"old")
        os.chmod(existing, 0o640)
        old_inode = os.stat(existing).st_ino
        os.symlink(os.path.join("real", "existing.wav"), self.path("link.wav"))  # relative link
        os.symlink(self.path("real", "new.wav"), self.path("dangling.wav"))
        os.symlink("dangling.wav", self.path("chain.wav"))

        result = self.render_to(self.path("link.wav"))
        self.assertRendered(result)
        self.assertTrue(os.path.islink(self.path("link.wav")))
        self.assertHoldsInput(existing)
        self.assertNotEqual(os.stat(existing).st_ino, old_inode, "replaced by a rename, not rewritten in place")
        self.assertEqual(os.stat(existing).st_mode & 0o777, 0o640)

        result = self.render_to(self.path("chain.wav"))
        self.assertRendered(result)
        self.assertTrue(os.path.islink(self.path("chain.wav")) and os.path.islink(self.path("dangling.wav")))
        self.assertHoldsInput(self.path("real", "new.wav"))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["existing.wav", "new.wav"], "no temporary file left")

    def test_same_input_and_output(self):
        result = self.run_render(self.source, "--power", "off", "-o", self.source)
        self.assertRendered(result)
        self.assertHoldsInput(self.source)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["in.wav"])

    def test_pipe(self):
        fifo = self.path("pipe.wav")
        os.mkfifo(fifo)
        received = []

        def read_all():
            with open(fifo, "rb") as f:
                received.append(f.read())
        reader = threading.Thread(target=read_all, daemon=True)
        reader.start()
        result = self.render_to(fifo)
        if reader.is_alive():  # the renderer never opened the pipe: let the reader go
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        reader.join(timeout=10)
        self.assertRendered(result)
        self.assertHoldsInput(received[0])
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo), "still a pipe")

    def stdout_link(self):
        """A link to /proc/self/fd/1, as /dev/stdout is. A renderer that renamed over its
        target would replace this link rather than the machine's /dev/stdout."""
        link = self.path("stdout")
        os.symlink("/proc/self/fd/1", link)
        self.addCleanup(lambda: self.assertTrue(os.path.islink(link), "the link to stdout was replaced"))
        return link

    def test_standard_output(self):
        # To a pipe: the WAV is all there is on stdout; the report goes to stderr.
        result = self.render_to(self.stdout_link(), capture_output=True, text=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertHoldsInput(result.stdout)
        self.assertIn(b"output: peak", result.stderr)

        # Redirected to a file: that file gets the result.
        with open(self.path("redirected.wav"), "wb") as out:
            result = self.run_render(self.source, "--power", "off", "-o", self.path("stdout"), stdout=out,
                                     stderr=subprocess.PIPE, capture_output=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertHoldsInput(self.path("redirected.wav"))

    def test_closed_pipe_is_a_write_error(self):
        x = quantised(44100 * 5, 2, 16, False)
        source = write(self.path("five.wav"), wav_bytes(x, 44100, 16))
        link = self.stdout_link()
        with subprocess.Popen([*RENDER, source, "-o", link], stdout=subprocess.PIPE, stderr=subprocess.PIPE) as p:
            p.stdout.read(100)
            p.stdout.close()
            stderr = p.stderr.read().decode()
        self.assertEqual(p.returncode, 1, stderr)
        self.assertEqual(stderr.splitlines()[-1], ERROR + "cannot write " + link + ": Broken pipe")


class Streaming(RendererTest):
    def test_long_file_memory_stays_flat(self):
        rate, seconds, channels = 44100, 600, 2
        source = self.path("long.wav")
        frames = rate * seconds
        with open(source, "wb") as f:
            f.write(wav_bytes(np.zeros((0, channels)), rate, 16, data_size=frames * channels * 2,
                              riff_size=36 + frames * channels * 2))
            rng = np.random.default_rng(1)
            for _ in range(seconds // 10):
                f.write((rng.standard_normal((rate * 10, channels)) * 3000).astype("<i2").tobytes())

        out = self.path("long-out.wav")
        result = subprocess.run([sys.executable, "-I", "-S", "-c", MEASURE, self.path("report.txt"), *RENDER, source, "-o", out],
                                capture_output=True, text=True, timeout=600)
        status, max_rss_kb = map(int, result.stdout.split())
        self.assertEqual(status, 0, result.stderr)
        with open(self.path("report.txt")) as f:
            report = f.read()

        peak_mb = max_rss_kb / 1024
        throughput = [line for line in report.splitlines() if line.startswith("rendered")][0]
        print("\n%d s of stereo audio: peak resident size %.1f MB; %s" % (seconds, peak_mb, throughput), file=sys.stderr)
        self.assertLess(peak_mb, 100)

        with open(out, "rb") as f:
            header = f.read(44)
        self.assertEqual(header[36:40], b"data")
        self.assertEqual(struct.unpack("<I", header[40:44])[0], (frames + tail_length(rate)) * channels * 4)
        self.assertEqual(os.path.getsize(out), 44 + (frames + tail_length(rate)) * channels * 4)

    def test_progress_only_on_a_terminal(self):
        long_input = write(self.path("six.wav"), wav_bytes(quantised(6 * 44100, 2, 16, False), 44100, 16))
        short_input = write(self.path("two.wav"), wav_bytes(quantised(2 * 44100, 2, 16, False), 44100, 16))
        for name, source, terminal, shown in [
            ("long input, terminal", long_input, True, True),
            ("short input, terminal", short_input, True, False),
            ("long input, pipe", long_input, False, False),
        ]:
            with self.subTest(name):
                stderr = self.stderr_of(source, terminal)
                if shown:
                    self.assertIn("\rvelmoria-render: rendering 100%", stderr)
                    self.assertTrue(stderr.endswith("100%\r\n"), repr(stderr[-40:]))
                else:
                    self.assertEqual(stderr, "")

    def stderr_of(self, source, terminal):
        args = [*RENDER, source, "-o", self.path("out.wav")]
        if not terminal:
            return subprocess.run(args, capture_output=True, text=True, timeout=120, check=True).stderr
        controller, terminal_side = pty.openpty()
        with subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=terminal_side) as p:
            os.close(terminal_side)
            received = b""
            while True:
                try:
                    data = os.read(controller, 4096)
                except OSError:  # the terminal closes with the renderer
                    break
                if not data:
                    break
                received += data
        os.close(controller)
        self.assertEqual(p.returncode, 0)
        return received.decode()


if __name__ == "__main__":
    # usage: test_render_cli.py [--emulator PROGRAM] RENDERER [unittest arguments]
    emulator = []
    if len(sys.argv) > 2 and sys.argv[1] == "--emulator":
        emulator = [sys.argv.pop(2)]
        sys.argv.pop(1)
    RENDER = emulator + [os.path.abspath(sys.argv.pop(1))]
    unittest.main()
