// The convolution engine on its own: against a direct convolution in double
// precision, whatever the block size, call lengths, response length and
// resets, with a response per channel or one for both; its partitionings; the
// latency a host may ask JUCE's convolution for.
// Built twice: on the plug-in's FFT (FFTW, or the framework's on macOS) and,
// with the benchmarks, on the framework's own FFT as macOS builds use it.

#include "ReferenceConvolution.h"

#include <engine/Convolver.h>
#include <engine/DeferredTail.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (size_t length, float gain, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-gain, gain);
    std::vector<float> x (length);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

// A decaying noise response of the given length, scaled as juce::dsp::Convolution
// normalises (sum of squares 1/64), so that errors compare with the plug-in's.
std::vector<float> response (size_t length, unsigned seed)
{
    auto h = noise (length, 1.0f, seed);
    double energy = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        h[i] *= (float) std::exp (-3.0 * (double) i / (double) length);
        energy += (double) h[i] * h[i];
    }
    for (auto& v : h)
        v = (float) (v * 0.125 / std::sqrt (energy));
    return h;
}

juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
    return buffer;
}

// Runs x through both of the engine's channels (the second gets -x), in
// calls whose lengths are drawn up to the prepared block size.
std::vector<std::vector<float>> run (velmoria::Convolver& engine, const std::vector<float>& x, size_t maxCall, unsigned seed)
{
    std::vector<std::vector<float>> out { x, x };
    for (auto& v : out[1])
        v = -v;
    std::mt19937 random (seed);
    std::uniform_int_distribution<size_t> callLength (1, maxCall);
    for (size_t start = 0; start < x.size();)
    {
        const auto count = std::min (x.size() - start, callLength (random));
        float* channels[] = { out[0].data() + start, out[1].data() + start };
        juce::dsp::AudioBlock<float> block (channels, 2, count);
        engine.processSamples (block, block);
        start += count;
    }
    return out;
}
} // namespace

TEST (Engine, ConvolvesAsADirectConvolutionAtEveryBlockSize)
{
    struct Case { size_t block, responseLength; };
    const Case cases[] = {
        { 1, 1 }, { 1, 3000 }, { 7, 700 }, { 32, 8000 }, { 64, 8000 }, { 100, 5000 }, { 128, 8000 },
        { 128, 700 }, { 256, 8000 }, { 500, 8000 }, { 1024, 12000 }, { 2048, 12000 }, { 4096, 9000 },
        { 64, 1 }, { 2048, 100 },
    };

    for (const auto& c : cases)
    {
        const auto left = response (c.responseLength, (unsigned) c.responseLength);
        const auto right = response (c.responseLength, (unsigned) c.responseLength + 1);
        velmoria::Convolver engine (bufferOf ({ left, right }), (int) c.block);
        // Long enough for every stage's output to have come out.
        const auto x = noise (c.responseLength + 3 * c.block + 2000, 0.5f, (unsigned) c.block);
        auto minusX = x;
        for (auto& v : minusX)
            v = -v;
        const auto expected = convolve (x, left);

        const auto out = run (engine, x, c.block, 1);
        const auto label = engine.getPartitioning().describe() + ", response " + std::to_string (c.responseLength);
        EXPECT_LT (maxDifference (out[0], expected), 2.0e-6f) << label;
        EXPECT_LT (maxDifference (out[1], convolve (minusX, right)), 2.0e-6f) << label;

        // After a reset the engine starts again from silence.
        engine.reset();
        const auto again = run (engine, x, c.block, 2);
        EXPECT_LT (maxDifference (again[0], expected), 2.0e-6f) << label << ", after a reset";

        // One response for both channels: both go through one complex engine.
        velmoria::Convolver paired (bufferOf ({ left }), (int) c.block);
        auto minusExpected = expected;
        for (auto& v : minusExpected)
            v = -v;
        const auto both = run (paired, x, c.block, 3);
        EXPECT_LT (maxDifference (both[0], expected), 2.0e-6f) << label << ", one response";
        EXPECT_LT (maxDifference (both[1], minusExpected), 2.0e-6f) << label << ", one response";
    }
}

TEST (Engine, AMonoResponseColoursBothChannelsAndExtraOutputsCopyTheFirst)
{
    const auto h = response (3000, 9);
    velmoria::Convolver engine (bufferOf ({ h }), 64);
    const auto x = noise (4000, 0.5f, 4);
    const auto expected = convolve (x, h);

    std::vector<std::vector<float>> out (3, x);
    float* channels[] = { out[0].data(), out[1].data(), out[2].data() };
    for (size_t start = 0; start < x.size(); start += 64)
    {
        juce::dsp::AudioBlock<float> block (channels, 3, start, std::min ((size_t) 64, x.size() - start));
        engine.processSamples (block, block);
    }
    for (const auto& channel : out)
        EXPECT_LT (maxDifference (channel, expected), 2.0e-6f);

    // Told it gets one channel, as a mono track's engine is.
    velmoria::Convolver single (bufferOf ({ h }), 64, 1);
    auto alone = x;
    float* one[] = { alone.data() };
    for (size_t start = 0; start < x.size(); start += 64)
    {
        juce::dsp::AudioBlock<float> block (one, 1, start, std::min ((size_t) 64, x.size() - start));
        single.processSamples (block, block);
    }
    EXPECT_LT (maxDifference (alone, expected), 2.0e-6f) << "one channel";
}

// With one response, both channels go through one complex transform and
// share its rounding; a channel whose input is silent must still come out
// silent, bit for bit, as it would on its own.
TEST (Engine, ASilentChannelStaysSilentWhileTheOtherPlays)
{
    const auto h = response (3000, 11);
    for (const int block : { 64, 1024 })
    {
        velmoria::Convolver engine (bufferOf ({ h }), block);
        // The right channel plays for a while in the middle, and is silent
        // before and after; silent again once its tail has passed and what
        // the engine holds has gone by.
        const size_t from = 2000, to = 4000;
        const auto quietFrom = to + h.size() + 4 * 2 * (size_t) block + 4 * 2048;
        const auto length = quietFrom + 4 * (size_t) block + 2000;
        auto left = noise (length, 0.5f, 6);
        std::vector<float> right (length, 0.0f);
        std::copy (left.begin() + (long) from, left.begin() + (long) to, right.begin() + (long) from);
        const auto expectedRight = convolve (right, h);

        std::vector<std::vector<float>> out { left, right };
        for (size_t start = 0; start < length; start += (size_t) block)
        {
            float* channels[] = { out[0].data() + start, out[1].data() + start };
            juce::dsp::AudioBlock<float> audio (channels, 2, std::min ((size_t) block, length - start));
            engine.processSamples (audio, audio);
        }

        EXPECT_LT (maxDifference (out[1], expectedRight), 2.0e-6f) << "block " << block;
        const auto silentBefore = std::all_of (out[1].begin(), out[1].begin() + (long) from, [] (float v) { return v == 0.0f; });
        EXPECT_TRUE (silentBefore) << "block " << block;
        const auto silentAfter = std::all_of (out[1].begin() + (long) quietFrom, out[1].end(), [] (float v) { return v == 0.0f; });
        EXPECT_TRUE (silentAfter) << "block " << block;
    }
}

TEST (Engine, ALatencyDelaysTheOutputByIt)
{
    const auto h = response (5000, 3);
    const auto x = noise (9000, 0.5f, 5);
    const auto expected = convolve (x, h);
    for (const int latency : { 256, 1024 })
    {
        velmoria::Convolver engine (bufferOf ({ h }), 200, latency, {}, false, 2);
        EXPECT_EQ (engine.getLatency(), latency);
        const auto out = run (engine, x, 200, 3);
        for (size_t i = 0; i < (size_t) latency; ++i)
            ASSERT_EQ (out[0][i], 0.0f) << "latency " << latency << ", sample " << i;
        std::vector<float> delayed (expected.begin(), expected.end() - latency);
        std::vector<float> late (out[0].begin() + latency, out[0].end());
        EXPECT_LT (maxDifference (late, delayed), 2.0e-6f) << "latency " << latency;
    }
}

// Every partitioning covers the response once, from its first sample, with
// stages that the deferred engine can run.
TEST (Engine, PartitionsCoverTheResponseOnceAtEveryBlockSize)
{
    for (size_t block = 1; block <= 8192; block = block * 2 + (block % 3 == 0))
        for (const size_t length : { (size_t) 1, (size_t) 500, (size_t) 4000, (size_t) 20521, (size_t) 96000 })
        {
            const auto p = velmoria::choosePartitioning (length, block);
            const auto label = p.describe() + ", response " + std::to_string (length);
            ASSERT_GE (p.blockSize, block) << label;
            EXPECT_EQ (p.blockSize & (p.blockSize - 1), 0u) << label;
            EXPECT_GE (p.headFftSize, 2 * p.blockSize) << label;

            if (p.tails.empty())
            {
                EXPECT_EQ (p.headLength, length) << label;
                continue;
            }
            EXPECT_EQ (p.headLength, p.tailStart (0)) << label;
            for (size_t k = 0; k < p.tails.size(); ++k)
            {
                EXPECT_EQ (p.tails[k] % p.blockSize, 0u) << label;
                EXPECT_GE (p.tails[k], 3 * p.blockSize) << label;
                EXPECT_EQ (p.tailStart (k), velmoria::DeferredTail<velmoria::RealSpectra>::delayFor (p.tails[k], p.blockSize)) << label;
                if (k > 0)
                    EXPECT_GT (p.tails[k], p.tails[k - 1]) << label;
            }
            EXPECT_LT (p.tailStart (p.tails.size() - 1), length) << label;
        }
}
