#pragma once

#include <cstddef>
#include <memory>

namespace velmoria
{
// The transforms the convolution uses, one seam per platform family: FFTW's
// out-of-place SIMD plans on Linux and Windows (FftFftw.cpp; unscaled,
// inverseScale() is 1 / size), the framework's FFT on macOS (FftFramework.cpp;
// it scales, inverseScale() is 1). A transform may run on several threads at
// once; construction and destruction plan and free, and belong off the audio
// thread. Buffers hold bufferSize() floats, are aligned to 64 bytes
// (AlignedFloats gives such buffers), and input and output are never the same.

// A real transform of 2^order samples: forward() turns size samples into the
// non-negative frequencies, bins 0 to size / 2 interleaved (re, im) in the
// first size + 2 floats of spectrum, and leaves the samples as they were;
// inverse() turns such a spectrum, which it may overwrite, back into size
// samples, times size * inverseScale(). The engine folds inverseScale() into
// its response's spectra (PartitionedResponse), so that no pass over the
// output scales it.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    size_t getSize() const noexcept { return size; }
    float inverseScale() const noexcept;
    static size_t bufferSize (size_t fftSize) noexcept;

    void forward (const float* samples, float* spectrum) const noexcept;
    void inverse (float* spectrum, float* samples) const noexcept;

private:
    struct Plans;
    const size_t size;
    const std::unique_ptr<Plans> plans;
};

// A complex transform of 2^order points, interleaved (re, im): forward()
// leaves its input as it was, inverse() gives size * inverseScale() times the
// signal and may overwrite its input.
class ComplexFft
{
public:
    explicit ComplexFft (int order);
    ~ComplexFft();

    ComplexFft (const ComplexFft&) = delete;
    ComplexFft& operator= (const ComplexFft&) = delete;

    size_t getSize() const noexcept { return size; }
    float inverseScale() const noexcept;
    static size_t bufferSize (size_t fftSize) noexcept;

    void forward (const float* signal, float* spectrum) const noexcept;
    void inverse (float* spectrum, float* signal) const noexcept;

private:
    struct Plans;
    const size_t size;
    const std::unique_ptr<Plans> plans;
};
} // namespace velmoria
