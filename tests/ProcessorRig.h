#pragma once

// A processor set up as a host would: a mono or stereo layout, prepared for a
// block size, and a way to run a signal through it block by block.

#include "VelmoriaPluginProcessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

inline std::vector<float> noise (int length, float gain, int seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) length);
    for (auto& v : x) v = gain * (random.nextFloat() * 2.0f - 1.0f);
    return x;
}

struct Rig
{
    explicit Rig (int channels = 2, int preparedBlock = blockSize, double rate = sampleRate)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (rate, preparedBlock);
    }

    // Runs the same signal through every channel in blocks of the given size.
    std::vector<std::vector<float>> run (const std::vector<float>& x, int block = blockSize)
    {
        return run (x, std::vector<int> { block });
    }

    // The same, in calls of the given sizes in turn, as hosts that hand over
    // less than the block they announced do.
    std::vector<std::vector<float>> run (const std::vector<float>& x, const std::vector<int>& calls)
    {
        const auto channels = processor.getTotalNumOutputChannels();
        std::vector<std::vector<float>> out ((size_t) channels, x);
        juce::MidiBuffer midi;
        for (size_t start = 0, call = 0; start < x.size(); ++call)
        {
            const auto length = (int) std::min ((size_t) calls[call % calls.size()], x.size() - start);
            std::vector<float*> pointers;
            for (auto& channel : out) pointers.push_back (channel.data() + start);
            juce::AudioBuffer<float> buffer (pointers.data(), channels, length);
            processor.processBlock (buffer, midi);
            start += (size_t) length;
        }
        return out;
    }

    VelmoriaPluginProcessor processor;
};
} // namespace
