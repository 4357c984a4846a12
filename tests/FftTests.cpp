// The convolution runs on FFTW, and concurrently created instances are sound.

#include "FloorConvolver.h" // makeFftwPlannerThreadSafe
#include "ProcessorRig.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

TEST (Fft, FrameworkTransformIsFftwBitForBit)
{
    // JUCE's FFTW engine plans its real transforms in place with FFTW_ESTIMATE.
    // Patched, data that FFTW counts as aligned (the engine's buffers) runs on
    // plans that may use FFTW's SIMD code, and other data on FFTW_UNALIGNED
    // plans; unpatched, everything runs on the latter. The same plans made
    // here must give identical bits, forward and inverse (with JUCE's 1/n),
    // which JUCE's own fallback FFT does not.
    makeFftwPlannerThreadSafe();

    struct Case { const char* name; size_t offset; unsigned flags; };
    const Case cases[] = {
        { "aligned", 0, VELMORIA_FFTW_ALIGNED_PLANS ? FFTW_ESTIMATE : FFTW_ESTIMATE | FFTW_UNALIGNED },
        { "one float past aligned", 1, FFTW_ESTIMATE | FFTW_UNALIGNED },
    };

    for (const int order : { 7, 10, 13 })
    {
        const auto n = 1 << order;
        const auto size = 2 * (size_t) n;
        const auto x = noise (n, 1.0f, order);

        for (const auto& c : cases)
        {
            auto* juceBlock = fftwf_alloc_real (size + 4);
            auto* fftwBlock = fftwf_alloc_real (size + 4);
            auto* viaJuce = juceBlock + c.offset;
            auto* viaFftw = fftwBlock + c.offset;
            auto* spectrum = reinterpret_cast<fftwf_complex*> (viaFftw);
            // Planned on aligned data, as JUCE plans both kinds: FFTW may pick
            // another unaligned plan for other planning addresses.
            auto* planned = reinterpret_cast<fftwf_complex*> (fftwBlock);
            auto* forward = fftwf_plan_dft_r2c_1d (n, fftwBlock, planned, c.flags);
            auto* inverse = fftwf_plan_dft_c2r_1d (n, planned, fftwBlock, c.flags);

            std::fill (viaJuce, viaJuce + size, 0.0f);
            std::copy (x.begin(), x.end(), viaJuce);
            std::fill (viaFftw, viaFftw + size, 0.0f);
            std::copy (x.begin(), x.end(), viaFftw);

            juce::dsp::FFT fft (order);
            fft.performRealOnlyForwardTransform (viaJuce, true);
            fftwf_execute_dft_r2c (forward, viaFftw, spectrum);
            EXPECT_EQ (std::memcmp (viaJuce, viaFftw, sizeof (float) * (size_t) (n + 2)), 0)
                << "forward, size " << n << ", " << c.name;

            std::copy (viaJuce, viaJuce + n + 2, viaFftw);
            fft.performRealOnlyInverseTransform (viaJuce);
            fftwf_execute_dft_c2r (inverse, spectrum, viaFftw);
            for (int i = 0; i < n; ++i)
                viaFftw[i] *= 1.0f / (float) n;
            EXPECT_EQ (std::memcmp (viaJuce, viaFftw, sizeof (float) * (size_t) n), 0)
                << "inverse, size " << n << ", " << c.name;

            fftwf_destroy_plan (forward);
            fftwf_destroy_plan (inverse);
            fftwf_free (juceBlock);
            fftwf_free (fftwBlock);
        }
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
