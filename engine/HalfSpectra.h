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
// Transforms fft.getSize() samples in place (samples has room for twice
// that) and stores their half-spectrum in segment.
void forwardTransform (const RealFft& fft, float* samples, float* segment) noexcept;

// output += input * impulse, bin by bin; on processors with AVX2 and FMA, in
// their instructions.
void multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept;

// Interleaves spectrum into what the inverse transform reads and transforms
// it back into output (2 * fftSize floats).
void inverseTransform (const RealFft& fft, const float* spectrum, float* output) noexcept;

// As inverseTransform() of sum + input * impulse, the product added in the
// same pass that interleaves.
void inverseTransformWithProduct (const RealFft& fft, const float* sum, const float* input, const float* impulse,
                                  float* output) noexcept;
} // namespace HalfSpectra
} // namespace velmoria
