// FFTW's buffered algorithms, which its planner picks for many of the real
// transforms JUCE's convolution makes, take a scratch buffer from the heap on
// every transform and give it back right after: on the audio thread, a trip to
// the system allocator per transform. These wrappers of FFTW's internal
// allocator (linked with --wrap) keep released blocks in a small lock-free
// cache, by power-of-two size class, and hand them out again; once the
// processor has run one block in prepareToPlay, transforms of that size take
// no memory from the system.
//
// Hosts run instances on several audio threads at once, so the first time a
// size class is asked for (in prepareToPlay, off the audio thread) the cache
// is stocked with enough blocks of it for a transform on every hardware
// thread at once, and at least four. Only classes up to the largest transform
// the convolution makes are stocked: FFTW's plans and tables come from here
// too.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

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
constexpr int numClasses = 48, slotsPerClass = 64;

std::atomic<void*> cache[numClasses][slotsPerClass];
std::atomic<bool> stocked[numClasses];

// Read at load time: asking later, on an audio thread, may read files.
const int blocksToStock = std::min (slotsPerClass, std::max (4, (int) std::thread::hardware_concurrency()));
constexpr int largestStockedClass = 16; // 64 KiB: 8192 floats and the header

int sizeClassFor (size_t size)
{
    int c = 6;
    while (((size_t) 1 << c) < size + headerSize)
        ++c;
    return c;
}

char* allocate (int sizeClass)
{
    auto* block = static_cast<char*> (__real_fftwf_malloc_plain ((size_t) 1 << sizeClass));
    if (block != nullptr)
        *reinterpret_cast<int*> (block) = sizeClass;
    return block;
}

void keep (char* block)
{
    const auto c = *reinterpret_cast<int*> (block);
    for (auto& slot : cache[c])
    {
        void* empty = nullptr;
        if (slot.compare_exchange_strong (empty, block, std::memory_order_release))
            return;
    }
    __real_fftwf_ifree (block);
}

void release (void* pointer)
{
    if (pointer != nullptr)
        keep (static_cast<char*> (pointer) - headerSize);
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

    if (c <= largestStockedClass && ! stocked[c].exchange (true))
        for (int i = 1; i < blocksToStock; ++i)
            if (auto* spare = allocate (c))
                keep (spare);

    auto* block = allocate (c);
    return block != nullptr ? block + headerSize : nullptr;
}

void __wrap_fftwf_ifree (void* pointer) { release (pointer); }
void __wrap_fftwf_ifree0 (void* pointer) { release (pointer); }
}

