#pragma once

#include <cstddef>
#include <memory>

namespace velmoria
{
// A real transform of 2^order samples, in place, as the convolution uses it:
// forward() leaves the non-negative frequencies, bins 0 to
// size / 2, interleaved (re, im) in the first size + 2 floats; inverse() reads
// them and leaves size samples scaled by 1 / size. The data must hold 2 * size
// floats and be aligned to 64 bytes (AlignedFloats gives such buffers).
//
// Two implementations, one per platform family: FFTW's SIMD plans on Linux and
// Windows (RealFftFftw.cpp), the framework's FFT on macOS (RealFftFramework.cpp).
// A transform may run on several threads at once; construction and
// destruction plan and free, and belong off the audio thread.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    size_t getSize() const noexcept { return size; }

    void forward (float* data) const noexcept;
    void inverse (float* data) const noexcept;

private:
    struct Plans;
    const size_t size;
    const std::unique_ptr<Plans> plans;
};
} // namespace velmoria
