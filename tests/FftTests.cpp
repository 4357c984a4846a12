// The convolution runs on FFTW, and concurrently created instances are sound.

#include "FloorConvolver.h" // makeFftwPlannerThreadSafe
#include "ProcessorRig.h"
#include "ReferenceConvolution.h"

#include <engine/AlignedFloats.h>
#include <engine/Fft.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

TEST (Fft, EngineTransformIsFftwBitForBit)
{
    // The engine's transforms are FFTW's out-of-place real and complex plans,
    // made with FFTW_ESTIMATE on aligned data, unscaled (the engine folds 1/n into the
    // response's spectra): the same plans made here must give identical
    // bits, forward and inverse, and the forward transform must leave its
    // samples as they were.
    makeFftwPlannerThreadSafe();

    for (const int order : { 1, 7, 10, 13 })
    {
        const auto n = 1 << order;
        const auto size = 2 * (size_t) n;
        const auto x = noise (n, 1.0f, order);

        velmoria::AlignedFloats samples (size), spectrum (size), back (size);
        auto* time = fftwf_alloc_real (size);
        auto* bins = fftwf_alloc_real (size);
        auto* forward = fftwf_plan_dft_r2c_1d (n, time, reinterpret_cast<fftwf_complex*> (bins), FFTW_ESTIMATE);
        auto* inverse = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (bins), time, FFTW_ESTIMATE);

        std::copy (x.begin(), x.end(), samples.get());
        std::copy (x.begin(), x.end(), time);

        const velmoria::RealFft fft (order);
        fft.forward (samples.get(), spectrum.get());
        fftwf_execute_dft_r2c (forward, time, reinterpret_cast<fftwf_complex*> (bins));
        EXPECT_EQ (std::memcmp (spectrum.get(), bins, sizeof (float) * (size_t) (n + 2)), 0) << "forward, size " << n;
        EXPECT_EQ (std::memcmp (samples.get(), x.data(), sizeof (float) * (size_t) n), 0) << "input kept, size " << n;

        fft.inverse (spectrum.get(), back.get());
        fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (bins), time);
        EXPECT_EQ (fft.inverseScale(), 1.0f / (float) n);
        EXPECT_EQ (std::memcmp (back.get(), time, sizeof (float) * (size_t) n), 0) << "inverse, size " << n;

        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);

        // The complex transform of the same size, on x as interleaved (re, im).
        const velmoria::ComplexFft complexFft (order);
        velmoria::AlignedFloats signal (2 * size), complexSpectrum (2 * size), complexBack (2 * size);
        auto* complexTime = fftwf_alloc_real (2 * size);
        auto* complexBins = fftwf_alloc_real (2 * size);
        auto* complexForward = fftwf_plan_dft_1d (n, reinterpret_cast<fftwf_complex*> (complexTime),
                                                  reinterpret_cast<fftwf_complex*> (complexBins), FFTW_FORWARD, FFTW_ESTIMATE);
        auto* complexInverse = fftwf_plan_dft_1d (n, reinterpret_cast<fftwf_complex*> (complexBins),
                                                  reinterpret_cast<fftwf_complex*> (complexTime), FFTW_BACKWARD, FFTW_ESTIMATE);
        const auto pairs = noise (2 * n, 1.0f, order + 100);
        std::copy (pairs.begin(), pairs.end(), signal.get());
        std::copy (pairs.begin(), pairs.end(), complexTime);

        complexFft.forward (signal.get(), complexSpectrum.get());
        fftwf_execute_dft (complexForward, reinterpret_cast<fftwf_complex*> (complexTime), reinterpret_cast<fftwf_complex*> (complexBins));
        EXPECT_EQ (std::memcmp (complexSpectrum.get(), complexBins, sizeof (float) * size), 0) << "complex forward, size " << n;
        EXPECT_EQ (std::memcmp (signal.get(), pairs.data(), sizeof (float) * size), 0) << "complex input kept, size " << n;

        complexFft.inverse (complexSpectrum.get(), complexBack.get());
        fftwf_execute_dft (complexInverse, reinterpret_cast<fftwf_complex*> (complexBins), reinterpret_cast<fftwf_complex*> (complexTime));
        EXPECT_EQ (complexFft.inverseScale(), 1.0f / (float) n);
        EXPECT_EQ (std::memcmp (complexBack.get(), complexTime, sizeof (float) * size), 0) << "complex inverse, size " << n;

        fftwf_destroy_plan (complexForward);
        fftwf_destroy_plan (complexInverse);
        fftwf_free (complexTime);
        fftwf_free (complexBins);
        fftwf_free (time);
        fftwf_free (bins);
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
