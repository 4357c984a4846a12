// Time per processBlock for a stereo track at 44.1 kHz, for each switch
// setting and a few host block sizes. "audio" is how many seconds of audio
// one core processes per second (e.g. 100/s: 1 % of a core in playback).

#include "VelmoriaPluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 44100.0;

void processBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const bool power = state.range (1) != 0;
    const bool limiter = state.range (2) != 0;

    juce::ScopedJuceInitialiser_GUI juce;
    VelmoriaPluginProcessor processor;
    processor.powerOn = power;
    processor.limiterOn = limiter;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto seconds = (double) blockSize / sampleRate;
    state.counters["audio"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (juce::String (power ? "power on" : "power off").toStdString() + (limiter ? ", limiter on" : ", limiter off"));
}
} // namespace

BENCHMARK (processBlock)
    ->ArgsProduct ({ { 64, 256, 1024 }, { 1 }, { 0, 1 } })
    ->Args ({ 256, 0, 0 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
