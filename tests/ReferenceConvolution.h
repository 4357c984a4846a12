#pragma once

// What the processor's output should be, worked out independently of the
// framework's convolution: the response decoded from the compiled-in WAV and
// a direct (not FFT) convolution in double precision.

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The compiled-in response as the processor should use it: decoded here with a
// plain WAV reader, trimmed of its leading and trailing samples below -80 dBFS
// and scaled to a sum of squares of 1/64.
inline std::vector<float> expectedResponse()
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        new juce::MemoryInputStream (BinaryData::impulse_response_wav, (size_t) BinaryData::impulse_response_wavSize, false), true));
    EXPECT_NE (reader, nullptr);
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> file (1, (int) reader->lengthInSamples);
    reader->read (&file, 0, file.getNumSamples(), 0, true, false);
    const auto* x = file.getReadPointer (0);

    const float threshold = std::pow (10.0f, -80.0f / 20.0f);
    int first = 0, last = file.getNumSamples() - 1;
    while (first < last && std::abs (x[first]) < threshold) ++first;
    while (last > first && std::abs (x[last]) < threshold) --last;

    std::vector<float> h (x + first, x + last + 1);
    double energy = 0.0;
    for (auto v : h) energy += (double) v * v;
    for (auto& v : h) v = (float) (v * 0.125 / std::sqrt (energy));
    return h;
}

inline std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            sum += (double) h[k] * x[n - k];
        y[n] = (float) sum;
    }
    return y;
}

// The largest difference between two signals; signals of different lengths
// differ without bound.
inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// The response as the processor holds it at another sample rate, near
// enough for a check of its shape: read off the response at the file's rate
// by linear interpolation, and scaled to the same energy.
inline std::vector<float> expectedResponseAt (double rate, double fileRate = 44100.0)
{
    const auto h = expectedResponse();
    const auto step = fileRate / rate;
    std::vector<float> r ((size_t) ((double) h.size() / step));
    for (size_t n = 0; n < r.size(); ++n)
    {
        const auto t = (double) n * step;
        const auto i = (size_t) t;
        const auto next = i + 1 < h.size() ? h[i + 1] : 0.0f;
        r[n] = (float) (std::sqrt (step) * (h[i] + (t - (double) i) * (next - h[i])));
    }
    return r;
}
} // namespace
