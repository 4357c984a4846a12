// The convolution runs on FFTW, and concurrently created instances are sound.

#include "FloorConvolver.h" // makeFftwPlannerThreadSafe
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
