// The real transforms on the framework's FFT: Apple's vDSP on macOS, JUCE's
// own fallback elsewhere (the benchmarks' comparison build).

#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

namespace velmoria
{
struct RealFft::Plans
{
    explicit Plans (int order) : fft (order) {}
    juce::dsp::FFT fft;
};

RealFft::RealFft (int order) : size ((size_t) 1 << order), plans (std::make_unique<Plans> (order)) {}
RealFft::~RealFft() = default;

void RealFft::forward (float* data) const noexcept { plans->fft.performRealOnlyForwardTransform (data, true); }
void RealFft::inverse (float* data) const noexcept { plans->fft.performRealOnlyInverseTransform (data); }
} // namespace velmoria
