"""Audio files as bytes, for the renderer's tests and its fuzz seeds: every WAV
and AIFF layout that real tools write, with any header field overridable to make
the damaged and odd files that also turn up."""

import struct

import numpy as np


def quantised(frames, channels, bits, is_float, seed=1):
    """Noise at about -10 dBFS, already on the grid of the given sample format."""
    x = np.random.default_rng(seed).uniform(-0.3, 0.3, (frames, channels))
    if is_float:
        return x
    scale = 128 if bits == 8 else 2 ** (bits - 1)
    return np.round(x * scale) / scale


def encode(x, bits, is_float, big_endian=False, unsigned_bytes=True):
    """Interleaved sample bytes of x (frames x channels). 8-bit WAV is unsigned,
    8-bit AIFF signed."""
    order = ">" if big_endian else "<"
    if is_float:
        return x.astype(order + ("f4" if bits == 32 else "f8")).tobytes()
    if bits == 8:
        v = np.round(x * 128)
        return ((v + 128).astype("u1") if unsigned_bytes else v.astype("i1")).tobytes()
    v = np.round(x * 2 ** (bits - 1)).astype(np.int64)
    if bits == 24:
        b = v.astype(order + "i4").view("u1").reshape(-1, 4)
        return (b[:, 1:] if big_endian else b[:, :3]).tobytes()
    return v.astype(order + {16: "i2", 32: "i4"}[bits]).tobytes()


def chunk(tag, payload, big_endian=False):
    size = struct.pack(">I" if big_endian else "<I", len(payload))
    return tag + size + payload + b"\0" * (len(payload) & 1)


KS_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def wav_bytes(x, rate, bits, is_float=False, extensible=False, valid_bits=None, tag=None,
              channels=None, data_size=None, riff_size=None, before=b"", after=b"", data=None):
    """A WAV file of samples x."""
    channels = x.shape[1] if channels is None else channels
    data = encode(x, bits, is_float) if data is None else data
    code = tag if tag is not None else (3 if is_float else 1)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else code, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits)
    if extensible:
        fmt += struct.pack("<HHIH", 22, valid_bits or bits, 3 if channels == 2 else 4, code) + KS_TAIL
    declared = len(data) if data_size is None else data_size
    body = (b"WAVE" + chunk(b"fmt ", fmt) + before + b"data" + struct.pack("<I", declared)
            + data + b"\0" * (len(data) & 1) + after)
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def rf64_bytes(x, rate):
    data = encode(x, 16, False)
    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, x.shape[1], rate, rate * 2 * x.shape[1], 2 * x.shape[1], 16))
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 4 + 36 + len(fmt) + 8 + len(data), len(data), len(x), 0))
    return b"RF64\xff\xff\xff\xffWAVE" + ds64 + fmt + b"data\xff\xff\xff\xff" + data


def extended(rate):
    """A whole number as the 80-bit extended float AIFF stores its rate in."""
    if rate == 0:
        return b"\0" * 10
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


# AIFF-C compression types: (tag, float container bits or None, little-endian)
AIFC_TYPES = {"NONE": None, "twos": None, "sowt": None, "fl32": 32, "fl64": 64}


def aiff_bytes(x, rate, bits, channels=None, frames=None, compression=None, sound_first=False,
               between=b"", after=b"", data=None, sound_size=None, comm_size=None, comm_fields=None,
               rate_bytes=None):
    """AIFF, or AIFF-C when a compression type is given; samples big-endian except
    for 'sowt', integer samples left-justified in whole bytes (so bits=12 writes
    16-bit containers). `between` goes between the COMM and SSND chunks."""
    channels = x.shape[1] if channels is None else channels
    float_bits = AIFC_TYPES.get(compression)
    if data is None:
        if float_bits:
            data = encode(x, float_bits, True, big_endian=True)
        else:
            container = (bits + 7) // 8 * 8
            data = encode(x, container, False, big_endian=compression != "sowt", unsigned_bytes=False)
    rate_field = extended(rate) if rate_bytes is None else rate_bytes
    comm = struct.pack(">hIh", channels, len(x) if frames is None else frames, bits) + rate_field
    if comm_fields is not None:
        comm = comm_fields
    if compression is not None:
        comm += compression.encode() + b"\x04none\0"
    comm_chunk = b"COMM" + struct.pack(">I", len(comm) if comm_size is None else comm_size) + comm + b"\0" * (len(comm) & 1)
    ssnd = struct.pack(">II", 0, 0) + data
    ssnd_chunk = b"SSND" + struct.pack(">I", len(ssnd) if sound_size is None else sound_size) + ssnd + b"\0" * (len(ssnd) & 1)
    chunks = [ssnd_chunk, between, comm_chunk] if sound_first else [comm_chunk, between, ssnd_chunk]
    form = b"AIFC" + chunk(b"FVER", struct.pack(">I", 0xA2805140), big_endian=True) if compression is not None else b"AIFF"
    body = form + b"".join(chunks) + after
    return b"FORM" + struct.pack(">I", len(body)) + body


def sine(frames, channels, bits, rate=44100, frequency=440.0):
    """A sine at -6 dBFS on the grid of `bits`-bit integer samples."""
    t = np.arange(frames) / rate
    x = np.repeat((0.5 * np.sin(2 * np.pi * frequency * t)).reshape(-1, 1), channels, axis=1)
    return np.round(x * 2 ** (bits - 1)) / 2 ** (bits - 1)


def layouts(n=3000):
    """Every layout the renderer accepts: (name, file bytes, the samples it holds,
    the note the renderer prints or None), with about n frames each."""
    mono8, st16, st24, mono32 = (quantised(n + 1, c, b, False, seed=b) for c, b in ((1, 8), (2, 16), (2, 24), (1, 32)))
    f32, f64 = quantised(n, 2, 32, True, seed=3), quantised(n, 1, 64, True, seed=4)
    st20 = quantised(n, 2, 20, False, seed=5)
    st4 = quantised(n, 2, 4, False, seed=6)
    info = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"tool\0")  # odd size: padded
    name = chunk(b"NAME", b"odd", big_endian=True)                          # odd size: padded
    return [
        ("8-bit unsigned mono", wav_bytes(mono8, 22050, 8), mono8, None),
        ("16-bit stereo", wav_bytes(st16, 44100, 16), st16, None),
        ("24-bit stereo", wav_bytes(st24, 96000, 24), st24, None),
        ("32-bit integer mono", wav_bytes(mono32, 44100, 32), mono32, None),
        ("32-bit float stereo", wav_bytes(f32, 44100, 32, is_float=True), f32, None),
        ("64-bit float mono", wav_bytes(f64, 44100, 64, is_float=True), f64, None),
        ("extensible 24-bit stereo", wav_bytes(st24, 48000, 24, extensible=True), st24, None),
        ("extensible 20 bits in 24", wav_bytes(st20, 48000, 24, extensible=True, valid_bits=20), st20, None),
        ("extensible 32-bit float", wav_bytes(f32, 48000, 32, is_float=True, extensible=True), f32, None),
        ("extensible 64-bit float", wav_bytes(f64, 48000, 64, is_float=True, extensible=True), f64, None),
        ("chunks before and after the data", wav_bytes(st16, 44100, 16, before=info + chunk(b"bext", b"\0" * 602),
                                                       after=chunk(b"cue ", b"\0" * 28) + info), st16, None),
        ("RF64", rf64_bytes(st16, 44100), st16, None),
        ("streamed: data and RIFF size 0xFFFFFFFF, stereo", wav_bytes(st16, 44100, 16, data_size=0xFFFFFFFF,
                                                                      riff_size=0xFFFFFFFF), st16, "0xFFFFFFFF"),
        ("recorder stopped: sizes left at 0, mono", wav_bytes(mono32, 44100, 32, data_size=0, riff_size=0),
         mono32, "(0)"),
        ("8 kHz telephone mono", wav_bytes(mono8, 8000, 8), mono8, None),
        ("AIFF 16-bit stereo", aiff_bytes(st16, 44100, 16), st16, None),
        ("AIFF 24-bit mono", aiff_bytes(st24[:, :1], 48000, 24), st24[:, :1], None),
        ("AIFF 8-bit signed mono", aiff_bytes(mono8, 22050, 8), mono8, None),
        ("AIFF 32-bit integer mono", aiff_bytes(mono32, 44100, 32), mono32, None),
        ("AIFF 12-bit sine in 16-bit containers", aiff_bytes(sine(n, 1, 12), 44100, 12), sine(n, 1, 12), None),
        ("AIFF 4-bit stereo, sound before COMM", aiff_bytes(st4, 44100, 4, sound_first=True), st4, None),
        ("AIFF odd chunk between, padded", aiff_bytes(st16, 44100, 16, between=name, after=name), st16, None),
        ("AIFF-C NONE 24-bit stereo", aiff_bytes(st24, 96000, 24, compression="NONE"), st24, None),
        ("AIFF-C sowt 16-bit stereo", aiff_bytes(st16, 44100, 16, compression="sowt"), st16, None),
        ("AIFF-C sowt 24-bit mono", aiff_bytes(st24[:, :1], 44100, 24, compression="sowt"), st24[:, :1], None),
        ("AIFF-C fl32 stereo", aiff_bytes(f32, 48000, 32, compression="fl32"), f32, None),
        ("AIFF-C fl64 mono", aiff_bytes(f64, 44100, 64, compression="fl64"), f64, None),
    ]


def damaged(n=1000):
    """Files the renderer must refuse: (name, file bytes, what its one error line says).
    Each was once a crash, a hang, or a wrong result rendered without complaint."""
    x, mono = quantised(n, 2, 16, False), quantised(n, 1, 16, False)
    anno = chunk(b"ANNO", b"a note", big_endian=True)
    half = aiff_bytes(mono[: n // 2], 44100, 16, frames=n, after=anno)
    return [
        ("AIFF sample size 0", aiff_bytes(x, 44100, 0, data=b"\0" * 64), "unsupported AIFF sample size (0 bits"),
        ("AIFF sample size 0, sound before COMM", aiff_bytes(x, 44100, 0, data=b"\0" * 64, sound_first=True),
         "unsupported AIFF sample size (0 bits"),
        ("AIFF-C sowt sample size 0, sound first", aiff_bytes(x, 44100, 0, compression="sowt", data=b"\0" * 64,
                                                              sound_first=True), "unsupported AIFF sample size (0 bits"),
        ("AIFF sample size 33", aiff_bytes(x, 44100, 33, data=b"\0" * 64), "unsupported AIFF sample size (33 bits"),
        ("AIFF 2^31 frames of 0x8000 bits", aiff_bytes(x, 44100, -0x8000, frames=2 ** 31, data=b"\0" * 64),
         "unsupported AIFF sample size (-32768 bits"),
        ("AIFF-C COMM size 0xFFFFFFF8", aiff_bytes(x, 44100, 16, compression="NONE", comm_size=0xFFFFFFF8),
         "damaged AIFF file (the COMM chunk at byte 24 claims 4294967288 bytes"),
        ("AIFF-C FVER size 0xFFFFFFF8", aiff_bytes(x, 44100, 16, compression="NONE").replace(
            b"FVER\0\0\0\x04", b"FVER\xff\xff\xff\xf8"), "the FVER chunk at byte 12 claims 4294967288 bytes"),
        ("AIFF two COMM chunks, 3 then 2 channels", aiff_bytes(x, 44100, 16, between=chunk(b"JUNK", b"\0" * 6, True)
                                                               + b"COMM\0\0\0\x12" + struct.pack(">hIh", 2, n, 16)
                                                               + extended(44100), channels=3),
         "two COMM chunks"),
        ("AIFF two SSND chunks", aiff_bytes(x, 44100, 16, after=b"SSND\0\0\0\x08" + b"\0" * 8), "two SSND chunks"),
        ("AIFF truncated: COMM says n frames, SSND holds n/2, ANNO after", half,
         "the header promises %d bytes of audio data but the file holds %d" % (2 * n, n)),
        ("AIFF no frames", aiff_bytes(x[:0], 44100, 16), "the file holds no audio"),
        ("AIFF-C unknown compression", aiff_bytes(x, 44100, 16, compression="ima4"),
         "unsupported AIFF-C compression 'ima4'"),
        ("AIFF SSND offset beyond it", aiff_bytes(x, 44100, 16).replace(b"SSND" + struct.pack(">I", 8 + 4 * n)
                                                                       + b"\0" * 4, b"SSND" + struct.pack(">I", 8 + 4 * n)
                                                                       + struct.pack(">I", 10 ** 6)),
         "offset 1000000 lies beyond it"),
        ("AIFF rate 100 MHz", aiff_bytes(x, 100_000_000, 16), "unsupported sample rate 100000000 Hz"),
        ("AIFF rate 8 Hz", aiff_bytes(x, 8, 16), "unsupported sample rate 8 Hz"),
        ("AIFF rate infinite", aiff_bytes(x, 44100, 16, rate_bytes=b"\x7f\xff" + b"\0" * 8), "unsupported sample rate"),
        ("WAV size 0, then only a LIST chunk", wav_bytes(x[:0], 44100, 16, data_size=0,
                                                         after=chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 6) + b"tools\0")),
         "the file holds no audio"),
        ("WAV two format chunks", wav_bytes(x, 44100, 16, before=chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)),),
         "two format chunks"),
        ("WAV two data chunks", wav_bytes(x, 44100, 16, after=chunk(b"data", b"\0" * 8)), "two data chunks"),
        ("WAV rate 100 MHz", wav_bytes(x, 100_000_000, 16), "unsupported sample rate 100000000 Hz"),
        ("WAV rate 8 Hz", wav_bytes(x, 8, 16), "unsupported sample rate 8 Hz"),
        ("WAV rate 0", wav_bytes(x, 0, 16), "unsupported sample rate 0 Hz"),
        ("WAV rate 0x7FFFFFFF", wav_bytes(x, 0x7FFFFFFF, 16, data_size=0), "unsupported sample rate 2147483647 Hz"),
        ("WAV rate 0xFFFFFFFF, size 0", wav_bytes(x, 0xFFFFFFFF, 16, data_size=0, riff_size=0),
         "unsupported sample rate 4294967295 Hz"),
    ]
