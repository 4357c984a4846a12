#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>

// The two halves of the processor's guard against NaN and infinity, kept here
// so that the benchmark can time them on their own.
namespace NonFiniteGuard
{
// True if no sample is NaN or infinite; written so that it vectorises.
inline bool allFinite (const juce::dsp::AudioBlock<float>& block)
{
    int nonFinite = 0;
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* x = block.getChannelPointer (channel);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            nonFinite |= ! (std::abs (x[i]) <= std::numeric_limits<float>::max());
    }
    return nonFinite == 0;
}

// Replaces every NaN or infinite sample with silence.
inline void silenceNonFinite (juce::dsp::AudioBlock<float>& block)
{
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* x = block.getChannelPointer (channel);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
} // namespace NonFiniteGuard
