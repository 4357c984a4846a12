// A stress host for the built bundle: it drives the plug-in through the raw
// VST3 interfaces the way hosts do, in random but repeatable sessions (fixed
// seeds), and checks after every call what must hold whatever the host does:
//
//   - no output sample of a processed block is NaN or infinite, even when
//     the input carries NaN, infinities or huge values (one seed feeds them);
//   - a block that runs with Bypass on comes out bit for bit as it went in;
//   - the host's input buffers are left alone;
//   - an instance, after any history of activation cycles, setups, Bypass
//     changes and state round trips, produces exactly what a fresh instance
//     with the same setup produces from the same processed blocks.
//
// The second case runs sixteen instances on two audio threads at once while
// the main thread opens and closes plug-in windows in a real X display (run
// under xvfb-run with a window manager) and saves states.
//
// Instances are created, activated and deactivated on the main thread and
// processed on audio threads, as VST3's threading rules have it. Equality
// with fresh instances is asserted bit for bit, which is what the plug-in
// gives: activation prepares new convolution engines from scratch.

#include "RawHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Steinberg;
using namespace rawhost;

namespace
{
class StressEnvironment : public ModuleEnvironment
{
public:
    void TearDown() override
    {
        ModuleEnvironment::TearDown();
        std::printf ("\nstress host figures\n"
                     "  seeds                        %s\n"
                     "  sample rates                 %.0f to %.0f Hz\n"
                     "  maximum block sizes          %d to %d (largest call %d)\n"
                     "  process calls                %ld\n"
                     "  instances created            %ld\n"
                     "  activation cycles            %ld\n"
                     "  Bypass points sent           %ld\n"
                     "  Bypass changes applied       %ld (by points and by state loads)\n"
                     "  states saved                 %ld\n"
                     "  state round trips            %ld\n"
                     "  views attached and removed   %ld\n"
                     "  run-loop callbacks served    %ld\n",
                     figures.seeds.c_str(), figures.lowestRate, figures.highestRate,
                     figures.smallestMaxBlock, figures.largestMaxBlock, figures.largestCall, figures.processCalls.load(), figures.instances.load(),
                     figures.activations.load(), figures.bypassPoints.load(), figures.bypassFlips.load(),
                     figures.statesSaved.load(), figures.stateRoundTrips.load(), figures.viewsAttached.load(),
                     figures.runLoopCallbacks.load());
    }
};

[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new StressEnvironment);

//============================================================================== single-instance sessions
struct SessionCase
{
    uint64 seed;
    bool hostileInput;
    int cycles;
    double budgetPerCycle;
};

class RandomSession : public testing::TestWithParam<SessionCase> {};

// One instance lives through many activation cycles with random setups, call
// sizes, Bypass changes and state round trips. For every cycle a fresh
// instance with the same setup gets exactly the blocks the first one
// processed; their outputs must be identical.
TEST_P (RandomSession, EveryCallHoldsAndReactivationMatchesAFreshInstance)
{
    const auto param = GetParam();
    figures.seeds += (figures.seeds.empty() ? "" : ", ") + std::to_string (param.seed) + (param.hostileInput ? " (hostile input)" : "");
    Rng rng (param.seed);
    const Signal signal { param.seed, param.hostileInput };

    Instance main (true);
    ASSERT_EQ (main.error, "");
    Player player (main, signal);

    // States differ only in the Bypass value the wrapper keeps.
    std::vector<char> canonical[2];
    std::vector<std::pair<std::vector<char>, bool>> saved;

    const auto roundTrip = [&] (const std::string& when) -> std::string
    {
        auto bytes = main.saveState();
        if (bytes.empty())
            return when + ": getState gave nothing";
        auto& known = canonical[player.bypassed ? 1 : 0];
        if (known.empty())
            known = bytes;
        else if (known != bytes)
            return when + ": two states saved with Bypass " + (player.bypassed ? "on" : "off") + " differ";
        saved.emplace_back (bytes, player.bypassed);

        // Mostly the state just saved; sometimes an older one, which brings its Bypass back.
        const auto& [state, stateBypass] = rng.chance (0.6) ? saved.back() : saved[(size_t) rng.between (0, (int) saved.size() - 1)];
        if (main.loadState (state, true) != kResultOk)
            return when + ": setState or setComponentState failed";
        figures.bypassFlips += player.bypassed != stateBypass;
        player.bypassed = stateBypass;
        const auto shown = main.controller->getParamNormalized (bypassId);
        if (shown != (stateBypass ? 1.0 : 0.0))
            return when + ": after setComponentState the controller shows Bypass " + std::to_string (shown);
        return {};
    };

    int64 position = 0;
    long callIndex = 0;
    HostSetup setup = randomSetup (rng);
    for (int cycle = 0; cycle < param.cycles; ++cycle)
    {
        const auto keepSetup = cycle > 0 && rng.chance (0.25);
        if (! keepSetup)
            setup = randomSetup (rng);
        SCOPED_TRACE ("seed " + std::to_string (param.seed) + ", cycle " + std::to_string (cycle) + ", " + setup.describe());

        if (rng.chance (0.3))
            ASSERT_EQ (roundTrip ("inactive"), "");
        ASSERT_EQ (main.activate (setup, ! keepSetup || rng.chance (0.5)), "");
        ASSERT_TRUE (main.setup == setup);

        Instance fresh;
        ASSERT_EQ (fresh.error, "");
        ASSERT_EQ (fresh.activate (setup, true), "");
        Player reference (fresh, signal);

        for (const auto& call : randomCalls (rng, setup, param.budgetPerCycle, position, true))
        {
            ++callIndex;
            if (rng.chance (0.03))
                ASSERT_EQ (roundTrip (where ("state", callIndex, setup)), "");
            if (rng.chance (0.02))
            {
                // A pause in processing without deactivation; both instances get it.
                main.processor->setProcessing (false);
                main.processor->setProcessing (true);
                fresh.processor->setProcessing (false);
                fresh.processor->setProcessing (true);
            }

            ASSERT_EQ (player.play (call, "seed " + std::to_string (param.seed), callIndex), "");
            if (! player.lastProcessed)
                continue;

            auto plain = call;
            plain.bypass.clear();
            plain.flush = false;
            ASSERT_EQ (reference.play (plain, "fresh instance", callIndex), "");
            for (int c = 0; c < setup.channels; ++c)
                ASSERT_EQ (compareOutputs (player.lastOutput (c), reference.lastOutput (c), call.numSamples,
                                           where ("seed " + std::to_string (param.seed), callIndex, setup) + ", channel " + std::to_string (c)), "");
        }
        main.deactivate();
    }

    // The fresh-instance comparison cannot tell a plug-in that does nothing.
    EXPECT_GT (player.colouredCalls, 0) << "no processed block came out coloured";
    if (param.hostileInput)
        EXPECT_GT (player.hostileSamples, 0) << "no hostile sample reached the processor";
}

// Seed 3 feeds NaN, infinities and huge values now and then.
INSTANTIATE_TEST_SUITE_P (Seeds, RandomSession,
                          testing::Values (SessionCase { 1, false, 24, 1000.0 },
                                           SessionCase { 2, false, 24, 1000.0 },
                                           SessionCase { 3, true, 24, 1000.0 }),
                          [] (const testing::TestParamInfo<SessionCase>& info) { return "seed" + std::to_string (info.param.seed); });

#if VELMORIA_STRESS_X11
//============================================================================== sixteen instances on two threads
// Sixteen instances, eight per audio thread, processed interleaved with
// random block sizes and Bypass changes, while the main thread (the UI
// thread, which also creates, activates and deactivates them as VST3 asks)
// opens and closes plug-in windows and saves states. Afterwards each
// instance's processed output must equal what a fresh instance with the same
// setup produces from the same blocks, alone on one thread.
TEST (ConcurrentInstances, SixteenOnTwoAudioThreadsWithWindowsOpeningMatchFreshReferences)
{
    constexpr uint64 seed = 4;
    constexpr int threads = 2, perThread = 8, windowsPerRound = 3;
    // Fewer rounds where each call costs many times more (the ThreadSanitizer build).
    const auto* roundsSetting = std::getenv ("VELMORIA_STRESS_ROUNDS");
    const int rounds = roundsSetting != nullptr ? std::max (1, std::atoi (roundsSetting)) : 3;
    constexpr double budgetPerInstance = 3000.0;
    figures.seeds += (figures.seeds.empty() ? "" : ", ") + std::to_string (seed) + " (sixteen instances)";
    Rng rng (seed);
    const Signal signal { seed, false };

    const auto* displayName = std::getenv ("DISPLAY");
    ASSERT_TRUE (displayName != nullptr && *displayName != 0) << "needs an X display: run under xvfb-run (ctest does)";
    Frame frame;
    ASSERT_TRUE (frame.openWindow()) << "cannot open the X display";

    // The two states the wrapper can save: Bypass off and on.
    std::vector<char> canonical[2];
    {
        Instance scratch;
        ASSERT_EQ (scratch.error, "");
        ASSERT_EQ (scratch.activate ({ 44100.0, 64, 2 }, true), "");
        Player player (scratch, signal);
        for (int on = 1; on >= 0; --on)
        {
            Call flush;
            flush.flush = true;
            flush.bypass = { { 0, (double) on } };
            ASSERT_EQ (player.play (flush, "scratch", 0), "");
            canonical[on] = scratch.saveState();
            ASSERT_FALSE (canonical[on].empty());
        }
        ASSERT_NE (canonical[0], canonical[1]) << "the state does not record Bypass";
    }

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < threads * perThread; ++i)
    {
        // One windowed instance per audio thread.
        instances.push_back (std::make_unique<Instance> (i % perThread == 0));
        ASSERT_EQ (instances.back()->error, "") << "instance " << i;
    }
    std::vector<std::unique_ptr<Player>> players;
    for (auto& instance : instances)
        players.push_back (std::make_unique<Player> (*instance, signal));

    int64 position = 0;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::vector<std::vector<Call>> calls;
        std::vector<size_t> planned (instances.size());
        // The spares come from a generator of their own, so that how many
        // there are never changes the sessions themselves.
        Rng spareRng (seed * 1000 + (uint64) round * 10 + threads);
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const auto setup = randomSetup (rng);
            ASSERT_EQ (instances[i]->activate (setup, true), "") << "instance " << i;
            calls.push_back (randomCalls (rng, setup, budgetPerInstance, position, true));
            // Spare calls, played only to keep audio running while a window is
            // still open once a segment's share is done. Plenty: only those
            // played are checked, and a process's first window, which decodes
            // the pictures, stays open several times as long as a segment
            // takes at small blocks.
            planned[i] = calls.back().size();
            for (auto& spare : randomCalls (spareRng, setup, 10 * budgetPerInstance, position, true))
                calls.back().push_back (spare);
            players[i]->keepDigests = true;
            players[i]->digests.clear();
        }

        // Each thread's calls come in one segment per window: a segment
        // starts as its window is being attached, so that attaching, showing
        // and removing happen while audio runs. A segment that has played its
        // share before the window is removed plays spare calls until it is,
        // however fast the machine or the plug-in.
        std::atomic<int> windowsStarted { 0 }, windowsClosed { 0 };
        std::atomic<int> segmentsDone[threads] { { 0 }, { 0 } };
        std::atomic<bool> failed { false };
        std::string errors[threads]; // each written by its own thread only
        long played[threads] {};
        std::vector<std::thread> audio;
        for (int t = 0; t < threads; ++t)
            audio.emplace_back ([&, t]
            {
                Rng order (seed * 1000 + (uint64) round * 10 + (uint64) t);
                std::vector<size_t> nextSpare ((size_t) perThread);
                for (int k = 0; k < perThread; ++k)
                    nextSpare[(size_t) k] = planned[(size_t) (t * perThread + k)];
                const auto play = [&] (size_t i, size_t c)
                {
                    errors[t] = players[i]->play (calls[i][c], "instance " + std::to_string (i), (long) c);
                    failed = failed || ! errors[t].empty();
                    ++played[t];
                };

                for (int segment = 0; segment < windowsPerRound; ++segment)
                {
                    while (windowsStarted <= segment)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));

                    // This segment's share of each instance's planned calls, interleaved at random.
                    std::vector<std::pair<size_t, size_t>> todo; // instance, call
                    for (int k = 0; k < perThread; ++k)
                    {
                        const auto i = (size_t) (t * perThread + k);
                        const auto n = planned[i];
                        for (auto c = n * (size_t) segment / windowsPerRound; c < n * (size_t) (segment + 1) / windowsPerRound; ++c)
                            todo.push_back ({ i, c });
                    }
                    std::vector<size_t> cursor ((size_t) perThread, 0);
                    std::vector<std::vector<size_t>> queues ((size_t) perThread);
                    for (auto& [i, c] : todo)
                        queues[i - (size_t) (t * perThread)].push_back (c);
                    for (size_t left = todo.size(); left > 0 && errors[t].empty(); --left)
                    {
                        int k = 0;
                        do k = order.between (0, perThread - 1);
                        while (cursor[(size_t) k] == queues[(size_t) k].size());
                        play ((size_t) (t * perThread + k), queues[(size_t) k][cursor[(size_t) k]++]);
                    }

                    const auto hasSpare = [&] (size_t k) { return nextSpare[k] < calls[(size_t) t * perThread + k].size(); };
                    while (windowsClosed <= segment && errors[t].empty())
                    {
                        auto k = (size_t) order.between (0, perThread - 1);
                        for (int tried = 1; ! hasSpare (k) && tried < perThread; ++tried)
                            k = (k + 1) % (size_t) perThread;
                        if (! hasSpare (k))
                            break; // out of spares: the window outlives this segment
                        play ((size_t) t * perThread + k, nextSpare[k]++);
                    }
                    ++segmentsDone[t];
                }
            });

        // The UI thread's share: windows open and close, states are saved.
        const auto start = std::chrono::steady_clock::now();
        const auto audioDone = [&] (int segment) { return segmentsDone[0] > segment && segmentsDone[1] > segment; };
        std::string uiError;
        int windowsDuringAudio = 0;
        for (int w = 0; w < windowsPerRound; ++w)
        {
            ++windowsStarted;
            auto& windowed = *instances[(size_t) (w % threads) * perThread];
            uiError = showAndCloseView (windowed, frame, [&]
            {
                frame.pump (std::chrono::milliseconds (100), [] { return false; });
                return std::string();
            });
            windowsDuringAudio += ! audioDone (w);
            ++windowsClosed;
            for (int s = 0; s < 3 && uiError.empty(); ++s)
            {
                const auto i = (size_t) rng.between (0, (int) instances.size() - 1);
                const auto state = instances[i]->saveState();
                if (state != canonical[0] && state != canonical[1])
                    uiError = "a state saved while instance " + std::to_string (i) + " runs is neither known state";
            }
            while (! audioDone (w) && ! failed)
                frame.pump (std::chrono::milliseconds (5), [] { return false; });
            if (! uiError.empty() || failed)
            {
                windowsStarted = windowsClosed = windowsPerRound; // let the threads run out
                break;
            }
        }
        for (auto& thread : audio)
            thread.join();
        ASSERT_EQ (uiError, "");
        for (auto& e : errors)
            ASSERT_EQ (e, "");

        const auto callsThisRound = played[0] + played[1];
        std::printf ("round %d: %ld calls on two audio threads in %.1f s; %d windows opened and closed, %d of them before the audio segment they overlapped had ended\n",
                     round, callsThisRound, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(),
                     windowsPerRound, windowsDuringAudio);
        std::fflush (stdout);
        // Otherwise even the spare calls ran out before the windows closed.
        EXPECT_GT (windowsDuringAudio, 0);

        for (auto& instance : instances)
            instance->deactivate();

        // The single-threaded references, one fresh instance each, fed the
        // calls each instance processed.
        for (size_t i = 0; i < instances.size(); ++i)
        {
            const auto& setup = instances[i]->setup;
            Instance fresh;
            ASSERT_EQ (fresh.error, "");
            ASSERT_EQ (fresh.activate (setup, true), "");
            Player reference (fresh, signal);
            reference.keepDigests = true;
            for (const auto& [c, digest] : players[i]->digests)
            {
                auto plain = calls[i][(size_t) c];
                plain.bypass.clear();
                const auto who = "reference for instance " + std::to_string (i);
                ASSERT_EQ (reference.play (plain, who, c), "");
                ASSERT_EQ (reference.digests.back().second, digest)
                    << "instance " << i << " (" << setup.describe() << "), call " << c << " of " << plain.numSamples
                    << " samples: the output differs from a fresh instance's fed the same blocks";
            }
            EXPECT_TRUE (players[i]->digests.empty() || players[i]->colouredCalls > 0) << "instance " << i << " never coloured a block";
        }
    }

    instances.clear();
    XDestroyWindow (frame.display, frame.parent);
    XCloseDisplay (frame.display);
}
#endif
} // namespace
