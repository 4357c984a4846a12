#pragma once

#include "Fft.h"

#include <cstddef>

namespace velmoria
{
// The engine keeps a real channel's spectra as half-spectra of fftSize floats:
// the real parts of bins 0 to fftSize / 2 - 1, then their imaginary parts,
// except that bin 0's imaginary part, always zero for a real signal, is
// replaced by the real part of bin fftSize / 2 (Nyquist). Products and sums are
// formed in one pass over the split parts, which compilers vectorise.
namespace HalfSpectra
{
// Transforms fft.getSize() samples (in a buffer of RealFft::bufferSize())
// and stores their half-spectrum in segment. work: another such buffer.
void forwardTransform (const RealFft& fft, const float* samples, float* work, float* segment) noexcept;

// output += input * impulse, bin by bin; on processors with AVX2 and FMA, in
// their instructions.
void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept;

// output += inputs[k] * impulses[k] for k from 0 to count - 1, in that order:
// one call for a block's products, however short the spectra.
void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count, float* output,
                         size_t fftSize) noexcept;

// Interleaves spectrum into work, what the inverse transform reads, and
// transforms it back into output (both of RealFft::bufferSize()).
void inverseTransform (const RealFft& fft, const float* spectrum, float* work, float* output) noexcept;

// As inverseTransform() of sum + input * impulse, the product added in the
// same pass that interleaves.
void inverseTransformWithProduct (const RealFft& fft, const float* sum, const float* input, const float* impulse,
                                  float* work, float* output) noexcept;
} // namespace HalfSpectra

// Two real channels convolved with one real response are the real and
// imaginary parts of one complex signal, convolved with it: one complex
// transform does both channels' work, and no pass untangles them (a real
// transform is a complex one of half the size and such a pass). Their
// spectra are full spectra of 2 * fftSize floats: the real parts of bins 0 to
// fftSize - 1, then their imaginary parts.
namespace FullSpectra
{
void forwardTransform (const ComplexFft& fft, const float* signal, float* work, float* segment) noexcept;
void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept;
void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count, float* output,
                         size_t fftSize) noexcept;
void inverseTransform (const ComplexFft& fft, const float* spectrum, float* work, float* output) noexcept;
void inverseTransformWithProduct (const ComplexFft& fft, const float* sum, const float* input, const float* impulse,
                                  float* work, float* output) noexcept;
} // namespace FullSpectra

// What an engine computes in, for UniformConvolver, DeferredTail and
// PartitionedResponse: one real channel in half-spectra, or two channels of
// one response as one complex signal in full spectra. Time-domain buffers hold
// `lanes` interleaved channels.
struct RealSpectra
{
    using Fft = RealFft;
    static constexpr size_t lanes = 1;
    static size_t spectrumSize (size_t fftSize) noexcept { return fftSize; }

    static void forward (const Fft& fft, const float* time, float* work, float* segment) noexcept
    {
        HalfSpectra::forwardTransform (fft, time, work, segment);
    }
    static void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
    {
        HalfSpectra::multiplyAccumulate (input, impulse, output, fftSize);
    }
    static void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                    float* output, size_t fftSize) noexcept
    {
        HalfSpectra::multiplyAccumulate (inputs, impulses, count, output, fftSize);
    }
    static void inverse (const Fft& fft, const float* spectrum, float* work, float* time) noexcept
    {
        HalfSpectra::inverseTransform (fft, spectrum, work, time);
    }
    static void inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                    float* work, float* time) noexcept
    {
        HalfSpectra::inverseTransformWithProduct (fft, sum, input, impulse, work, time);
    }
};

struct PairedSpectra
{
    using Fft = ComplexFft;
    static constexpr size_t lanes = 2;
    static size_t spectrumSize (size_t fftSize) noexcept { return 2 * fftSize; }

    static void forward (const Fft& fft, const float* time, float* work, float* segment) noexcept
    {
        FullSpectra::forwardTransform (fft, time, work, segment);
    }
    static void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
    {
        FullSpectra::multiplyAccumulate (input, impulse, output, fftSize);
    }
    static void multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                    float* output, size_t fftSize) noexcept
    {
        FullSpectra::multiplyAccumulate (inputs, impulses, count, output, fftSize);
    }
    static void inverse (const Fft& fft, const float* spectrum, float* work, float* time) noexcept
    {
        FullSpectra::inverseTransform (fft, spectrum, work, time);
    }
    static void inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                    float* work, float* time) noexcept
    {
        FullSpectra::inverseTransformWithProduct (fft, sum, input, impulse, work, time);
    }
};
} // namespace velmoria
