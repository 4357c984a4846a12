// The transforms on FFTW: out-of-place plans made with FFTW_ESTIMATE (the
// same machine always picks the same ones) on 64-byte aligned data, so that
// FFTW may use its SIMD code. Every buffer the engine transforms is aligned so.
// Out of place, FFTW_ESTIMATE picks real transforms that run in 0.6 to 0.9
// times the time of its in-place ones for 128 to 16384 samples.

#include "Fft.h"
#include "AlignedFloats.h"

#include <fftw3.h>

#include <cassert>
#include <mutex>

namespace velmoria
{
namespace
{
// FFTW's planner and plan destruction are not thread-safe; engines are built
// on several threads at once (every instance's loader and prepareToPlay).
std::mutex planningLock;
} // namespace

struct RealFft::Plans
{
    explicit Plans (int n)
    {
        AlignedFloats samples (bufferSize ((size_t) n)), spectrum (bufferSize ((size_t) n));
        auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.get());

        const std::lock_guard<std::mutex> lock (planningLock);
        forward = fftwf_plan_dft_r2c_1d (n, samples.get(), bins, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (n, bins, samples.get(), FFTW_ESTIMATE);
    }

    ~Plans()
    {
        const std::lock_guard<std::mutex> lock (planningLock);
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
    }

    fftwf_plan forward = nullptr, inverse = nullptr;
};

RealFft::RealFft (int order) : size ((size_t) 1 << order), plans (std::make_unique<Plans> ((int) size)) {}
RealFft::~RealFft() = default;

void RealFft::forward (const float* samples, float* spectrum) const noexcept
{
    assert (samples != spectrum);
    // FFTW's new-array execution does not write to the input of an out-of-place r2c plan.
    fftwf_execute_dft_r2c (plans->forward, const_cast<float*> (samples), reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverse (float* spectrum, float* samples) const noexcept
{
    assert (samples != spectrum);
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (spectrum), samples);
}

float RealFft::inverseScale() const noexcept { return 1.0f / static_cast<float> (size); }

// The spectrum's size + 2 floats, rounded up to a cache line.
size_t RealFft::bufferSize (size_t fftSize) noexcept { return fftSize + 16; }

struct ComplexFft::Plans
{
    explicit Plans (int n)
    {
        AlignedFloats signal (bufferSize ((size_t) n)), spectrum (bufferSize ((size_t) n));
        auto* in = reinterpret_cast<fftwf_complex*> (signal.get());
        auto* out = reinterpret_cast<fftwf_complex*> (spectrum.get());

        const std::lock_guard<std::mutex> lock (planningLock);
        forward = fftwf_plan_dft_1d (n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_1d (n, out, in, FFTW_BACKWARD, FFTW_ESTIMATE);
    }

    ~Plans()
    {
        const std::lock_guard<std::mutex> lock (planningLock);
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
    }

    fftwf_plan forward = nullptr, inverse = nullptr;
};

ComplexFft::ComplexFft (int order) : size ((size_t) 1 << order), plans (std::make_unique<Plans> ((int) size)) {}
ComplexFft::~ComplexFft() = default;

void ComplexFft::forward (const float* signal, float* spectrum) const noexcept
{
    assert (signal != spectrum);
    fftwf_execute_dft (plans->forward, reinterpret_cast<fftwf_complex*> (const_cast<float*> (signal)),
                       reinterpret_cast<fftwf_complex*> (spectrum));
}

void ComplexFft::inverse (float* spectrum, float* signal) const noexcept
{
    assert (signal != spectrum);
    fftwf_execute_dft (plans->inverse, reinterpret_cast<fftwf_complex*> (spectrum), reinterpret_cast<fftwf_complex*> (signal));
}

float ComplexFft::inverseScale() const noexcept { return 1.0f / static_cast<float> (size); }
size_t ComplexFft::bufferSize (size_t fftSize) noexcept { return 2 * fftSize; }
} // namespace velmoria
