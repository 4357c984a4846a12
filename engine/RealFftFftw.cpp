// The real transforms on FFTW: in-place plans made with FFTW_ESTIMATE (the
// same machine always picks the same ones) on 64-byte aligned data, so that
// FFTW may use its SIMD code. Every buffer the engine transforms is aligned so.

#include "RealFft.h"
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
        AlignedFloats space (2 * (size_t) n);
        auto* data = space.get();
        auto* spectrum = reinterpret_cast<fftwf_complex*> (data);

        const std::lock_guard<std::mutex> lock (planningLock);
        forward = fftwf_plan_dft_r2c_1d (n, data, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (n, spectrum, data, FFTW_ESTIMATE);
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

void RealFft::forward (float* data) const noexcept
{
    assert (fftwf_alignment_of (data) == 0);
    fftwf_execute_dft_r2c (plans->forward, data, reinterpret_cast<fftwf_complex*> (data));
}

void RealFft::inverse (float* data) const noexcept
{
    assert (fftwf_alignment_of (data) == 0);
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (data), data);

    const auto scale = 1.0f / static_cast<float> (size);
    for (size_t i = 0; i < size; ++i)
        data[i] *= scale;
}
} // namespace velmoria
