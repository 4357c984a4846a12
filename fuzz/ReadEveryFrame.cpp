// libFuzzer entry point for the renderer's input layer: opens the bytes as the
// renderer opens a file, then reads every frame it promises. Built once per
// format family (VELMORIA_FUZZ_AIFF picks AIFF/AIFF-C over WAV/RF64), so each
// target's mutations stay within its own format.

#include "InputFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace
{
bool isWanted (const uint8_t* data, size_t size)
{
    const auto is = [&] (const char* tag, size_t at) { return size >= at + 4 && std::memcmp (data + at, tag, 4) == 0; };
#if VELMORIA_FUZZ_AIFF
    return is ("FORM", 0) && (is ("AIFF", 8) || is ("AIFC", 8));
#else
    return (is ("RIFF", 0) || is ("RF64", 0)) && is ("WAVE", 8);
#endif
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! isWanted (data, size))
        return -1; // keeps the corpus to this target's format

    InputFile input;
    try
    {
        input = openInputStream (std::make_unique<juce::MemoryInputStream> (data, size, false), "input");
    }
    catch (const std::exception&)
    {
        std::abort(); // the input layer refuses with fail(), never with a standard exception
    }
    catch (...)
    {
        return 0; // refused with one error line, as the renderer would
    }

    // Everything the layer accepted must be there to read, and finite in size.
    auto& reader = *input.reader;
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block ((int) reader.numChannels, blockSize);
    for (juce::int64 start = 0; start < reader.lengthInSamples; start += blockSize)
    {
        const auto frames = (int) juce::jmin ((juce::int64) blockSize, reader.lengthInSamples - start);
        if (! reader.read (block.getArrayOfWritePointers(), block.getNumChannels(), start, frames))
            __builtin_trap();
    }
    return 0;
}
