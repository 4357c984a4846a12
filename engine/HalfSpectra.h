#pragma once

#include "RealFft.h"

#include <cstddef>

namespace velmoria
{
// The engine keeps spectra as half-spectra of fftSize floats: the real parts
// of bins 0 to fftSize / 2 - 1, then their imaginary parts, except that bin
// 0's imaginary part, always zero for a real signal, is replaced by the real
// part of bin fftSize / 2 (Nyquist). Products and sums are formed in one pass
// over the split parts, which compilers vectorise.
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
} // namespace velmoria
