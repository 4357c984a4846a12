// FFTW's buffered algorithms, which its planner picks for many of the real
// transforms JUCE's convolution makes, take a scratch buffer from the heap on
// every transform and give it back right after: on the audio thread, a trip to
// the system allocator per transform. These wrappers of FFTW's internal
// allocator (linked with --wrap) keep released blocks in a small lock-free
// cache, by power-of-two size class, and hand them out again; once the
// processor has run one block in prepareToPlay, transforms of that size take
// no memory from the system.

#include <atomic>
#include <cstddef>

extern "C"
{
void* __real_fftwf_malloc_plain (size_t size);
void __real_fftwf_ifree (void* block);
}

namespace
{
// Each block starts with a header that holds its size class; the caller's part
// starts 64 bytes in, which keeps FFTW's own alignment.
constexpr size_t headerSize = 64;
constexpr int numClasses = 48, slotsPerClass = 16;

std::atomic<void*> cache[numClasses][slotsPerClass];

int sizeClassFor (size_t size)
{
    int c = 6;
    while (((size_t) 1 << c) < size + headerSize)
        ++c;
    return c;
}

void release (void* pointer)
{
    if (pointer == nullptr)
        return;

    auto* block = static_cast<char*> (pointer) - headerSize;
    const auto c = *reinterpret_cast<int*> (block);
    for (auto& slot : cache[c])
    {
        void* empty = nullptr;
        if (slot.compare_exchange_strong (empty, block, std::memory_order_release))
            return;
    }
    __real_fftwf_ifree (block);
}
} // namespace

extern "C"
{
void* __wrap_fftwf_malloc_plain (size_t size)
{
    const auto c = sizeClassFor (size);
    if (c >= numClasses)
        return nullptr;

    for (auto& slot : cache[c])
        if (auto* block = slot.exchange (nullptr, std::memory_order_acquire))
            return static_cast<char*> (block) + headerSize;

    auto* block = static_cast<char*> (__real_fftwf_malloc_plain ((size_t) 1 << c));
    if (block == nullptr)
        return nullptr;
    *reinterpret_cast<int*> (block) = c;
    return block + headerSize;
}

void __wrap_fftwf_ifree (void* pointer) { release (pointer); }
void __wrap_fftwf_ifree0 (void* pointer) { release (pointer); }
}

