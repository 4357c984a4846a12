// processBlock must not allocate or free: the host's audio thread may not wait
// for the system allocator. Every allocation and release the processing thread
// makes is counted here while a block is being processed (operator new and
// delete end in malloc and free too): on glibc by replacing malloc and friends,
// on Windows by wrapping the C run-time's at link time. Where RealtimeSanitizer
// is linked in (Linux), each block also runs in its real-time context, which
// ends the program at any lock, sleep, wait or I/O: the processor and juce::dsp
// take no lock at all.

#include "ProcessorRig.h"
#include "RealtimeContext.h"
#include "ReferenceConvolution.h"

#include <engine/Convolver.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#if defined(__GLIBC__)
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// volatile: the compiler may assume that operator new, which ends in the
// malloc below, leaves the caller's globals alone (GCC 16 does, by default),
// and would then keep these in registers across it.
thread_local volatile bool counting = false;
thread_local volatile int allocations = 0;

void count() { if (counting) allocations = allocations + 1; }
void setCounting (bool on) { counting = on; }
// This thread's count since the last reset.
void resetCount() { allocations = 0; }
int countSoFar() { return allocations; }
void forgetThread() {}
} // namespace

extern "C" void* malloc (size_t size)                        { count(); return __libc_malloc (size); }
extern "C" void* calloc (size_t n, size_t size)              { count(); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, size_t size)              { count(); return __libc_realloc (p, size); }
extern "C" void free (void* p)                               { if (p != nullptr) count(); __libc_free (p); }
extern "C" void* memalign (size_t alignment, size_t size)    { count(); return __libc_memalign (alignment, size); }
extern "C" void* aligned_alloc (size_t alignment, size_t size) { count(); return __libc_memalign (alignment, size); }
extern "C" int posix_memalign (void** p, size_t alignment, size_t size)
{
    count();
    *p = __libc_memalign (alignment, size);
    return *p != nullptr ? 0 : 12; // ENOMEM
}

namespace
{
void* allocateAligned() { void* p = nullptr; return posix_memalign (&p, 64, 4096) == 0 ? p : nullptr; }
void freeAligned (void* p) { free (p); }
} // namespace

#elif defined(_WIN32)
#include <malloc.h>
#define NOMINMAX
#include <windows.h>

namespace
{
// Not thread_local: MinGW's emulated thread-local storage allocates on a
// thread's first access, which would land back here. A slot per thread that
// counts, taken at its first setCounting and given back by forgetThread.
constexpr int maxCountingThreads = 64;
volatile unsigned long slotThread[maxCountingThreads] = {};
volatile bool slotCounting[maxCountingThreads] = {};
volatile int slotCount[maxCountingThreads] = {};

int slotOfThisThread()
{
    const auto id = GetCurrentThreadId();
    for (int i = 0; i < maxCountingThreads; ++i)
        if (slotThread[i] == id)
            return i;
    for (int i = 0; i < maxCountingThreads; ++i)
        if (__sync_bool_compare_and_swap (&slotThread[i], 0ul, id))
        {
            slotCount[i] = 0;
            return i;
        }
    std::abort();
}

void count()
{
    const auto id = GetCurrentThreadId();
    for (int i = 0; i < maxCountingThreads; ++i)
        if (slotThread[i] == id && slotCounting[i])
            slotCount[i] = slotCount[i] + 1;
}
void setCounting (bool on) { slotCounting[slotOfThisThread()] = on; }
void resetCount() { slotCount[slotOfThisThread()] = 0; }
int countSoFar() { return slotCount[slotOfThisThread()]; }
void forgetThread() { slotThread[slotOfThisThread()] = 0; }
} // namespace

// Linked with --wrap for these names (velmoria_count_allocations in cmake/platform/Windows.cmake).
// The aligned allocator is declared dllimport, by the run-time's headers and
// in libstdc++'s aligned operator new, so its callers go through the import
// table: those table entries are what is wrapped, and they point here.
using AlignedMalloc = void* (*) (size_t, size_t);
using AlignedRealloc = void* (*) (void*, size_t, size_t);
using AlignedFree = void (*) (void*);

extern "C"
{
void* __real_malloc (size_t);
void* __real_calloc (size_t, size_t);
void* __real_realloc (void*, size_t);
void __real_free (void*);
extern AlignedMalloc __real___imp__aligned_malloc;
extern AlignedRealloc __real___imp__aligned_realloc;
extern AlignedFree __real___imp__aligned_free;

void* __wrap_malloc (size_t size)               { count(); return __real_malloc (size); }
void* __wrap_calloc (size_t n, size_t size)     { count(); return __real_calloc (n, size); }
void* __wrap_realloc (void* p, size_t size)     { count(); return __real_realloc (p, size); }
void __wrap_free (void* p)                      { if (p != nullptr) count(); __real_free (p); }
}

namespace
{
void* alignedMalloc (size_t size, size_t alignment)            { count(); return __real___imp__aligned_malloc (size, alignment); }
void* alignedRealloc (void* p, size_t size, size_t alignment)  { count(); return __real___imp__aligned_realloc (p, size, alignment); }
void alignedFree (void* p)                                     { if (p != nullptr) count(); __real___imp__aligned_free (p); }
} // namespace

extern "C"
{
AlignedMalloc __wrap___imp__aligned_malloc = alignedMalloc;
AlignedRealloc __wrap___imp__aligned_realloc = alignedRealloc;
AlignedFree __wrap___imp__aligned_free = alignedFree;
}

namespace
{
void* allocateAligned() { return _aligned_malloc (4096, 64); }
void freeAligned (void* p) { _aligned_free (p); }
} // namespace
#endif

#if defined(__GLIBC__) || defined(_WIN32)

namespace
{
// Runs the processor over `blocks` blocks of noise and returns how many
// allocations and releases happened inside processBlock.
int allocationsWhileProcessing (VelmoriaPluginProcessor& processor, int channels, int block, int blocks, bool flipSwitches = false)
{
    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, block));
    juce::MidiBuffer midi;
    juce::Random random (3);

    resetCount();
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        if (flipSwitches)
        {
            processor.powerOn = b % 3 != 1;
            processor.limiterOn = b % 2 == 0;
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, block);
        const realtime::ScopedContext audioThread;
        setCounting (true);
        processor.processBlock (view, midi);
        setCounting (false);
    }
    return countSoFar();
}
} // namespace

TEST (Realtime, ProcessBlockDoesNotAllocate)
{
    struct Case { const char* name; bool power, limiter; int channels, prepared, block; };
    const Case cases[] = {
        { "power on, stereo",               true,  false, 2, 256,   256 },
        { "power and limiter on, mono",     true,  true,  1, 512,   100 },
        { "power off",                      false, true,  2, 256,   256 },
        { "block larger than prepared",     true,  true,  2, 64,    1000 },
        { "prepared 16384",                 true,  true,  2, 16384, 16384 },
        { "prepared 32768",                 true,  false, 1, 32768, 32768 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.channels, c.prepared);
        rig.processor.powerOn = c.power;
        rig.processor.limiterOn = c.limiter;
        EXPECT_EQ (allocationsWhileProcessing (rig.processor, c.channels, c.block, 20), 0) << c.name;
    }
}

// Every order of calls a host may make: each must leave the output finite,
// bring the coloured onset out in the first block (no latency) once prepared,
// and never allocate in processBlock.
TEST (Realtime, EveryCallOrderAHostMayMake)
{
    const auto set = [] (VelmoriaPluginProcessor& p, int channels)
    {
        const auto s = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (s);
        layout.outputBuses.add (s);
        return p.setBusesLayout (layout);
    };

    // A click through a fresh block: how far the first milliseconds of output
    // are from the response's onset, as a relative RMS error (infinite if any
    // sample is not finite). The click passed through untouched is far off.
    const auto onsetError = [] (VelmoriaPluginProcessor& p, int channels, int block, double rate)
    {
        const auto length = juce::jmax (block, (int) (0.004 * rate) + 1);
        juce::AudioBuffer<float> buffer (channels, length);
        buffer.clear();
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, 0, 1.0f);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += block)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, start, juce::jmin (block, length - start));
            p.processBlock (view, midi);
        }
        const auto expected = expectedResponseAt (rate);
        double error = 0.0, energy = 0.0;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const auto y = (double) buffer.getSample (ch, i);
                const auto e = (size_t) i < expected.size() ? (double) expected[(size_t) i] : 0.0;
                if (! std::isfinite (y))
                    return std::numeric_limits<double>::infinity();
                error += (y - e) * (y - e);
                energy += e * e;
            }
        return std::sqrt (error / energy);
    };
    // Exact at the response's own rate. Elsewhere the interpolated response
    // is only near the processor's resampled one (0.03 to 0.15 above 44.1 kHz),
    // and below it, where resampling also filters away what lies above the
    // new Nyquist frequency, less so (0.25 at 22.05 kHz, 0.75 at 8 kHz).
    // Silence is off by 1, the untouched click by far more.
    const auto onsetTolerance = [] (double rate) { return rate == 44100.0 ? 1.0e-3 : rate > 44100.0 ? 0.3 : 0.9; };

    // Before any prepareToPlay: the block passes, nothing runs, nothing allocates.
    for (const bool limiter : { false, true })
    {
        VelmoriaPluginProcessor processor;
        processor.limiterOn = limiter;
        ASSERT_TRUE (set (processor, 2));
        EXPECT_EQ (allocationsWhileProcessing (processor, 2, 256, 5), 0) << "unprepared, limiter " << limiter;
    }

    // Block sizes, including zero-length blocks and enormous ones.
    for (const int block : { 1, 2, 3, 17, 1000, 4096, 8192, 32768 })
    {
        VelmoriaPluginProcessor processor;
        ASSERT_TRUE (set (processor, 2));
        processor.prepareToPlay (44100.0, block);
        EXPECT_LT (onsetError (processor, 2, block, 44100.0), onsetTolerance (44100.0)) << "block " << block;
        EXPECT_EQ (allocationsWhileProcessing (processor, 2, 0, 3), 0) << "empty blocks, prepared " << block;
        EXPECT_EQ (allocationsWhileProcessing (processor, 2, block, 4, true), 0) << "block " << block;
    }

    // Sample rates from 8 kHz to 384 kHz.
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        VelmoriaPluginProcessor processor;
        ASSERT_TRUE (set (processor, 2));
        processor.prepareToPlay (rate, 512);
        EXPECT_LT (onsetError (processor, 2, 512, rate), onsetTolerance (rate)) << rate << " Hz";
        EXPECT_EQ (allocationsWhileProcessing (processor, 2, 512, 4, true), 0) << rate << " Hz";
    }

    // Prepared again with another rate, block size and layout, and after
    // releaseResources.
    {
        VelmoriaPluginProcessor processor;
        struct Step { int channels; double rate; int block; bool releaseFirst; };
        const Step steps[] = { { 2, 44100.0, 512, false }, { 1, 96000.0, 64, false }, { 2, 48000.0, 4096, true }, { 2, 48000.0, 4096, false } };
        for (const auto& step : steps)
        {
            if (step.releaseFirst)
                processor.releaseResources();
            ASSERT_TRUE (set (processor, step.channels));
            processor.prepareToPlay (step.rate, step.block);
            processor.releaseResources();  // hosts may release and process again without preparing
            EXPECT_LT (onsetError (processor, step.channels, step.block, step.rate), onsetTolerance (step.rate)) << step.channels << " ch, " << step.rate;
            EXPECT_EQ (allocationsWhileProcessing (processor, step.channels, step.block, 4, true), 0) << step.channels << " ch, " << step.rate;
        }
    }
}

TEST (Realtime, AllocationCounterSeesAllocationsAndReleases)
{
    resetCount();
    setCounting (true);
    auto* block = new std::vector<float> (1000);
    // Let the pointer escape, or the optimiser may drop the new/delete pair.
    asm volatile ("" : : "g" (block) : "memory");
    auto* aligned = allocateAligned();
    setCounting (false);
    EXPECT_NE (aligned, nullptr);
    EXPECT_GE (countSoFar(), 3);

    resetCount();
    setCounting (true);
    delete block;
    freeAligned (aligned);
    setCounting (false);
    EXPECT_GE (countSoFar(), 3);

    // Another thread's allocations are its own.
    resetCount();
    std::thread other ([]
    {
        resetCount();
        setCounting (true);
        auto* p = new std::vector<float> (10);
        asm volatile ("" : : "g" (p) : "memory");
        delete p;
        setCounting (false);
        EXPECT_GE (countSoFar(), 2);
        forgetThread();
    });
    other.join();
    EXPECT_EQ (countSoFar(), 0);
}

// Instances that play on audio threads of their own while the session
// changes around them on the main thread, as it does when a user adds the
// plug-in to a track during playback, a project loads or a window opens. Each
// block runs in the real-time context and counts what it allocates.
namespace
{
struct Player
{
    explicit Player (int block) : rig (2, block, 48000.0), input (noise (block, 0.5f, block))
    {
        thread = std::thread ([this, block]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            while (! stop)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, input.data(), block);
                {
                    const realtime::ScopedContext audioThread;
                    resetCount();
                    setCounting (true);
                    rig.processor.processBlock (buffer, midi);
                    setCounting (false);
                }
                allocations += countSoFar();
                ++blocks;
            }
            forgetThread();
        });
    }

    ~Player()
    {
        stop = true;
        thread.join();
    }

    Rig rig;
    std::vector<float> input;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, allocations { 0 };
    std::thread thread;
};

std::unique_ptr<VelmoriaPluginProcessor> preparedInstance (double rate, int block)
{
    auto instance = std::make_unique<VelmoriaPluginProcessor>();
    instance->prepareToPlay (rate, block);
    return instance;
}
} // namespace

TEST (RealtimeSession, NothingAllocatesOnTheAudioThreadsWhileTheSessionChanges)
{
    std::vector<std::unique_ptr<VelmoriaPluginProcessor>> added;
    struct Change { const char* name; std::function<void()> make; };
    const Change changes[] = {
        { "instances created and prepared at blocks 32 to 4096", [&]
          {
              for (int block = 32; block <= 4096; block *= 2)
                  added.push_back (preparedInstance (48000.0, block));
          } },
        { "instances re-prepared at other rates and block sizes", [&]
          {
              added[0]->prepareToPlay (96000.0, 1000);
              added[1]->prepareToPlay (44100.0, 4096);
              added[7]->prepareToPlay (192000.0, 32);
          } },
        { "a window opened and closed", [&]
          {
              for (int i = 0; i < 3; ++i)
                  std::unique_ptr<juce::AudioProcessorEditor> (added[2]->createEditor()).reset();
          } },
        { "instances destroyed", [&] { added.clear(); } },
        // The last instance other than the players goes: what the players' FFTs
        // need must still be there.
        { "a lone instance created and destroyed", [&] { preparedInstance (48000.0, 512).reset(); } },
    };

    const int playerBlocks[] = { 512, 128, 2048, 64 };
    for (const int numPlayers : { 1, 2, 4 })
    {
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < numPlayers; ++i)
            players.push_back (std::make_unique<Player> (playerBlocks[i]));

        // Until every player has run a few more blocks.
        const auto letPlayersRun = [&]
        {
            std::vector<int> from;
            for (auto& p : players)
                from.push_back (p->blocks);
            for (size_t i = 0; i < players.size(); ++i)
                while (players[i]->blocks < from[i] + 3)
                    std::this_thread::yield();
        };

        letPlayersRun();
        for (const auto& change : changes)
        {
            std::vector<int> before;
            for (auto& p : players)
                before.push_back (p->allocations);
            change.make();
            letPlayersRun();
            for (size_t i = 0; i < players.size(); ++i)
                EXPECT_EQ (players[i]->allocations - before[i], 0)
                    << change.name << ", player " << i << " of " << numPlayers << " (block " << playerBlocks[i] << ")";
        }
    }
}

// ------------------------------------------------------------------ the engine and the host's threads
// JUCE's convolution may destroy a replaced engine on the audio thread (when
// its loader's queue is full), and that engine may hold the last reference to
// its response's spectra and FFT: destroying it must free nothing there.
TEST (RealtimeEngine, ADestroyedEngineFreesNothingWhereItIsDestroyed)
{
    // A response no other engine has, so that this one holds its spectra alone.
    juce::AudioBuffer<float> response (2, 3000);
    juce::Random random (77);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample (c, i, (random.nextFloat() - 0.5f) * 0.01f);

    for (const int block : { 64, 1024 })
    {
        auto engine = std::make_unique<velmoria::Convolver> (response, block);
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::dsp::AudioBlock<float> audio (buffer);
        for (int i = 0; i < 20; ++i)
            engine->processSamples (audio, audio);
        velmoria::Convolver::collectRetired();

        resetCount();
        {
            const realtime::ScopedContext audioThread;
            setCounting (true);
            engine.reset();
            setCounting (false);
        }
        EXPECT_EQ (countSoFar(), 0) << "block " << block;

        // What it held goes back to the system, off the audio thread.
        resetCount();
        setCounting (true);
        velmoria::Convolver::collectRetired();
        setCounting (false);
        EXPECT_GT (countSoFar(), 10) << "block " << block;
    }
}

namespace
{
// Processes `blocks` blocks of noise through each of the instances on the
// calling thread, in the real-time context, and returns what it allocated.
int allocationsOnThisThread (const std::vector<VelmoriaPluginProcessor*>& instances, int block, int blocks)
{
    const auto input = noise (block, 0.5f, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int counted = 0;
    {
        const realtime::ScopedContext audioThread;
        resetCount();
        for (int b = 0; b < blocks; ++b)
            for (auto* processor : instances)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, input.data(), block);
                setCounting (true);
                processor->processBlock (buffer, midi);
                setCounting (false);
            }
        counted = countSoFar();
    }
    forgetThread();
    return counted;
}
} // namespace

// Hosts may run as many audio threads as they like, more than the machine has
// cores; all of them transforming at once must find the FFT's scratch memory
// stocked.
TEST (RealtimeThreads, ThirtyTwoAudioThreadsAtOnceAllocateNothingOncePrepared)
{
    constexpr int numThreads = 32, instancesPerThread = 4, block = 64, blocks = 400;
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < numThreads * instancesPerThread; ++i)
        rigs.push_back (std::make_unique<Rig> (2, block, 48000.0));

    std::atomic<int> waiting { numThreads }, allocations { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
        {
            std::vector<VelmoriaPluginProcessor*> instances;
            for (int i = 0; i < instancesPerThread; ++i)
                instances.push_back (&rigs[(size_t) (t * instancesPerThread + i)]->processor);
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            allocations += allocationsOnThisThread (instances, block, blocks);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (allocations, 0);
}

#if defined(_WIN32)
// A host's audio threads come from CreateThread, not from std::thread (which
// is winpthreads' on MinGW, and registers its threads as it starts them).
// Nothing runs on such a thread before its first block: not even the test's
// own thread-local state, which winpthreads would register it for.
TEST (RealtimeThreads, ThreadsTheHostCreatedAllocateNothingFromTheirFirstBlock)
{
    struct Job
    {
        VelmoriaPluginProcessor& processor;
        juce::AudioBuffer<float> buffer;
        int allocations = -1;
    };
    for (const int block : { 64, 512, 4096 })
    {
        Rig rig (2, block, 48000.0);
        Job job { rig.processor, juce::AudioBuffer<float> (2, block) };
        const auto input = noise (block, 0.5f, block);
        for (int ch = 0; ch < 2; ++ch)
            job.buffer.copyFrom (ch, 0, input.data(), block);

        auto* thread = CreateThread (nullptr, 0, [] (void* data) -> DWORD
        {
            auto& j = *static_cast<Job*> (data);
            juce::MidiBuffer midi;
            resetCount();
            for (int b = 0; b < 4; ++b)
            {
                setCounting (true);
                j.processor.processBlock (j.buffer, midi);
                setCounting (false);
            }
            j.allocations = countSoFar();
            forgetThread();
            return 0;
        }, &job, 0, nullptr);
        ASSERT_NE (thread, nullptr);
        WaitForSingleObject (thread, INFINITE);
        CloseHandle (thread);
        EXPECT_EQ (job.allocations, 0) << "block " << block;
    }
}
#endif
#endif
