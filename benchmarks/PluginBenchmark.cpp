// What the plug-in costs a host, measured through the VST3 interface as a host
// calls it, against the cost floor of the same convolution (FloorConvolver.h)
// and against the same plug-in built on JUCE's own fallback FFT.
//
// Figures are CPU time of the processing thread per second of audio, the
// median of several rounds; within a round the three contenders run in turn,
// in rotating order, so that the machine's drifting load hits all of them.
//
//   velmoria-benchmark [--quick] [--rounds=N] [--seconds=S] [--block=N] [--rate=R]

#include "FloorConvolver.h"
#include "Vst3Module.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <functional>

using namespace Steinberg;

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Heap memory in use, from the allocator's own count, so that memory freed
// and reused between measurements does not blur the figure.
double heapMiB()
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

using Module = Vst3Module;

// One activated instance, power on and limiter off, as the host sees it.
struct Instance
{
    Instance (Module& module, double rate, int channels, int maxBlock)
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

// The compiled-in response's length once trimmed as the convolution trims it
// (samples below -80 dBFS at either end), at the file's own rate.
int trimmedResponseLength()
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        juce::File (VELMORIA_IMPULSE_RESPONSE).createInputStream().release(), true));
    if (reader == nullptr)
        return 0;
    juce::AudioBuffer<float> file (1, (int) reader->lengthInSamples);
    reader->read (&file, 0, file.getNumSamples(), 0, true, false);
    const auto* x = file.getReadPointer (0);
    const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
    int first = 0, last = file.getNumSamples() - 1;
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

struct Config { double rate; int channels; int block; };

struct Row
{
    Config config;
    double plugin, floor, juceFft, worstDifference;
};

// Runs every contender over `seconds` of audio per round and returns each
// one's median CPU seconds per second of audio.
std::vector<double> measure (std::vector<std::function<void()>>& contenders, int blocksPerRound, double audioSeconds, int rounds)
{
    std::vector<std::vector<double>> times (contenders.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < contenders.size(); ++k)
        {
            const auto which = (k + (size_t) round) % contenders.size();
            const auto start = threadSeconds();
            for (int b = 0; b < blocksPerRound; ++b)
                contenders[which]();
            times[which].push_back ((threadSeconds() - start) / audioSeconds);
        }

    std::vector<double> medians;
    for (auto& t : times) medians.push_back (median (t));
    return medians;
}

Row benchmarkConfig (Module& fftw, Module& juceFft, int responseLength44k, Config config, double seconds, int rounds)
{
    const auto block = config.block;
    const auto channels = config.channels;
    Instance plugin (fftw, config.rate, channels, block);
    Instance fallback (juceFft, config.rate, channels, block);

    // The response exactly as the plug-in's engine holds it: the plug-in's
    // answer to a unit impulse, as long as the trimmed, resampled response.
    const auto length = (int) std::lround (responseLength44k * config.rate / 44100.0);
    std::vector<float> response;
    {
        Instance probe (fftw, config.rate, 1, block);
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
    }

    std::vector<std::unique_ptr<FloorConvolver>> floors;
    for (int c = 0; c < channels; ++c)
        floors.push_back (std::make_unique<FloorConvolver> (response.data(), response.size(), (size_t) block));

    // One second of input, looped; separate output buffers as hosts give them.
    const auto loopLength = std::max (block, (int) config.rate / block * block);
    Signal input (channels, loopLength), output (channels, block), floorOutput (channels, block);

    // Both must do the same work: compare the first second of output.
    float worst = 0.0f;
    for (int start = 0; start < loopLength; start += block)
    {
        auto in = input.at (start);
        auto out = output.at (0);
        plugin.process (in.data(), out.data(), block);
        for (int c = 0; c < channels; ++c)
        {
            auto* y = floorOutput.data[(size_t) c].data();
            std::copy (in[(size_t) c], in[(size_t) c] + block, y);
            floors[(size_t) c]->process (y, (size_t) block);
            for (int i = 0; i < block; ++i)
                worst = std::max (worst, std::abs (y[i] - out[(size_t) c][i]));
        }
        fallback.process (in.data(), out.data(), block);
    }

    int position = 0;
    const auto next = [&] { const auto p = position; position = (position + block) % loopLength; return p; };
    std::vector<std::function<void()>> contenders {
        [&] { auto in = input.at (next()); auto out = output.at (0); plugin.process (in.data(), out.data(), block); },
        [&] {
            auto in = input.at (next());
            for (int c = 0; c < channels; ++c)
            {
                auto* y = floorOutput.data[(size_t) c].data();
                std::copy (in[(size_t) c], in[(size_t) c] + block, y);
                floors[(size_t) c]->process (y, (size_t) block);
            }
        },
        [&] { auto in = input.at (next()); auto out = output.at (0); fallback.process (in.data(), out.data(), block); },
    };

    const auto blocksPerRound = std::max (1, (int) (seconds * config.rate) / block);
    const auto audioSeconds = blocksPerRound * block / config.rate;
    const auto medians = measure (contenders, blocksPerRound, audioSeconds, rounds);
    return { config, medians[0], medians[1], medians[2], worst };
}

void printCreationAndMemory (Module& fftw, int rounds)
{
    // Instance creation to the end of its first processed block, wall time.
    std::vector<double> creation;
    for (int round = 0; round < std::max (3, rounds); ++round)
    {
        Signal input (2, 512), output (2, 512);
        const auto start = std::chrono::steady_clock::now();
        Instance instance (fftw, 44100.0, 2, 512);
        auto in = input.at (0);
        auto out = output.at (0);
        instance.process (in.data(), out.data(), 512);
        creation.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::printf ("\ninstance creation to first processed block (stereo, 44.1 kHz, 512): median %.1f ms\n", median (creation));

    // Heap memory that each activated instance adds.
    constexpr int count = 16;
    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto block : { 64, 512, 4096 })
        {
            std::vector<std::unique_ptr<Instance>> instances;
            const auto before = heapMiB();
            for (int i = 0; i < count; ++i)
                instances.push_back (std::make_unique<Instance> (fftw, rate, 2, block));
            std::printf ("memory added per instance (stereo, %.1f kHz, %d): %.2f MiB\n", rate / 1000.0, block, (heapMiB() - before) / count);
        }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::ArgumentList args (argc, argv);
    const bool quick = args.containsOption ("--quick");
    const auto option = [&] (const char* name, double fallback)
    {
        return args.containsOption (name) ? args.getValueForOption (name).getDoubleValue() : fallback;
    };
    const auto rounds = (int) option ("--rounds", quick ? 1 : 7);
    const auto seconds = option ("--seconds", quick ? 0.05 : 1.0);
    auto blocks = quick ? std::vector<int> { 64, 1024 } : std::vector<int> { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
    auto rates = std::vector<double> { 44100.0, 96000.0 };
    if (args.containsOption ("--block"))
        blocks = { (int) option ("--block", 0) };
    if (args.containsOption ("--rate"))
        rates = { option ("--rate", 0) };

    if (rounds < 1 || seconds <= 0.0 || blocks[0] < 1 || blocks[0] > 8192 || rates[0] < 8000.0 || rates[0] > 384000.0)
    {
        std::fprintf (stderr, "usage: velmoria-benchmark [--quick] [--rounds=N] [--seconds=S] [--block=1..8192] [--rate=8000..384000]\n");
        return 2;
    }

    Module fftw (VELMORIA_VST3_BUNDLE), juceFft (VELMORIA_JUCE_FFT_BUNDLE);
    const auto responseLength = trimmedResponseLength();
    if (fftw.factory == nullptr || juceFft.factory == nullptr || responseLength <= 0)
    {
        std::fprintf (stderr, "velmoria-benchmark: cannot load the bundles or the response\n");
        return 1;
    }

    std::printf ("CPU time per second of audio through the VST3 interface (ms/s), power on, limiter off;\n"
                 "median of %d rounds of %.2f s of audio, contenders interleaved. floor: FFTW convolver\n"
                 "of the same response and partitions; juce-fft: the plug-in on JUCE's fallback FFT.\n\n", rounds, seconds);
    std::printf ("%8s %3s %6s %9s %9s %7s %9s %7s %10s\n", "rate", "ch", "block", "plug-in", "floor", "ratio", "juce-fft", "ratio", "max |diff|");

    bool agree = true;
    for (const auto rate : rates)
        for (const auto channels : { 1, 2 })
            for (const auto block : blocks)
            {
                const auto row = benchmarkConfig (fftw, juceFft, responseLength, { rate, channels, block }, seconds, rounds);
                std::printf ("%8.0f %3d %6d %9.2f %9.2f %7.2f %9.2f %7.2f %10.1e\n", rate, channels, block,
                             1000.0 * row.plugin, 1000.0 * row.floor, row.plugin / row.floor,
                             1000.0 * row.juceFft, row.juceFft / row.floor, (double) row.worstDifference);
                std::fflush (stdout);
                agree = agree && row.worstDifference < 1.0e-4f;
            }

    printCreationAndMemory (fftw, rounds);

    if (! agree)
    {
        std::fprintf (stderr, "velmoria-benchmark: the floor convolver and the plug-in disagree\n");
        return 1;
    }
    return 0;
}
