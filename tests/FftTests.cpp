// The convolution runs on FFTW, concurrently created instances are sound, and
// the benchmark's cost floor does the same work as the plug-in.

#include "FloorConvolver.h"
#include "ProcessorRig.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

TEST (Fft, FrameworkTransformIsFftwBitForBit)
{
    // JUCE's FFTW engine plans in place with FFTW_ESTIMATE | FFTW_UNALIGNED; the
    // same plan made here (on aligned arrays, as the plug-in makes JUCE's) must
    // give identical bits, which JUCE's own fallback FFT does not.
    makeFftwPlannerThreadSafe();

    for (const int order : { 7, 10, 13 })
    {
        const auto n = 1 << order;
        const auto x = noise (n, 1.0f, order);

        std::vector<float> viaJuce (2 * (size_t) n, 0.0f);
        std::copy (x.begin(), x.end(), viaJuce.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (viaJuce.data(), true);

        std::vector<float> viaFftw (2 * (size_t) n, 0.0f);
        auto* plan = fftwf_plan_dft_r2c_1d (n, viaFftw.data(), reinterpret_cast<fftwf_complex*> (viaFftw.data()),
                                            FFTW_ESTIMATE | FFTW_UNALIGNED);
        std::copy (x.begin(), x.end(), viaFftw.begin());
        fftwf_execute_dft_r2c (plan, viaFftw.data(), reinterpret_cast<fftwf_complex*> (viaFftw.data()));
        fftwf_destroy_plan (plan);

        EXPECT_EQ (std::memcmp (viaJuce.data(), viaFftw.data(), sizeof (float) * (size_t) (n + 2)), 0) << "size " << n;
    }
}

TEST (Fft, SixteenInstancesCreatedOnFourThreadsAtOnceAllConvolveCorrectly)
{
    // Every instance builds its engines (and so its FFTW plans) on its own
    // loader thread and in prepareToPlay; here sixteen do so at the same time,
    // with different block sizes so the plans differ.
    const auto h = expectedResponse();
    const auto x = noise (6000, 0.5f, 11);
    const auto expected = convolve (x, h);

    constexpr int threads = 4, perThread = 4;
    std::vector<float> worst (threads * perThread, 1.0f);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t] {
            std::vector<std::unique_ptr<Rig>> rigs;
            for (int i = 0; i < perThread; ++i)
                rigs.push_back (std::make_unique<Rig> (2, 32 << ((t + i) % 6)));
            for (int i = 0; i < perThread; ++i)
            {
                const auto block = 32 << ((t + i) % 6);
                float w = 0.0f;
                for (const auto& channel : rigs[(size_t) i]->run (x, block))
                    w = std::max (w, maxDifference (channel, expected));
                worst[(size_t) (t * perThread + i)] = w;
            }
        });
    for (auto& worker : workers)
        worker.join();

    for (size_t i = 0; i < worst.size(); ++i)
        EXPECT_LT (worst[i], 1.0e-4f) << "instance " << i;
}

TEST (Fft, FloorConvolverMatchesThePluginAtItsOwnPartitioning)
{
    struct Case { double rate; int block; };
    const Case cases[] = { { 44100.0, 32 }, { 44100.0, 128 }, { 44100.0, 256 }, { 44100.0, 2048 },
                           { 96000.0, 64 }, { 96000.0, 512 } };
    const auto trimmedLength = expectedResponse().size();

    for (const auto& c : cases)
    {
        // The response exactly as the plug-in holds it at this rate: its answer
        // to a click, as long as the trimmed, resampled response.
        const auto length = (size_t) std::lround ((double) trimmedLength * c.rate / 44100.0);
        std::vector<float> click (length, 0.0f);
        click[0] = 1.0f;
        const auto response = Rig (1, c.block, c.rate).run (click, c.block)[0];

        const auto x = noise (4 * c.block + 3000, 0.5f, c.block);
        const auto plugin = Rig (1, c.block, c.rate).run (x, c.block)[0];

        FloorConvolver floor (response.data(), response.size(), (size_t) c.block);
        auto y = x;
        for (size_t start = 0; start < y.size(); start += (size_t) c.block)
            floor.process (y.data() + start, std::min ((size_t) c.block, y.size() - start));

        EXPECT_LT (maxDifference (y, plugin), 1.0e-5f) << c.rate << " Hz, block " << c.block;
        EXPECT_EQ (floor.getFftSize(), (size_t) (c.block > 128 ? 2 * c.block : 4 * c.block));
    }
}
