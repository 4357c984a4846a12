#pragma once

#include "Fft.h"

#include <cstddef>

namespace velmoria
{
// What an engine computes in, for UniformConvolver, DeferredTail and
// PartitionedResponse; time-domain buffers hold `lanes` interleaved channels.
// Products and sums are formed in one pass over split real and imaginary
// parts, which compilers vectorise; on processors with AVX2 and FMA, in their
// instructions.
//
// RealSpectra: one real channel, in half-spectra of fftSize floats: the real
// parts of bins 0 to fftSize / 2 - 1, then their imaginary parts, except that
// bin 0's imaginary part, always zero for a real signal, is replaced by the
// real part of bin fftSize / 2 (Nyquist).
//
// PairedSpectra: two real channels convolved with one real response are the
// real and imaginary parts of one complex signal, convolved with it: one
// complex transform does both channels' work, and no pass untangles them (a
// real transform is a complex one of half the size and such a pass). Their
// spectra are full spectra of 2 * fftSize floats: the real parts of bins 0 to
// fftSize - 1, then their imaginary parts.
//
// For both: forward() transforms fftSize samples (in a buffer of
// Fft::bufferSize()) and stores their spectrum in segment, work being another
// such buffer; multiplyAccumulate() adds input * impulse, bin by bin, to
// output (for several pairs, in their order: one call for a block's
// products, however short the spectra); inverse() transforms a spectrum back
// into time (work and time of Fft::bufferSize()), and inverseWithProduct()
// that of sum + input * impulse, the product added in the same pass.
struct RealSpectra
{
    using Fft = RealFft;
    static constexpr size_t lanes = 1;
    static size_t spectrumSize (size_t fftSize) noexcept { return fftSize; }

    static void forward (const Fft& fft, const float* time, float* work, float* segment) noexcept;
    static void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept;
    static void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                    float* output, size_t fftSize) noexcept;
    static void inverse (const Fft& fft, const float* spectrum, float* work, float* time) noexcept;
    static void inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                    float* work, float* time) noexcept;
};

struct PairedSpectra
{
    using Fft = ComplexFft;
    static constexpr size_t lanes = 2;
    static size_t spectrumSize (size_t fftSize) noexcept { return 2 * fftSize; }

    static void forward (const Fft& fft, const float* time, float* work, float* segment) noexcept;
    static void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept;
    static void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                    float* output, size_t fftSize) noexcept;
    static void inverse (const Fft& fft, const float* spectrum, float* work, float* time) noexcept;
    static void inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                    float* work, float* time) noexcept;
};
} // namespace velmoria
