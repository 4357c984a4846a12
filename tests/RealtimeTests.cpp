// processBlock must not allocate: the host's audio thread may not wait for the
// system allocator. On glibc every malloc of the process is counted here while
// a block is being processed (operator new ends in malloc too).

#include "ProcessorRig.h"

#if defined(__GLIBC__)
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace
{
// volatile: the compiler may assume that operator new, which ends in the
// malloc below, leaves the caller's globals alone (GCC 16 does, by default),
// and would then keep these in registers across it.
thread_local volatile bool counting = false;
thread_local volatile int allocations = 0;
} // namespace

extern "C" void* malloc (size_t size)
{
    if (counting) allocations = allocations + 1;
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    if (counting) allocations = allocations + 1;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, size_t size)
{
    if (counting) allocations = allocations + 1;
    return __libc_realloc (pointer, size);
}

TEST (Realtime, ProcessBlockDoesNotAllocate)
{
    struct Case { const char* name; bool power, limiter; int channels, prepared, block; };
    const Case cases[] = {
        { "power on, stereo",               true,  false, 2, 256, 256 },
        { "power and limiter on, mono",     true,  true,  1, 512, 100 },
        { "power off",                      false, true,  2, 256, 256 },
        { "block larger than prepared",     true,  true,  2, 64,  1000 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.channels, c.prepared);
        auto& processor = rig.processor;
        processor.powerOn = c.power;
        processor.limiterOn = c.limiter;

        juce::AudioBuffer<float> buffer (c.channels, c.block);
        juce::MidiBuffer midi;
        juce::Random random (3);

        allocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.block; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            counting = true;
            processor.processBlock (buffer, midi);
            counting = false;
        }
        EXPECT_EQ ((int) allocations, 0) << c.name;
    }
}

TEST (Realtime, AllocationCounterSeesAllocations)
{
    // The compiler may remove a new/delete pair whose pointer never escapes
    // (GCC 16 does): publishing the pointer keeps the allocations real.
    static std::vector<float>* volatile escaped = nullptr;

    allocations = 0;
    counting = true;
    escaped = new std::vector<float> (1000);
    counting = false;
    EXPECT_GE ((int) allocations, 2);
    delete escaped;
    escaped = nullptr;
}
#endif
