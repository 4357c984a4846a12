#pragma once

#include <cstddef>
#include <memory>

namespace velmoria
{
// A real transform of 2^order samples, as the convolution uses it: forward()
// turns size samples into the non-negative frequencies, bins 0 to size / 2
// interleaved (re, im) in the first size + 2 floats of spectrum, and leaves
// the samples as they were; inverse() turns such a spectrum, which it may
// overwrite, back into size samples, scaled by 1 / size. Both buffers hold
// 2 * size floats and are aligned to 64 bytes (AlignedFloats gives such
// buffers); they are never the same buffer.
//
// Two implementations, one per platform family: FFTW's out-of-place SIMD
// plans on Linux and Windows (RealFftFftw.cpp), the framework's FFT on macOS
// (RealFftFramework.cpp). A transform may run on several threads at once;
// construction and destruction plan and free, and belong off the audio thread.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    size_t getSize() const noexcept { return size; }

    void forward (const float* samples, float* spectrum) const noexcept;
    void inverse (float* spectrum, float* samples) const noexcept;

private:
    struct Plans;
    const size_t size;
    const std::unique_ptr<Plans> plans;
};
} // namespace velmoria
