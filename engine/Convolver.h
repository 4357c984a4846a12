#pragma once

#include "Partitioning.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace velmoria
{
struct ConvolverState;

// The engine behind juce::dsp::Convolution: it convolves each of two channels
// with a channel of the response (the first, if it has one), with no latency
// of its own, in the partitions choosePartitioning() gives; two channels of
// one response as one complex signal (PairedSpectra). Convolution makes
// engines on its loader thread and hands them to the audio thread, which
// processes with one and, when another replaces it, may be where it is
// destroyed: so destroying an engine frees nothing. Its memory is retired and
// freed by collectRetired(), which the next engine's construction and the
// processor call, off the audio thread.
class Convolver
{
public:
    // What juce::dsp::Convolution asks for. A head size only changes how
    // JUCE's own engine partitions, which this one chooses itself; a
    // latency delays the output by maxBufferSize samples. numChannels: how
    // many channels it will be given (two channels of one response share
    // their transforms, which one channel alone would pay for).
    Convolver (const juce::AudioBuffer<float>& response,
               int maxBlockSize,
               int maxBufferSize,
               juce::dsp::Convolution::NonUniform headSize,
               bool isZeroDelay,
               int numChannels);
    Convolver (const juce::AudioBuffer<float>& response, int maxBlockSize, int numChannels = 2);
    ~Convolver();

    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    void reset() noexcept;

    // Channels beyond the engine's two (or beyond the input's) get channel 0's output.
    void processSamples (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept;

    int getIRSize() const noexcept    { return responseLength; }
    int getLatency() const noexcept   { return latency; }
    int getBlockSize() const noexcept { return blockSize; }
    const Partitioning& getPartitioning() const noexcept;

    // Frees every engine destroyed since the last call. Not on an audio thread.
    static void collectRetired();

    // Destroyed engines' memory goes to collectRetired(), not to the system.
    static void* operator new (size_t size);
    static void operator delete (void* memory) noexcept;

private:
    ConvolverState* const state;
    const int responseLength, latency, blockSize;
};
} // namespace velmoria
