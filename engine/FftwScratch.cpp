// FFTW's buffered algorithms, which its planner picks for many of the real
// transforms the convolution engine makes, take a scratch buffer from the heap on
// every transform and give it back right after: on the audio thread, a trip to
// the system allocator per transform. These wrappers of FFTW's internal
// allocator (linked with --wrap) keep released blocks in a small lock-free
// cache, by power-of-two size class, and hand them out again; once the
// processor has run one block in prepareToPlay, transforms of that size take
// no memory from the system.
//
// Hosts run instances on several audio threads at once, and some run more
// audio threads than the machine has cores: the first time a size class is
// asked for (in prepareToPlay, off the audio thread) the cache is stocked
// with enough blocks of it for 64 threads transforming at once. Only classes
// up to the largest transform the convolution makes are stocked.
//
// The cache is for transforms only. Planning a transform and destroying a
// plan (on whichever thread creates or deletes an instance's engine) take
// their memory from the system and give it back there: plans keep what they
// take, and had they taken it from the cache, an audio thread would find the
// blocks stocked for it gone. The planning entry points are wrapped too, so
// the allocator knows which thread is planning; they are serialised by one
// lock, which no audio thread ever takes.
//
// When the last plan is destroyed, FFTW's planner is cleaned up and the cache
// emptied, so a module that hosts unload and load again leaves nothing behind.
// Plans still alive at process exit keep both, as they must.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(_WIN32)
extern "C" __declspec(dllimport) unsigned long __stdcall GetCurrentThreadId();
#else
#include <pthread.h>
#endif

extern "C"
{
void* __real_fftwf_malloc_plain (size_t size);
void __real_fftwf_ifree (void* block);

// FFTW's own types, only passed through.
using FftwPlan = void*;
struct FftwComplex { float re, im; };
FftwPlan __real_fftwf_plan_dft_1d (int n, FftwComplex* in, FftwComplex* out, int sign, unsigned flags);
FftwPlan __real_fftwf_plan_dft_r2c_1d (int n, float* in, FftwComplex* out, unsigned flags);
FftwPlan __real_fftwf_plan_dft_c2r_1d (int n, FftwComplex* in, float* out, unsigned flags);
void* __real_fftwf_mkapiplan (int sign, unsigned flags, void* problem);
void __real_fftwf_destroy_plan (FftwPlan plan);
void fftwf_cleanup();
}

namespace
{
// Each block starts with a header that holds its size class, or fromSystem;
// the caller's part starts 64 bytes in, which keeps FFTW's own alignment.
constexpr size_t headerSize = 64;
constexpr int numClasses = 48, slotsPerClass = 64;
constexpr int fromSystem = -1;

std::atomic<void*> cache[numClasses][slotsPerClass];
std::atomic<bool> stocked[numClasses];

constexpr int blocksToStock = slotsPerClass;
constexpr int largestStockedClass = 16; // 64 KiB: 8192 floats and the header

// The calling thread, by an identity that costs nothing to ask for on any
// thread: std::this_thread::get_id() is winpthreads' pthread_self() on
// MinGW, which allocates the first time a thread it did not start (a host's
// audio thread) asks.
#if defined(_WIN32)
using ThreadId = unsigned long;
ThreadId currentThread() { return GetCurrentThreadId(); }
#else
using ThreadId = pthread_t;
ThreadId currentThread() { return pthread_self(); }
#endif
constexpr ThreadId noThread {};

// Held while a plan is made or destroyed. Recursive: the public planners end
// in fftwf_mkapiplan, which is wrapped as well so that every plan is counted.
std::recursive_mutex planLock;
int livePlans = 0; // under planLock
// The thread inside a planner or fftwf_destroy_plan, if any (set under planLock).
// Not thread_local: MinGW's emulated thread-local storage allocates on a
// thread's first access, which could be an audio thread's.
std::atomic<ThreadId> planningThread { noThread };

int sizeClassFor (size_t size)
{
    int c = 6;
    while (((size_t) 1 << c) < size + headerSize)
        ++c;
    return c;
}

char* allocate (size_t bytes, int tag)
{
    auto* block = static_cast<char*> (__real_fftwf_malloc_plain (bytes));
    if (block != nullptr)
        *reinterpret_cast<int*> (block) = tag;
    return block;
}

char* allocateClass (int sizeClass) { return allocate ((size_t) 1 << sizeClass, sizeClass); }

void keep (char* block)
{
    const auto c = *reinterpret_cast<int*> (block);
    if (c != fromSystem)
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

// Called under planLock, with no plan left, so no transform can be running.
void emptyCache()
{
    for (int c = 0; c < numClasses; ++c)
    {
        for (auto& slot : cache[c])
            if (auto* block = slot.exchange (nullptr, std::memory_order_acquire))
                __real_fftwf_ifree (block);
        stocked[c] = false;
    }
}

// Runs a planner or a plan's destruction with its memory from the system.
template <typename Fn>
auto planning (Fn&& fn)
{
    const std::lock_guard<std::recursive_mutex> lock (planLock);
    const auto outer = planningThread.exchange (currentThread());
    struct Restore
    {
        ThreadId previous;
        ~Restore() { planningThread = previous; }
    } restore { outer };
    return fn();
}
} // namespace

extern "C"
{
void* __wrap_fftwf_malloc_plain (size_t size)
{
    if (planningThread.load (std::memory_order_relaxed) == currentThread())
    {
        auto* block = allocate (size + headerSize, fromSystem);
        return block != nullptr ? block + headerSize : nullptr;
    }

    const auto c = sizeClassFor (size);
    if (c >= numClasses)
        return nullptr;

    for (auto& slot : cache[c])
        if (auto* block = slot.exchange (nullptr, std::memory_order_acquire))
            return static_cast<char*> (block) + headerSize;

    if (c <= largestStockedClass && ! stocked[c].exchange (true))
        for (int i = 1; i < blocksToStock; ++i)
            if (auto* spare = allocateClass (c))
                keep (spare);

    auto* block = allocateClass (c);
    return block != nullptr ? block + headerSize : nullptr;
}

void __wrap_fftwf_ifree (void* pointer) { release (pointer); }
void __wrap_fftwf_ifree0 (void* pointer) { release (pointer); }

FftwPlan __wrap_fftwf_plan_dft_1d (int n, FftwComplex* in, FftwComplex* out, int sign, unsigned flags)
{
    return planning ([&] { return __real_fftwf_plan_dft_1d (n, in, out, sign, flags); });
}

FftwPlan __wrap_fftwf_plan_dft_r2c_1d (int n, float* in, FftwComplex* out, unsigned flags)
{
    return planning ([&] { return __real_fftwf_plan_dft_r2c_1d (n, in, out, flags); });
}

FftwPlan __wrap_fftwf_plan_dft_c2r_1d (int n, FftwComplex* in, float* out, unsigned flags)
{
    return planning ([&] { return __real_fftwf_plan_dft_c2r_1d (n, in, out, flags); });
}

// Every planner ends here: this counts the plans, whichever planner made them.
void* __wrap_fftwf_mkapiplan (int sign, unsigned flags, void* problem)
{
    return planning ([&]
    {
        auto* plan = __real_fftwf_mkapiplan (sign, flags, problem);
        if (plan != nullptr)
            ++livePlans;
        return plan;
    });
}

void __wrap_fftwf_destroy_plan (FftwPlan plan)
{
    if (plan == nullptr)
        return;

    planning ([&]
    {
        __real_fftwf_destroy_plan (plan);
        if (--livePlans == 0)
        {
            fftwf_cleanup();
            emptyCache();
        }
        return 0;
    });
}
}
