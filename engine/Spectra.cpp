/*
 * Takes signals to and from the frequency domain and accumulates products of spectra there. The
 * forward functions split the transform's interleaved bins into a run of real parts and a run of
 * imaginary parts, the products work on that split form, and the inverse functions interleave it
 * again before transforming back. The product loops are forced inline, so that on x86 the same
 * source is compiled both for the baseline processor and for AVX2 with FMA; a flag read at load
 * time picks between them.
 */
#include "Spectra.h"

namespace velmoria
{
namespace
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define VELMORIA_DISPATCHES_AVX2 1
#endif

// output += input * impulse over count complex bins, split into real and imaginary parts.
inline __attribute__ ((always_inline))
void multiplyAccumulateBins (const float* __restrict inputRe, const float* __restrict inputIm,
                             const float* __restrict impulseRe, const float* __restrict impulseIm,
                             float* __restrict outputRe, float* __restrict outputIm, size_t count) noexcept
{
    // Input 1 + 2i times impulse 3 + 4i adds 3 - 8 = -5 to the real part and 4 + 6 = 10 to the
    // imaginary part. __restrict promises that the output overlaps neither operand; a caller that
    // breaks this gets undefined behaviour.
    for (size_t i = 0; i < count; ++i)
    {
        const auto re = inputRe[i], im = inputIm[i], impulseReal = impulseRe[i], impulseImag = impulseIm[i];
        outputRe[i] = (outputRe[i] + re * impulseReal) - im * impulseImag;
        outputIm[i] = (outputIm[i] + re * impulseImag) + im * impulseReal;
    }
}

inline __attribute__ ((always_inline))
void multiplyAccumulateLoop (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
    const auto half = fftSize / 2;

    // DC and Nyquist are real: the loop starts at DC, so that it runs on
    // aligned data, and they are put right after it.
    const auto dc      = output[0] + input[0] * impulse[0];
    // Both are taken before the loop, which overwrites output[0] and output[half].
    const auto nyquist = output[half] + input[half] * impulse[half];

    multiplyAccumulateBins (input, input + half, impulse, impulse + half, output, output + half, half);

    // The loop took the two packed reals for one complex number. With DC 2 and Nyquist 3 in the
    // input, 5 and 7 in the impulse, it adds 10 - 21 = -11 and 14 + 15 = 29, where the right
    // products are 10 and 21.
    output[0] = dc;
    output[half] = nyquist;
}

inline __attribute__ ((always_inline))
void multiplyAccumulateFull (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
    multiplyAccumulateBins (input, input + fftSize, impulse, impulse + fftSize, output, output + fftSize, fftSize);
}

// multiply is a template argument, not a run-time pointer, so its body can be inlined into the
// caller and compiled for the caller's instruction set. A count of 0 leaves output as it was.
template <void (*multiply) (const float*, const float*, float*, size_t) noexcept>
inline __attribute__ ((always_inline))
void multiplyAccumulateEach (const float* const* inputs, const float* const* impulses, size_t count, float* output,
                             size_t fftSize) noexcept
{
    for (size_t k = 0; k < count; ++k)
        multiply (inputs[k], impulses[k], output, fftSize);
}

#if VELMORIA_DISPATCHES_AVX2
// To be reached only behind hasAvx2AndFma: a processor without these instructions would fault on
// the first one.
__attribute__ ((target ("avx2,fma")))
void multiplyAccumulateAvx2 (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
    multiplyAccumulateLoop (input, impulse, output, fftSize);
}

__attribute__ ((target ("avx2,fma")))
void multiplyAccumulateAvx2 (const float* const* inputs, const float* const* impulses, size_t count, float* output,
                             size_t fftSize) noexcept
{
    multiplyAccumulateEach<multiplyAccumulateLoop> (inputs, impulses, count, output, fftSize);
}

__attribute__ ((target ("avx2,fma")))
void multiplyAccumulateFullAvx2 (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
    multiplyAccumulateFull (input, impulse, output, fftSize);
}

__attribute__ ((target ("avx2,fma")))
void multiplyAccumulateFullAvx2 (const float* const* inputs, const float* const* impulses, size_t count,
                                 float* output, size_t fftSize) noexcept
{
    multiplyAccumulateEach<multiplyAccumulateFull> (inputs, impulses, count, output, fftSize);
}

// Read once, when the module loads.
const bool hasAvx2AndFma = []
{
    // Fills in the processor data that the next line reads, since a static initialiser may run
    // before the runtime has done so. Until this one has run, the flag is zero-initialised to
    // false and the plain loops are used.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}();
#endif
} // namespace

void RealSpectra::forward (const Fft& fft, const float* samples, float* work, float* segment) noexcept
{
    fft.forward (samples, work);
    const auto* spectrum = work;

    const auto fftSize = fft.getSize();
    const auto half = fftSize / 2;
    auto* re = segment;
    auto* im = segment + half;

    re[0] = spectrum[0];
    // Bin fftSize / 2 starts at float 2 * (fftSize / 2) = fftSize: for 8 samples, bin 4 is at
    // floats 8 and 9. The imaginary parts at floats 1 and 9 are zero for real input and are
    // dropped.
    im[0] = spectrum[fftSize];

    for (size_t i = 1; i < half; ++i)
    {
        re[i] = spectrum[i << 1];
        im[i] = spectrum[(i << 1) + 1];
    }
}

void RealSpectra::multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
   #if VELMORIA_DISPATCHES_AVX2
    if (hasAvx2AndFma)
        return multiplyAccumulateAvx2 (input, impulse, output, fftSize);
   #endif

    multiplyAccumulateLoop (input, impulse, output, fftSize);
}

void RealSpectra::multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                      float* output, size_t fftSize) noexcept
{
   #if VELMORIA_DISPATCHES_AVX2
    if (hasAvx2AndFma)
        return multiplyAccumulateAvx2 (inputs, impulses, count, output, fftSize);
   #endif

    multiplyAccumulateEach<multiplyAccumulateLoop> (inputs, impulses, count, output, fftSize);
}

void RealSpectra::inverse (const Fft& fft, const float* spectrum, float* work, float* output) noexcept
{
    const auto fftSize = fft.getSize();
    const auto half = fftSize / 2;
    const auto* re = spectrum;
    const auto* im = spectrum + half;

    work[0] = re[0];
    // work keeps whatever an earlier transform left, so the two zero imaginary parts that the
    // packed form omits have to be written out.
    work[1] = 0.0f;
    work[fftSize] = im[0];
    work[fftSize + 1] = 0.0f;

    for (size_t i = 1; i < half; ++i)
    {
        work[i << 1]       = re[i];
        work[(i << 1) + 1] = im[i];
    }

    fft.inverse (work, output);
}

// sum is only read, so a caller can form it once and reuse it with a newer input spectrum, as
// UniformConvolver does within a block.
void RealSpectra::inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                      float* work, float* output) noexcept
{
    const auto fftSize = fft.getSize();
    const auto half = fftSize / 2;
    const auto* re = sum;
    const auto* im = sum + half;
    const auto* inputRe = input;
    const auto* inputIm = input + half;
    const auto* impulseRe = impulse;
    const auto* impulseIm = impulse + half;

    work[0] = re[0] + inputRe[0] * impulseRe[0];
    work[1] = 0.0f;
    work[fftSize] = im[0] + inputIm[0] * impulseIm[0];
    work[fftSize + 1] = 0.0f;

    for (size_t i = 1; i < half; ++i)
    {
        work[i << 1]       = (re[i] + inputRe[i] * impulseRe[i]) - inputIm[i] * impulseIm[i];
        work[(i << 1) + 1] = (im[i] + inputRe[i] * impulseIm[i]) + inputIm[i] * impulseRe[i];
    }

    fft.inverse (work, output);
}
// The two channels of signal serve as real and imaginary parts, so the spectrum lacks the mirror
// symmetry of a real signal's, and all size bins have to be kept.
void PairedSpectra::forward (const Fft& fft, const float* signal, float* work, float* segment) noexcept
{
    fft.forward (signal, work);

    const auto size = fft.getSize();
    auto* re = segment;
    auto* im = segment + size;

    for (size_t i = 0; i < size; ++i)
    {
        re[i] = work[i << 1];
        im[i] = work[(i << 1) + 1];
    }
}

void PairedSpectra::multiplyAccumulate (const float* input, const float* impulse, float* output, size_t fftSize) noexcept
{
   #if VELMORIA_DISPATCHES_AVX2
    if (hasAvx2AndFma)
        return multiplyAccumulateFullAvx2 (input, impulse, output, fftSize);
   #endif

    multiplyAccumulateFull (input, impulse, output, fftSize);
}

void PairedSpectra::multiplyAccumulate (const float* const* inputs, const float* const* impulses, size_t count,
                                        float* output, size_t fftSize) noexcept
{
   #if VELMORIA_DISPATCHES_AVX2
    if (hasAvx2AndFma)
        return multiplyAccumulateFullAvx2 (inputs, impulses, count, output, fftSize);
   #endif

    multiplyAccumulateEach<multiplyAccumulateFull> (inputs, impulses, count, output, fftSize);
}

void PairedSpectra::inverse (const Fft& fft, const float* spectrum, float* work, float* output) noexcept
{
    const auto size = fft.getSize();
    const auto* re = spectrum;
    const auto* im = spectrum + size;

    for (size_t i = 0; i < size; ++i)
    {
        work[i << 1]       = re[i];
        work[(i << 1) + 1] = im[i];
    }

    fft.inverse (work, output);
}

// The channels stay apart only because the impulse is the spectrum of a real response: convolving
// a + ib with a real h leaves a convolved with h in the real part and b convolved with h in the
// imaginary part.
void PairedSpectra::inverseWithProduct (const Fft& fft, const float* sum, const float* input, const float* impulse,
                                        float* work, float* output) noexcept
{
    const auto size = fft.getSize();
    const auto* re = sum;
    const auto* im = sum + size;
    const auto* inputRe = input;
    const auto* inputIm = input + size;
    const auto* impulseRe = impulse;
    const auto* impulseIm = impulse + size;

    for (size_t i = 0; i < size; ++i)
    {
        work[i << 1]       = (re[i] + inputRe[i] * impulseRe[i]) - inputIm[i] * impulseIm[i];
        work[(i << 1) + 1] = (im[i] + inputRe[i] * impulseIm[i]) + inputIm[i] * impulseRe[i];
    }

    fft.inverse (work, output);
}
} // namespace velmoria
