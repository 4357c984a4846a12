// What the plug-in costs a host, measured through the VST3 interface as a host
// calls it, against the cost floor of the same convolution (FloorConvolver.h)
// and against the same plug-in built on JUCE's own fallback FFT.
//
// Figures are CPU time of the processing thread per second of audio, the
// median of several rounds; within a round the contenders run in turn, in
// rotating order, so that the machine's drifting load hits all of them.
// --compare adds another build of the plug-in (an earlier release's bundle)
// as a fourth contender, and each figure's ratio to it. Every block is also
// timed on its own, for the slowest block of the engine's cycle. Last, the
// partitioning the engine chose for each rate and block.
//
//   velmoria-benchmark [--quick] [--rounds=N] [--seconds=S] [--block=N] [--rate=R] [--compare=BUNDLE]

#include "BenchmarkHost.h"
#include "FloorConvolver.h"

#include <engine/Partitioning.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace benchmarkhost;
using Module = Vst3Module;

namespace
{
// `block` is used both as the maximum block size announced at setup and as the size of each
// process call, so no contender sees a partial block.
struct Config { double rate; int channels; int block; };

struct Row
{
    Config config;
    double plugin, floor, juceFft, compared, worstDifference;
    double pluginSlowest, comparedSlowest;
};

struct Measured
{
    double cpu;     // median CPU seconds per second of audio
    double slowest; // seconds, the heaviest block of the cycle (BlockTimes)
};

// Runs every contender over `seconds` of audio per round, each block timed
// on its own as well.
std::vector<Measured> measure (std::vector<std::function<void()>>& contenders, int block, int blocksPerRound, double audioSeconds, int rounds)
{
    std::vector<std::vector<double>> times (contenders.size());
    std::vector<BlockTimes> blockTimes (contenders.size(), BlockTimes (block));
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < contenders.size(); ++k)
        {
            const auto which = (k + (size_t) round) % contenders.size();
            const auto start = threadSeconds();
            blockTimes[which].start();
            for (int b = 0; b < blocksPerRound; ++b)
            {
                contenders[which]();
                blockTimes[which].lap();
            }
            times[which].push_back ((threadSeconds() - start) / audioSeconds);
        }

    std::vector<Measured> results;
    for (size_t k = 0; k < contenders.size(); ++k)
        results.push_back ({ median (times[k]), blockTimes[k].slowest() });
    return results;
}

Row benchmarkConfig (Module& fftw, Module& juceFft, Module* compare, int responseLength44k, Config config, double seconds, int rounds)
{
    const auto block = config.block;
    const auto channels = config.channels;
    Instance plugin (fftw, config.rate, channels, block);
    Instance fallback (juceFft, config.rate, channels, block);
    std::unique_ptr<Instance> other;
    if (compare != nullptr)
        other = std::make_unique<Instance> (*compare, config.rate, channels, block);

    // The response exactly as the plug-in's engine holds it.
    const auto response = probeResponse (fftw, responseLength44k, config.rate, block);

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
        if (other != nullptr)
            other->process (in.data(), out.data(), block);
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
    if (other != nullptr)
        contenders.push_back ([&] { auto in = input.at (next()); auto out = output.at (0); other->process (in.data(), out.data(), block); });

    const auto blocksPerRound = BlockTimes::wholeCycles ((int) (seconds * config.rate) / block, block);
    const auto audioSeconds = blocksPerRound * block / config.rate;
    const auto m = measure (contenders, block, blocksPerRound, audioSeconds, rounds);
    const auto compared = other != nullptr ? m[3] : Measured {};
    return { config, m[0].cpu, m[1].cpu, m[2].cpu, compared.cpu, worst, m[0].slowest, compared.slowest };
}

void printCreationAndMemory (Module& fftw, int rounds)
{
    // Instance creation to the end of its first processed block, wall time.
    std::vector<double> creation;
    // At least three creations, even when a quick run asks for a single round.
    for (int round = 0; round < std::max (3, rounds); ++round)
    {
        // Filled before the clock starts, so that generating noise is not counted.
        Signal input (2, 512), output (2, 512);
        const auto start = std::chrono::steady_clock::now();
        Instance instance (fftw, 44100.0, 2, 512);
        auto in = input.at (0);
        auto out = output.at (0);
        instance.process (in.data(), out.data(), 512);
        // Read while the instance still exists, which keeps its teardown out of the time.
        creation.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::printf ("\ninstance creation to first processed block (stereo, 44.1 kHz, 512): median %.1f ms\n", median (creation));

    // Heap memory that each activated instance adds.
    constexpr int count = 16;
    for (const auto rate : { 44100.0, 96000.0 })
        for (const auto block : { 64, 512, 4096 })
        {
            // Declared inside the loop so that one configuration's instances are gone before the
            // next baseline is read.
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
        std::fprintf (stderr, "usage: velmoria-benchmark [--quick] [--rounds=N] [--seconds=S] [--block=1..8192] [--rate=8000..384000] [--compare=BUNDLE]\n");
        return 2;
    }

    Module fftw (VELMORIA_VST3_BUNDLE), juceFft (VELMORIA_JUCE_FFT_BUNDLE);
    std::unique_ptr<Module> compare;
    if (args.containsOption ("--compare"))
        compare = std::make_unique<Module> (args.getValueForOption ("--compare"));
    const auto responseLength = trimmedResponseLength (juce::File (VELMORIA_IMPULSE_RESPONSE));
    if (fftw.factory == nullptr || juceFft.factory == nullptr || (compare != nullptr && compare->factory == nullptr) || responseLength <= 0)
    {
        std::fprintf (stderr, "velmoria-benchmark: cannot load the bundles or the response\n");
        return 1;
    }

    std::printf ("CPU time per second of audio through the VST3 interface (ms/s), power on, limiter off;\n"
                 "median of %d rounds of %.2f s of audio, contenders interleaved. floor: FFTW convolver\n"
                 "of the same response in uniform partitions of the block; juce-fft: the plug-in on JUCE's\n"
                 "fallback FFT. slowest: %s\n\n", rounds, seconds, BlockTimes::description);
    std::printf ("%8s %3s %6s %9s %9s %7s %9s %7s %10s %10s", "rate", "ch", "block", "plug-in", "floor", "ratio", "juce-fft", "ratio",
                 "max |diff|", "slowest us");
    if (compare != nullptr)
        std::printf (" %9s %7s %10s %9s %9s", "compared", "ratio", "slowest us", "CPU x cmp", "slow x cmp");
    std::printf ("\n");

    bool agree = true;
    for (const auto rate : rates)
        for (const auto channels : { 1, 2 })
            for (const auto block : blocks)
            {
                const auto row = benchmarkConfig (fftw, juceFft, compare.get(), responseLength, { rate, channels, block }, seconds, rounds);
                std::printf ("%8.0f %3d %6d %9.2f %9.2f %7.2f %9.2f %7.2f %10.1e %10.2f", rate, channels, block,
                             1000.0 * row.plugin, 1000.0 * row.floor, row.plugin / row.floor,
                             1000.0 * row.juceFft, row.juceFft / row.floor, (double) row.worstDifference,
                             1.0e6 * row.pluginSlowest);
                if (compare != nullptr)
                    std::printf (" %9.2f %7.2f %10.2f %9.2f %9.2f", 1000.0 * row.compared, row.compared / row.floor,
                                 1.0e6 * row.comparedSlowest, row.plugin / row.compared, row.pluginSlowest / row.comparedSlowest);
                std::printf ("\n");
                std::fflush (stdout);
                agree = agree && row.worstDifference < 1.0e-4f;
            }

    // What the engine ran: its partitioning depends on the block and on the
    // response's length at the rate.
    std::printf ("\npartitioning (response of %d samples at 44.1 kHz):\n", responseLength);
    for (const auto rate : rates)
        for (const auto block : blocks)
        {
            const auto length = (size_t) responseLengthAt (responseLength, rate);
            std::printf ("%8.0f Hz, %zu samples, %s\n", rate, length,
                         velmoria::choosePartitioning (length, (size_t) block).describe().c_str());
        }

    printCreationAndMemory (fftw, rounds);

    if (! agree)
    {
        std::fprintf (stderr, "velmoria-benchmark: the floor convolver and the plug-in disagree\n");
        return 1;
    }
    return 0;
}
