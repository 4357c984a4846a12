#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmoria
{
// A zeroed array of floats whose first element is aligned to 64 bytes (a cache
// line, and enough for every SIMD load FFTW and the compiler use). Allocates
// once, in the constructor.
class AlignedFloats
{
public:
    AlignedFloats() = default;

    explicit AlignedFloats (size_t sizeIn)
        : storage (new float[sizeIn + padding]()),
          data (alignedStart (storage.get())),
          size (sizeIn)
    {}

    float* get() noexcept                 { return data; }
    const float* get() const noexcept     { return data; }
    float* operator+ (size_t offset) noexcept              { return data + offset; }
    const float* operator+ (size_t offset) const noexcept  { return data + offset; }
    size_t getSize() const noexcept       { return size; }

    void clear() noexcept { std::fill (data, data + size, 0.0f); }

private:
    static constexpr size_t alignment = 64, padding = alignment / sizeof (float);

    static float* alignedStart (float* p) noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t> (p);
        return p + ((alignment - address % alignment) % alignment) / sizeof (float);
    }

    std::unique_ptr<float[]> storage;
    float* data = nullptr;
    size_t size = 0;
};
} // namespace velmoria
