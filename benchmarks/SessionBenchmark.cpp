// What a session's worth of instances costs: N instances of a bundle loaded
// through the VST3 interface in one process, as a host loads them (no editor,
// no host run loop), then left idle, then processed at block 128 (or
// --block) on one and on two audio threads, against as many instances of the
// cost floor (FloorConvolver.h). Each cycle (a block of every instance on a
// thread) is timed too, for the slowest cycle (BlockTimes).
//
// Each measurement is a child process of its own, which loads the module
// afresh; with --compare, the child processes of the two bundles alternate,
// and each figure is the median over the rounds. Linux only: the threads,
// their CPU time and their wake-ups are read from /proc.
//
// Then a project's worth of instances is loaded at once (--load-instances,
// 64 by default): the whole load, the slowest activation, and the longest a
// constructor on another thread took meanwhile.
//
//   velmoria-session-benchmark [--quick] [--compare=OTHER.vst3] [--rounds=N] [--block=N]
//                              [--idle-seconds=S] [--audio-seconds=S] [--instances=1,16,64,128]
//                              [--load-instances=N]

#include "BenchmarkHost.h"
#include "FloorConvolver.h"
#include "ProcessThreads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>

using namespace benchmarkhost;

namespace
{
constexpr double rate = 48000.0;
int block = 128;
constexpr int channels = 2;

//============================================================================== readings from /proc
juce::String readProcFile (const juce::String& path)
{
    // /proc files report a size of zero: read them as a stream.
    juce::FileInputStream in (juce::File { path });
    return in.openedOk() ? in.readEntireStreamAsString() : juce::String();
}

double residentMiB()
{
    const auto pages = juce::StringArray::fromTokens (readProcFile ("/proc/self/statm"), false)[1].getLargeIntValue();
    return (double) pages * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

//============================================================================== audio
struct AudioCost
{
    double perProcessor; // CPU seconds per processor per second of audio
    double slowestCycle; // seconds: the slowest thread's heaviest cycle
};

// Each of `threads` audio threads processes its share of the processors, a
// block each in turn, as a host processes its tracks.
template <typename Processor>
AudioCost audioCost (std::vector<Processor*>& processors, int threads, double audioSeconds)
{
    const auto loopLength = (int) rate / block * block;
    const Signal input (channels, loopLength);
    const auto blocks = BlockTimes::wholeCycles ((int) (audioSeconds * rate) / block, block);
    std::vector<double> cpu ((size_t) threads), slowest ((size_t) threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            Signal in = input, out (channels, block);
            BlockTimes cycles (block);
            const auto start = threadSeconds();
            cycles.start();
            for (int b = 0; b < blocks; ++b)
            {
                auto inputs = in.at ((b * block) % loopLength);
                auto outputs = out.at (0);
                for (size_t p = (size_t) t; p < processors.size(); p += (size_t) threads)
                    processors[p]->process (inputs.data(), outputs.data(), block);
                cycles.lap();
            }
            cpu[(size_t) t] = threadSeconds() - start;
            slowest[(size_t) t] = cycles.slowest();
        });
    for (auto& w : workers)
        w.join();

    double total = 0.0;
    for (auto c : cpu) total += c;
    return { total / ((double) processors.size() * blocks * block / rate), *std::max_element (slowest.begin(), slowest.end()) };
}

// The floor as one stereo instance: a convolver per channel, out of place
// like the plug-in's host buffers.
struct FloorInstance
{
    explicit FloorInstance (const std::vector<float>& response)
    {
        for (int c = 0; c < channels; ++c)
            convolvers.push_back (std::make_unique<FloorConvolver> (response.data(), response.size(), (size_t) block));
    }

    void process (float** in, float** out, int numSamples)
    {
        for (int c = 0; c < channels; ++c)
        {
            std::copy (in[c], in[c] + numSamples, out[c]);
            convolvers[(size_t) c]->process (out[c], (size_t) numSamples);
        }
    }

    std::vector<std::unique_ptr<FloorConvolver>> convolvers;
};

//============================================================================== one child: one bundle, N instances
int runChild (const juce::ArgumentList& args)
{
    const auto bundle = args.getValueForOption ("--bundle");
    const auto count = args.getValueForOption ("--instances").getIntValue();
    const auto idleSeconds = args.getValueForOption ("--idle-seconds").getDoubleValue();
    const auto audioSeconds = args.getValueForOption ("--audio-seconds").getDoubleValue();
    const auto withFloor = args.containsOption ("--floor");

    auto loaded = std::make_unique<Vst3Module> (bundle);
    auto& module = *loaded;
    if (module.factory == nullptr || count < 1)
    {
        std::fprintf (stderr, "cannot load %s\n", bundle.toRawUTF8());
        return 1;
    }

    const auto heapBefore = heapMiB();
    const auto residentBefore = residentMiB();
    std::vector<std::unique_ptr<Instance>> instances;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        instances.push_back (std::make_unique<Instance> (module, rate, channels, block));
    const auto createMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count() / count;
    for (auto& instance : instances)
        if (instance->processor == nullptr)
            return 1;

    // Queued work (the responses' loads) settles first.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto heap = (heapMiB() - heapBefore) / count;
    const auto resident = (residentMiB() - residentBefore) / count;
    const auto threads = processThreadCount();

    const auto idleStart = otherThreadsActivity();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (idleSeconds));
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const auto idleEnd = otherThreadsActivity();

    std::vector<Instance*> processors;
    for (auto& instance : instances)
        processors.push_back (instance.get());
    const auto oneThread = audioCost (processors, 1, audioSeconds);
    const auto twoThreads = audioCost (processors, 2, audioSeconds);

    double floor = 0.0;
    if (withFloor)
    {
        makeFftwPlannerThreadSafe();
        const auto response = probeResponse (module, trimmedResponseLength (juce::File (VELMORIA_IMPULSE_RESPONSE)), rate, block);
        std::vector<std::unique_ptr<FloorInstance>> floors;
        std::vector<FloorInstance*> floorProcessors;
        for (int i = 0; i < count; ++i)
            floorProcessors.push_back (floors.emplace_back (std::make_unique<FloorInstance> (response)).get());
        floor = audioCost (floorProcessors, 1, audioSeconds).perProcessor;
    }

    // Unloading stops the module's threads: it must not wait for a poll.
    processors.clear();
    instances.clear();
    const auto unloadStart = std::chrono::steady_clock::now();
    loaded.reset();
    const auto unloadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - unloadStart).count();

    std::printf ("create_ms=%g heap_mib=%g rss_mib=%g threads=%d idle_cpu=%g wakeups=%g audio1_ms=%g audio2_ms=%g "
                 "slowest1_us=%g slowest2_us=%g floor_ms=%g unload_ms=%g\n",
                 createMs, heap, resident, threads,
                 100.0 * (idleEnd.cpuSeconds - idleStart.cpuSeconds) / wall,
                 (double) (idleEnd.wakeUps - idleStart.wakeUps) / wall,
                 1000.0 * oneThread.perProcessor, 1000.0 * twoThreads.perProcessor,
                 1.0e6 * oneThread.slowestCycle, 1.0e6 * twoThreads.slowestCycle, 1000.0 * floor, unloadMs);
    return 0;
}

//============================================================================== one child: a project's instances loaded at once
// Constructs N instances back to back, as a host loading a project does, then
// activates (prepares) them one after the other. Meanwhile another thread
// constructs up to 16 more, one every 5 ms, as hosts that build their
// plug-ins off the main thread do: how long can a constructor be kept waiting?
int runLoadChild (const juce::ArgumentList& args)
{
    const auto bundle = args.getValueForOption ("--bundle");
    const auto count = args.getValueForOption ("--instances").getIntValue();
    Vst3Module module (bundle);
    if (module.factory == nullptr || count < 1)
        return 1;

    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); };

    const auto start = Clock::now();
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < count; ++i)
        instances.push_back (std::make_unique<Instance> (module, rate, channels, block, false));

    std::atomic<bool> preparing { true };
    double slowestConstructor = 0.0, itsCpu = 0.0;
    std::vector<std::unique_ptr<Instance>> others;
    std::thread other ([&]
    {
        while (preparing && others.size() < 16)
        {
            const auto wall = Clock::now();
            const auto cpu = threadSeconds();
            others.push_back (std::make_unique<Instance> (module, rate, channels, block, false));
            if (const auto ms = msSince (wall); ms > slowestConstructor)
            {
                slowestConstructor = ms;
                itsCpu = 1000.0 * (threadSeconds() - cpu);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    double slowestPrepare = 0.0;
    for (auto& instance : instances)
    {
        const auto t = Clock::now();
        instance->activate();
        slowestPrepare = std::max (slowestPrepare, msSince (t));
    }
    const auto totalMs = msSince (start);
    preparing = false;
    other.join();

    std::printf ("load_ms=%g prepare_max_ms=%g ctor_max_ms=%g ctor_max_cpu_ms=%g ctors=%d\n",
                 totalMs, slowestPrepare, slowestConstructor, itsCpu, (int) others.size());
    others.clear();
    instances.clear();
    return 0;
}

//============================================================================== the parent: children, medians, the table
using Figures = std::map<juce::String, double>;

// A child of one kind (--child or --load-child) and what it printed.
bool runChildProcess (juce::StringArray command, const juce::String& bundle, int count, Figures& figures)
{
    juce::ChildProcess child;
    command.insert (0, juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    command.add ("--bundle=" + bundle);
    command.add ("--instances=" + juce::String (count));
    command.add ("--block=" + juce::String (block));
    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return false;
    const auto output = child.readAllProcessOutput();
    if (child.getExitCode() != 0)
    {
        std::fprintf (stderr, "velmoria-session-benchmark: child failed for %s at N = %d: %s\n", bundle.toRawUTF8(), count, output.toRawUTF8());
        return false;
    }
    for (const auto& token : juce::StringArray::fromTokens (output.trim(), false))
        figures[token.upToFirstOccurrenceOf ("=", false, false)] = token.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ArgumentList args (argc, argv);
    if (args.containsOption ("--block"))
        block = args.getValueForOption ("--block").getIntValue();
    if (block < 1 || block > 8192)
    {
        std::fprintf (stderr, "velmoria-session-benchmark: --block takes 1 to 8192\n");
        return 2;
    }
    if (args.containsOption ("--child"))
        return runChild (args);
    if (args.containsOption ("--load-child"))
        return runLoadChild (args);

    const bool quick = args.containsOption ("--quick");
    const auto option = [&] (const char* name, double fallback)
    {
        return args.containsOption (name) ? args.getValueForOption (name).getDoubleValue() : fallback;
    };
    const auto rounds = (int) option ("--rounds", quick ? 1 : 3);
    const auto idleSeconds = option ("--idle-seconds", quick ? 0.5 : 10.0);
    const auto audioSeconds = option ("--audio-seconds", quick ? 0.05 : 2.0);
    std::vector<int> counts = quick ? std::vector<int> { 1, 4 } : std::vector<int> { 1, 16, 64, 128 };
    if (args.containsOption ("--instances"))
    {
        counts.clear();
        for (const auto& n : juce::StringArray::fromTokens (args.getValueForOption ("--instances"), ",", {}))
            counts.push_back (n.getIntValue());
    }

    juce::StringArray bundles { VELMORIA_VST3_BUNDLE };
    juce::StringArray names { "this build" };
    if (args.containsOption ("--compare"))
    {
        bundles.add (juce::File::getCurrentWorkingDirectory().getChildFile (args.getValueForOption ("--compare")).getFullPathName());
        names.add ("compared");
    }
    if (rounds < 1 || idleSeconds <= 0.0 || audioSeconds <= 0.0 || counts.empty()
        || std::any_of (counts.begin(), counts.end(), [] (int n) { return n < 1 || n > 1024; }))
    {
        std::fprintf (stderr, "usage: velmoria-session-benchmark [--quick] [--compare=OTHER.vst3] [--rounds=N] [--block=N] "
                              "[--idle-seconds=S] [--audio-seconds=S] [--instances=1,16,64,128]\n");
        return 2;
    }

    std::printf ("N instances in one process, stereo, %.0f kHz, block %d; median of %d round(s), bundles alternating.\n"
                 "create: create to active, per instance; heap, RSS: added per instance; idle: every thread but the\n"
                 "host's main one, over %.1f s; audio: CPU per instance per second of audio, on 1 and 2 threads;\n"
                 "slowest: the slowest audio thread's %s, in us;\n"
                 "floor: the plug-in's 1-thread cost over that of N stereo floor convolvers; unload: the module's\n"
                 "exit, once its instances are gone. With --compare, a row of this build's figures over the other's.\n",
                 rate / 1000.0, block, rounds, idleSeconds, BlockTimes::description);
    for (int b = 0; b < bundles.size(); ++b)
        std::printf ("  %-10s %s\n", names[b].toRawUTF8(), bundles[b].toRawUTF8());
    std::printf ("\n%5s %-10s %10s %9s %9s %8s %11s %11s %10s %10s %10s %10s %8s %10s\n", "N", "bundle", "create ms", "heap MiB", "RSS MiB",
                 "threads", "idle %core", "wake-ups/s", "audio 1t", "audio 2t", "slowest 1t", "slowest 2t", "x floor", "unload ms");

    for (const auto count : counts)
    {
        const auto floor = count == 1 || count == counts.back();
        std::vector<std::map<juce::String, std::vector<double>>> samples ((size_t) bundles.size());
        for (int round = 0; round < rounds; ++round)
            for (int k = 0; k < bundles.size(); ++k)
            {
                const auto which = (k + round) % bundles.size();
                Figures figures;
                juce::StringArray command { "--child", "--idle-seconds=" + juce::String (idleSeconds),
                                            "--audio-seconds=" + juce::String (audioSeconds) };
                if (floor)
                    command.add ("--floor");
                if (! runChildProcess (command, bundles[which], count, figures))
                    return 1;
                for (const auto& [key, value] : figures)
                    samples[(size_t) which][key].push_back (value);
            }

        for (int b = 0; b < bundles.size(); ++b)
        {
            auto m = [&] (const char* key) { return median (samples[(size_t) b][key]); };
            const auto ratio = floor && m ("floor_ms") > 0.0 ? juce::String (m ("audio1_ms") / m ("floor_ms"), 2) : juce::String ("");
            std::printf ("%5d %-10s %10.2f %9.3f %9.3f %8.0f %11.2f %11.0f %10.2f %10.2f %10.1f %10.1f %8s %10.2f\n", count, names[b].toRawUTF8(),
                         m ("create_ms"), m ("heap_mib"), m ("rss_mib"), m ("threads"), m ("idle_cpu"), m ("wakeups"),
                         m ("audio1_ms"), m ("audio2_ms"), m ("slowest1_us"), m ("slowest2_us"), ratio.toRawUTF8(), m ("unload_ms"));
            std::fflush (stdout);
        }
        if (bundles.size() == 2)
        {
            auto r = [&] (const char* key) { return median (samples[0][key]) / median (samples[1][key]); };
            std::printf ("%5d %-10s %10.2f %9.2f %9.2f %8s %11s %11s %10.2f %10.2f %10.2f %10.2f\n", count, "ratio",
                         r ("create_ms"), r ("heap_mib"), r ("rss_mib"), "", "", "",
                         r ("audio1_ms"), r ("audio2_ms"), r ("slowest1_us"), r ("slowest2_us"));
        }
    }

    // A project of N instances loaded at once, with constructions on another thread meanwhile.
    const auto loadCount = (int) option ("--load-instances", quick ? 4 : 64);
    std::printf ("\nA project of %d instances loaded: all constructed, then all activated (prepareToPlay) on the main\n"
                 "thread, while another thread constructs up to 16 more, one every 5 ms. Milliseconds, median of %d round(s).\n"
                 "\n%-10s %10s %13s %16s %16s\n",
                 loadCount, rounds, "bundle", "load ms", "slowest prep.", "slowest constr.", "its CPU");
    std::vector<std::map<juce::String, std::vector<double>>> loads ((size_t) bundles.size());
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < bundles.size(); ++k)
        {
            const auto which = (k + round) % bundles.size();
            Figures figures;
            if (! runChildProcess ({ "--load-child" }, bundles[which], loadCount, figures))
                return 1;
            for (const auto& [key, value] : figures)
                loads[(size_t) which][key].push_back (value);
        }
    for (int b = 0; b < bundles.size(); ++b)
    {
        auto m = [&] (const char* key) { return median (loads[(size_t) b][key]); };
        std::printf ("%-10s %10.1f %13.1f %16.2f %16.2f\n", names[b].toRawUTF8(),
                     m ("load_ms"), m ("prepare_max_ms"), m ("ctor_max_ms"), m ("ctor_max_cpu_ms"));
    }
    return 0;
}
