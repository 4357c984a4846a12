// The transforms on the framework's FFT: Apple's vDSP on macOS, JUCE's own
// fallback elsewhere (the benchmarks' comparison build).

#include "Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace velmoria
{
struct RealFft::Plans
{
    explicit Plans (int order) : fft (order) {}
    juce::dsp::FFT fft;
};

RealFft::RealFft (int order) : size ((size_t) 1 << order), plans (std::make_unique<Plans> (order)) {}
RealFft::~RealFft() = default;

void RealFft::forward (const float* samples, float* spectrum) const noexcept
{
    // JUCE's real transforms work in place, so this copy is what leaves the caller's samples as
    // they were.
    std::copy (samples, samples + size, spectrum);
    plans->fft.performRealOnlyForwardTransform (spectrum, true);
}

void RealFft::inverse (float* spectrum, float* samples) const noexcept
{
    // The size + 2 floats are the size / 2 + 1 complex bins from zero up: 514 floats, or 257 bins,
    // for 512 samples.
    std::copy (spectrum, spectrum + size + 2, samples);
    plans->fft.performRealOnlyInverseTransform (samples);
}

float RealFft::inverseScale() const noexcept { return 1.0f; }

// JUCE's in-place real transforms need room for 2 * size floats, in the samples buffer given to
// inverse() as well as in the spectrum.
size_t RealFft::bufferSize (size_t fftSize) noexcept { return 2 * fftSize; }

struct ComplexFft::Plans
{
    explicit Plans (int order) : fft (order) {}
    juce::dsp::FFT fft;
};

ComplexFft::ComplexFft (int order) : size ((size_t) 1 << order), plans (std::make_unique<Plans> (order)) {}
ComplexFft::~ComplexFft() = default;

void ComplexFft::forward (const float* signal, float* spectrum) const noexcept
{
    // perform() works out of place, so no copy is needed first. The casts rely on
    // std::complex<float> being laid out as two adjacent floats, real part first.
    plans->fft.perform (reinterpret_cast<const juce::dsp::Complex<float>*> (signal),
                        reinterpret_cast<juce::dsp::Complex<float>*> (spectrum), false);
}

void ComplexFft::inverse (float* spectrum, float* signal) const noexcept
{
    plans->fft.perform (reinterpret_cast<const juce::dsp::Complex<float>*> (spectrum),
                        reinterpret_cast<juce::dsp::Complex<float>*> (signal), true);
}

float ComplexFft::inverseScale() const noexcept { return 1.0f; }
size_t ComplexFft::bufferSize (size_t fftSize) noexcept { return 2 * fftSize; }
} // namespace velmoria
