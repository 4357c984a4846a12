#pragma once

// What the benchmarks share: a bare VST3 host's view of one activated
// instance, CPU and heap readings, and the plug-in's own response, probed
// through the VST3 interface.

#include "Vst3Module.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>
#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX // std::min and std::max below, not windows.h's macros
 #endif
 #define PSAPI_VERSION 2 // GetProcessMemoryInfo from kernel32
 #include <windows.h>
 #include <psapi.h>
#else
 #include <malloc.h>
 #include <sys/resource.h>
#endif

namespace benchmarkhost
{
using namespace Steinberg;

inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

inline double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Wall time of each block (or each cycle of blocks over many instances), for
// the heaviest one. Engines that spread work over several blocks repeat a
// pattern at most 4096 samples long, so a block's place in that cycle says
// how much work it has; the median over the cycles of each place's times
// keeps preemption and interrupts on a busy machine out of the figure, and
// the slowest place is the heaviest block.
class BlockTimes
{
public:
    static constexpr const char* description =
        "wall time of the heaviest block of the engine's cycle (4096 samples), the median over cycles";

    // `blocks` rounded down to whole cycles (one at least), so that every place is timed as often.
    static int wholeCycles (int blocks, int block) { return std::max (1, blocks / cycleLength (block)) * cycleLength (block); }

    explicit BlockTimes (int block) : times ((size_t) cycleLength (block)) {}

    // Starts a run of blocks; each lap() then times the block since the last.
    void start() { last = std::chrono::steady_clock::now(); }

    void lap()
    {
        const auto now = std::chrono::steady_clock::now();
        times[next].push_back (std::chrono::duration<double> (now - last).count());
        next = (next + 1) % times.size();
        last = now;
    }

    double slowest() const
    {
        double result = 0.0;
        for (const auto& place : times)
            if (! place.empty())
                result = std::max (result, median (place));
        return result;
    }

private:
    static int cycleLength (int block) { return std::max (1, 4096 / block); }

    std::vector<std::vector<double>> times;
    size_t next = 0;
    std::chrono::steady_clock::time_point last;
};

// Heap memory in use, from the allocator's own count, so that memory freed
// and reused between measurements does not blur the figure.
inline double heapMiB()
{
   #if defined(_WIN32)
    _HEAPINFO block {};
    size_t used = 0;
    while (_heapwalk (&block) == _HEAPOK)
        if (block._useflag == _USEDENTRY)
            used += block._size;
    return (double) used / (1024.0 * 1024.0);
   #else
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
   #endif
}

// The process's peak resident memory so far (the peak working set on Windows).
inline double peakResidentMiB()
{
   #if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters {};
    GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters));
    return (double) counters.PeakWorkingSetSize / (1024.0 * 1024.0);
   #else
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
   #endif
}

// One instance, power on and limiter off, as the host sees it: activated at
// once, or set up and activated later (as a host loading a project does).
struct Instance
{
    Instance (Vst3Module& module, double rate, int channels, int maxBlock, bool activateNow = true)
        : channels (channels)
    {
        PClassInfo info {};
        module.factory->getClassInfo (0, &info);
        if (module.factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk)
            return;
        component->initialize (nullptr);
        component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);

        Vst::SpeakerArrangement arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&arrangement, 1, &arrangement, 1);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
        processor->setupProcessing (setup);
        if (activateNow)
            activate();
    }

    // Where JUCE's wrapper calls prepareToPlay.
    void activate()
    {
        component->setActive (true);
        processor->setProcessing (true);
    }

    ~Instance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    void process (float** in, float** out, int numSamples)
    {
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = channels;
        input.channelBuffers32 = in;
        output.channelBuffers32 = out;

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        processor->process (data);
    }

    int channels;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
};

// The response file's length once trimmed as the convolution trims it
// (samples below -80 dBFS at either end), at the file's own rate.
inline int trimmedResponseLength (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        file.createInputStream().release(), true));
    if (reader == nullptr)
        return 0;
    juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, false);
    const auto* x = samples.getReadPointer (0);
    const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
    int first = 0, last = samples.getNumSamples() - 1;
    while (first < last && std::abs (x[first]) < threshold) ++first;
    while (last > first && std::abs (x[last]) < threshold) --last;
    return last - first + 1;
}

struct Signal
{
    Signal (int channels, int length) : data ((size_t) channels, std::vector<float> ((size_t) length))
    {
        juce::Random random (1);
        for (auto& channel : data)
            for (auto& v : channel) v = random.nextFloat() - 0.5f;
    }

    std::vector<float*> at (int start)
    {
        std::vector<float*> pointers;
        for (auto& channel : data) pointers.push_back (channel.data() + start);
        return pointers;
    }

    std::vector<std::vector<float>> data;
};

// The trimmed response's length once resampled to `rate`, as the convolution resamples it.
inline int responseLengthAt (int responseLength44k, double rate)
{
    return (int) std::lround (responseLength44k * rate / 44100.0);
}

// The plug-in's answer to a unit impulse, as long as the trimmed response
// resampled to `rate`: the response exactly as its engine holds it.
inline std::vector<float> probeResponse (Vst3Module& module, int responseLength44k, double rate, int block)
{
    const auto length = responseLengthAt (responseLength44k, rate);
    std::vector<float> response;
    Instance probe (module, rate, 1, block);
    std::vector<float> in ((size_t) block), out ((size_t) block);
    for (int start = 0; start < length; start += block)
    {
        std::fill (in.begin(), in.end(), 0.0f);
        if (start == 0) in[0] = 1.0f;
        float* i[] = { in.data() };
        float* o[] = { out.data() };
        probe.process (i, o, block);
        response.insert (response.end(), out.begin(), out.end());
    }
    response.resize ((size_t) length);
    return response;
}
} // namespace benchmarkhost
