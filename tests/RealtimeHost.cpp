// The real-time host: it loads the built bundle as a host does and runs every
// process() call inside RealtimeSanitizer's real-time context (RawHost.h's
// Player enters it around the call). An allocation, free, sleep, file or
// socket I/O, condition wait or thread creation anywhere under process(), in
// the plug-in or in JUCE's VST3 wrapper, ends the program with RTSan's report
// and stack, so ctest fails the case that ran.
//
// Mutex locks are left, in the open, to a count of our own. JUCE's wrapper
// takes the processor's callback lock around processBlock (processAudio in
// juce_VST3_Wrapper.cpp, in JUCE 7, 8 and 9) on every block; RTSan would stop
// at it. This program's pthread_mutex_lock takes the place of the runtime's:
// inside the context it records the mutex, tries it before it waits, and
// counts the times it was found held. The tests assert that a call takes
// exactly the locks JUCE's wrapper takes (LockCheck), always the same
// mutexes, and never finds one held, even while the window opens and closes
// and its switches flip.

#include "RawHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

//============================================================================== the lock count
namespace
{
namespace locks
{
// The locks this thread took inside the real-time context since the last reset.
struct Record
{
    int taken = 0;
    int foundHeld = 0;
    std::array<const void*, 8> mutexes {};
};
thread_local Record current;

Record takeRecord()
{
    const auto record = current;
    current = {};
    return record;
}
} // namespace locks

// The C library's own functions, found on first use. No function-local
// statics here: their guard may itself lock a mutex.
using MutexFunction = int (pthread_mutex_t*);
std::atomic<MutexFunction*> libcLock { nullptr }, libcUnlock { nullptr };

int callLibc (std::atomic<MutexFunction*>& slot, const char* name, pthread_mutex_t* mutex)
{
    auto* function = slot.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        function = reinterpret_cast<MutexFunction*> (dlsym (RTLD_NEXT, name));
        slot.store (function, std::memory_order_release);
    }
    return function (mutex);
}
} // namespace

// These replace RTSan's interceptors (weak symbols) for the whole program;
// the program's exported symbols make the plug-in's calls land here too.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (! realtime::active)
        return callLibc (libcLock, "pthread_mutex_lock", mutex);

    auto& record = locks::current;
    if (record.taken < (int) record.mutexes.size())
        record.mutexes[(size_t) record.taken] = mutex;
    ++record.taken;
    if (pthread_mutex_trylock (mutex) == 0)
        return 0;
    ++record.foundHeld;
    return callLibc (libcLock, "pthread_mutex_lock", mutex);
}

extern "C" int pthread_mutex_unlock (pthread_mutex_t* mutex)
{
    return callLibc (libcUnlock, "pthread_mutex_unlock", mutex);
}

using namespace Steinberg;
using namespace rawhost;

namespace
{
[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new ModuleEnvironment);

// Runs `work` on a thread of its own, as a host's audio thread, and waits for it.
template <typename Work>
void onAudioThread (Work&& work)
{
    std::thread thread (std::forward<Work> (work));
    thread.join();
}

// Checks the locks of each call against what JUCE's wrapper takes: none for
// a call without audio (a parameter flush); the callback lock, once, for a
// block; and before it, for a call that changes Bypass's value, the Bypass
// parameter's listener lock (setValueNotifyingHost tells the parameter's
// listeners under it). Each must be the same mutex every time, and never
// held by another thread.
class LockCheck
{
public:
    std::string afterCall (const Call& call, bool bypassChanged, const std::string& where)
    {
        const auto record = locks::takeRecord();
        ++calls;
        foundHeld += record.foundHeld;
        if (record.foundHeld != 0)
            return where + ": a lock was found held by another thread";

        std::vector<const void**> expected;
        if (bypassChanged)
            expected.push_back (&listenerLock);
        if (! call.flush)
            expected.push_back (&callbackLock);
        if (record.taken != (int) expected.size())
            return where + ": took " + std::to_string (record.taken) + " locks, expected " + std::to_string (expected.size())
                 + (bypassChanged ? " (Bypass changed)" : "") + (call.flush ? " (no audio)" : "");
        for (size_t i = 0; i < expected.size(); ++i)
        {
            auto& known = *expected[i];
            if (known == nullptr)
                known = record.mutexes[i];
            if (record.mutexes[i] != known)
                return where + ": locked another mutex than the " + (expected[i] == &callbackLock ? "callback lock" : "listener lock");
        }
        bypassChanges += bypassChanged;
        return {};
    }

    long calls = 0;
    long foundHeld = 0;
    long bypassChanges = 0;

private:
    const void* callbackLock = nullptr;
    const void* listenerLock = nullptr;
};

// Plays a call and checks its locks.
std::string playAndCheck (Player& player, LockCheck& lockCheck, const Call& call, const std::string& who, long index)
{
    const auto bypassedBefore = player.bypassed;
    auto error = player.play (call, who, index);
    const auto lockError = lockCheck.afterCall (call, player.bypassed != bypassedBefore, who + ", call " + std::to_string (index));
    return error.empty() ? lockError : error;
}

// The output's largest magnitude, and whether it is the input untouched.
struct Heard
{
    float peak = 0.0f;
    bool untouched = true;
};

Heard listen (const Player& player, const Signal& signal, const Call& call, int channels)
{
    Heard heard;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < call.numSamples; ++i)
        {
            const auto y = player.lastOutput (c)[i];
            heard.peak = std::max (heard.peak, std::abs (y));
            heard.untouched = heard.untouched && y == signal.at (c, call.position + i);
        }
    return heard;
}
} // namespace

//============================================================================== the sanitizer itself
// What the tests rely on: inside the context, each kind of call that may block
// still stops the program with RTSan's report. Only mutex locks are counted
// instead.
TEST (RealtimeSanitizer, StopsAtEveryCallThatMayBlock)
{
    // Forked, not run again: "threadsafe" executes the program anew, which an
    // arm64 build under QEMU's user-mode emulator cannot do (the kernel does
    // not know an arm64 executable).
    GTEST_FLAG_SET (death_test_style, "fast");
    static void* (*volatile allocate) (size_t) = std::malloc;
    static void (*volatile release) (void*) = std::free;

    // Each call runs inside the context, handed a block allocated before it.
    struct Case { const char* name; const char* reported; void (*call) (void*); };
    const Case cases[] = {
        { "allocation",      "malloc",         [] (void*) { release (allocate (64)); } },
        { "release",         "free",           [] (void* p) { release (p); } },
        { "sleep",           "usleep",         [] (void*) { usleep (1); } },
        { "nanosleep",       "nanosleep",      [] (void*) { timespec t { 0, 1000 }; nanosleep (&t, nullptr); } },
        { "file",            "open",           [] (void*) { close (open ("/dev/null", O_RDONLY)); } },
        { "socket",          "socket",         [] (void*) { close (socket (AF_UNIX, SOCK_STREAM, 0)); } },
        { "thread creation", "pthread_create", [] (void*)
          {
              pthread_t thread;
              pthread_create (&thread, nullptr, [] (void*) -> void* { return nullptr; }, nullptr);
              pthread_join (thread, nullptr);
          } },
        { "condition wait",  "pthread_cond_timedwait", [] (void*)
          {
              static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
              static pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
              timespec until {};
              clock_gettime (CLOCK_REALTIME, &until);
              pthread_mutex_lock (&mutex);
              pthread_cond_timedwait (&condition, &mutex, &until);
              pthread_mutex_unlock (&mutex);
          } },
    };

    for (const auto& c : cases)
        EXPECT_DEATH ({
                          auto* block = allocate (64);
                          const realtime::ScopedContext rt;
                          c.call (block);
                      },
                      std::string ("real-time unsafe function `") + c.reported + "`")
            << c.name;
}

TEST (LockCount, SeesEachLockInTheContextAndOneHeldByAnotherThread)
{
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    locks::takeRecord();
    {
        const realtime::ScopedContext rt;
        for (int i = 0; i < 3; ++i)
        {
            pthread_mutex_lock (&mutex);
            pthread_mutex_unlock (&mutex);
        }
    }
    auto record = locks::takeRecord();
    EXPECT_EQ (record.taken, 3);
    EXPECT_EQ (record.foundHeld, 0);
    EXPECT_EQ (record.mutexes[2], (const void*) &mutex);

    // Outside the context nothing is counted.
    pthread_mutex_lock (&mutex);
    pthread_mutex_unlock (&mutex);
    EXPECT_EQ (locks::takeRecord().taken, 0);

    std::atomic<bool> holding { false };
    std::thread holder ([&]
    {
        pthread_mutex_lock (&mutex);
        holding = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        pthread_mutex_unlock (&mutex);
    });
    while (! holding)
        std::this_thread::yield();
    {
        const realtime::ScopedContext rt;
        pthread_mutex_lock (&mutex);
        pthread_mutex_unlock (&mutex);
    }
    holder.join();
    record = locks::takeRecord();
    EXPECT_EQ (record.taken, 1);
    EXPECT_EQ (record.foundHeld, 1);
}

//============================================================================== process() as hosts call it
// One instance goes through every setup in turn, deactivated and set up
// anew between them as hosts do, and in each plays a script of calls: one
// sample, odd sizes, the prepared maximum, zero samples, parameter flushes,
// Bypass switched on and off, silence flags set and clear, with and without
// a process context, in real-time and offline mode, clean and hostile input.
TEST (RealtimeProcess, EverySetupAndShapeOfCall)
{
    const HostSetup setups[] = {
        { 44100.0, 512, 2 }, { 8000.0, 1, 1 }, { 96000.0, 333, 2 }, { 48000.0, 4096, 1 },
        { 384000.0, 8192, 2 }, { 22050.0, 64, 1 }, { 192000.0, 1024, 2 }, { 11025.0, 7, 2 },
    };

    Instance instance (true);
    ASSERT_EQ (instance.error, "");
    LockCheck lockCheck;
    int64 position = 0;
    long bypassedCalls = 0, processedCalls = 0, colouredCalls = 0, hostileSamples = 0;

    for (size_t s = 0; s < std::size (setups); ++s)
    {
        const auto& setup = setups[s];
        SCOPED_TRACE (setup.describe());
        // Every other setup's input carries NaN, infinities and values so large
        // that the convolution overflows, which resets it.
        const Signal signal { 17 + s, s % 2 == 1 };
        Player player (instance, signal);
        if (instance.active)
            instance.deactivate();
        ASSERT_EQ (instance.activate (setup, true), "");

        std::vector<Call> script;
        for (const auto offline : { false, true })
            for (const auto size : { 1, 7, 333, setup.maxBlock, 0, std::max (1, setup.maxBlock / 2) })
            {
                Call call;
                call.numSamples = std::min (size, setup.maxBlock);
                call.offline = offline;
                call.context = script.size() % 2 == 0;
                call.silent = script.size() % 3 == 1;
                call.inPlace = script.size() % 4 == 3;
                call.outputChanges = true;
                script.push_back (call);
            }
        // Bypass on for two calls, off again; a flush that only carries a change.
        script[2].bypass = { { 0, 1.0 } };
        script[4].bypass = { { 0, 0.0 } };
        script[6].flush = true;
        script[6].numSamples = 0;
        script[6].bypass = { { 0, 1.0 } };
        script[8].bypass = { { 0, 0.0 } };

        onAudioThread ([&]
        {
            long index = 0;
            for (auto call : script)
            {
                call.position = position;
                position += call.numSamples;
                ASSERT_EQ (playAndCheck (player, lockCheck, call, setup.describe(), ++index), "");
                if (! call.flush && call.numSamples > 0)
                    (player.bypassed ? bypassedCalls : processedCalls)++;
            }
        });
        if (HasFatalFailure())
            return;
        colouredCalls += player.colouredCalls;
        hostileSamples += player.hostileSamples;
    }

    EXPECT_GT (bypassedCalls, 0);
    EXPECT_GT (processedCalls, 0);
    EXPECT_GT (colouredCalls, 0);
    EXPECT_GT (hostileSamples, 0);
    EXPECT_GT (lockCheck.bypassChanges, 0);
    std::printf ("%ld process calls in a real-time context: %ld processed, %ld bypassed, %ld Bypass changes, %ld hostile input samples; no lock found held\n",
                 lockCheck.calls, processedCalls, bypassedCalls, lockCheck.bypassChanges, hostileSamples);
}

//============================================================================== a session on several audio threads
// Hosts process their tracks on several audio threads at once. Fresh
// instances, a few per thread, all threads starting together: every call is
// checked from each instance's very first, so that the FFT's scratch memory
// must already be there for as many transforms at once as there are threads.
TEST (RealtimeSession, InstancesOnTwoAndFourAudioThreadsFromTheFirstCall)
{
    constexpr int perThread = 3, blocks = 1000;
    const HostSetup setup { 48000.0, 128, 2 };

    for (const int threads : { 2, 4 })
    {
        SCOPED_TRACE (std::to_string (threads) + " audio threads");
        std::vector<std::unique_ptr<Instance>> instances;
        for (int i = 0; i < threads * perThread; ++i)
        {
            instances.push_back (std::make_unique<Instance>());
            ASSERT_EQ (instances.back()->error, "");
            ASSERT_EQ (instances.back()->activate (setup, true), "");
        }

        std::vector<std::string> errors ((size_t) threads);
        std::vector<long> coloured ((size_t) threads);
        std::atomic<int> waiting { threads };
        std::vector<std::thread> audioThreads;
        for (int t = 0; t < threads; ++t)
            audioThreads.emplace_back ([&, t]
            {
                std::vector<std::unique_ptr<Player>> players;
                for (int i = t; i < (int) instances.size(); i += threads)
                    players.push_back (std::make_unique<Player> (*instances[(size_t) i], Signal { 100 + (uint64) i, false }));
                // Each instance has its own callback lock.
                std::vector<LockCheck> lockChecks (players.size());
                for (--waiting; waiting > 0;)
                    std::this_thread::yield();

                for (int b = 0; b < blocks && errors[(size_t) t].empty(); ++b)
                    for (size_t p = 0; p < players.size() && errors[(size_t) t].empty(); ++p)
                    {
                        Call call;
                        call.numSamples = setup.maxBlock;
                        call.position = (int64) b * setup.maxBlock;
                        errors[(size_t) t] = playAndCheck (*players[p], lockChecks[p], call,
                                                           "thread " + std::to_string (t) + ", instance " + std::to_string (p), b + 1);
                    }
                for (auto& player : players)
                    coloured[(size_t) t] += player->colouredCalls;
            });
        for (auto& thread : audioThreads)
            thread.join();

        for (int t = 0; t < threads; ++t)
        {
            EXPECT_EQ (errors[(size_t) t], "");
            EXPECT_EQ (coloured[(size_t) t], (long) perThread * blocks) << "thread " << t;
        }
    }
}

//============================================================================== the window's switches
// The switches are flipped as a user flips them: by clicks on the plug-in's
// own window, which the plug-in handles on its message thread (here the main
// thread, which serves the run loop). Audio runs on its own thread, between
// the clicks in the first case and all along in the second.
class RealtimeWithWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* displayName = std::getenv ("DISPLAY");
        ASSERT_TRUE (displayName != nullptr && *displayName != 0) << "needs an X display: run under xvfb-run (ctest does)";
        ASSERT_TRUE (frame.openWindow()) << "cannot open the X display";
    }

    void TearDown() override
    {
        if (frame.display == nullptr)
            return;
        XDestroyWindow (frame.display, frame.parent);
        XCloseDisplay (frame.display);
    }

    void clickHalf (bool left)
    {
        click (frame.display, pluginWindow (frame.display, frame.parent), left ? 200 : 600, 73);
        frame.pump (std::chrono::milliseconds (20), [] { return false; });
    }

    Frame frame;
};

// Loud noise tells the three audible states apart: power off passes it
// untouched, the colour alone takes it above full scale, and the limiter holds
// it at or below full scale.
TEST_F (RealtimeWithWindow, SwitchesFlippedBetweenBlocksByClicks)
{
    Instance instance (true);
    ASSERT_EQ (instance.error, "");
    const HostSetup setup { 48000.0, 256, 2 };
    ASSERT_EQ (instance.activate (setup, true), "");
    const Signal signal { 5, false, 8.0f };
    Player player (instance, signal);
    LockCheck lockCheck;
    int64 position = 0;

    enum class State { powerOff, coloured, limited };
    const auto stateOf = [] (const Heard& h) { return h.untouched ? State::powerOff : h.peak > 1.0f ? State::coloured : State::limited; };

    // Plays blocks until they sound as expected, or for two seconds.
    const auto heardAfterClick = [&] (State expected)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (std::chrono::steady_clock::now() < until)
        {
            State heard = State::powerOff;
            std::string error;
            onAudioThread ([&]
            {
                for (int b = 0; b < 8 && error.empty(); ++b)
                {
                    Call call;
                    call.numSamples = setup.maxBlock;
                    call.position = position;
                    position += call.numSamples;
                    error = playAndCheck (player, lockCheck, call, "audio", b);
                    heard = stateOf (listen (player, signal, call, setup.channels));
                }
            });
            if (! error.empty())
                return error;
            if (heard == expected)
                return std::string();
            frame.pump (std::chrono::milliseconds (10), [] { return false; });
        }
        return std::string ("the blocks never sounded as the switches should have made them");
    };

    const auto error = showAndCloseView (instance, frame, [&]
    {
        struct Step { bool left; State expected; const char* what; };
        const Step steps[] = {
            { true,  State::coloured, "no click yet: power on, limiter off" },
            { false, State::limited,  "limiter on" },
            { true,  State::powerOff, "power off" },
            { false, State::powerOff, "limiter off while power is off" },
            { true,  State::coloured, "power on again, limiter off" },
        };
        for (size_t s = 0; s < std::size (steps); ++s)
        {
            if (s > 0)
                clickHalf (steps[s].left);
            if (auto e = heardAfterClick (steps[s].expected); ! e.empty())
                return std::string (steps[s].what) + ": " + e;
        }
        return std::string();
    });
    EXPECT_EQ (error, "");
    EXPECT_EQ (lockCheck.foundHeld, 0);
}

// The concurrency case: an audio thread processes all along, with Bypass
// changes now and then, while the main thread opens and closes the window
// three times and clicks both halves in each. The locks must stay the ones
// above, never found held.
TEST_F (RealtimeWithWindow, WindowOpensClosesAndSwitchesFlipWhileAudioRuns)
{
    Instance instance (true);
    ASSERT_EQ (instance.error, "");
    const HostSetup setup { 44100.0, 128, 2 };
    ASSERT_EQ (instance.activate (setup, true), "");
    const Signal signal { 9, false, 8.0f };
    Player player (instance, signal);
    LockCheck lockCheck;

    std::atomic<bool> stop { false };
    std::string audioError;
    long untouchedBlocks = 0, colouredBlocks = 0;
    std::thread audio ([&]
    {
        int64 position = 0;
        for (long index = 0; ! stop && audioError.empty(); ++index)
        {
            Call call;
            call.numSamples = index % 5 == 0 ? 1 + (int) (index % setup.maxBlock) : setup.maxBlock;
            call.context = index % 2 == 0;
            // Now and then the host bypasses a block, from the audio thread as VST3 has it.
            if (index % 500 == 0)
                call.bypass = { { 0, 1.0 } };
            else if (index % 500 == 1)
                call.bypass = { { 0, 0.0 } };
            call.position = position;
            position += call.numSamples;
            audioError = playAndCheck (player, lockCheck, call, "audio thread", index);
            (listen (player, signal, call, setup.channels).untouched ? untouchedBlocks : colouredBlocks)++;
        }
    });

    std::string uiError;
    for (int w = 0; w < 3 && uiError.empty(); ++w)
        uiError = showAndCloseView (instance, frame, [&]
        {
            for (int c = 0; c < 8; ++c)
            {
                clickHalf (c % 2 == 0);
                frame.pump (std::chrono::milliseconds (30), [] { return false; });
            }
            return std::string();
        });
    stop = true;
    audio.join();

    EXPECT_EQ (uiError, "");
    EXPECT_EQ (audioError, "");
    EXPECT_EQ (lockCheck.foundHeld, 0);
    // Power was off between some clicks and on between others.
    EXPECT_GT (untouchedBlocks, 0);
    EXPECT_GT (colouredBlocks, 0);
    EXPECT_GT (lockCheck.bypassChanges, 0);
    std::printf ("%ld blocks while 3 windows opened and closed with 24 clicks: %ld passed untouched, %ld coloured, %ld Bypass changes; no lock found held\n",
                 lockCheck.calls, untouchedBlocks, colouredBlocks, lockCheck.bypassChanges);
}

// The session changes on the main thread while instances play on audio
// threads of their own, each call in the real-time context: instances are
// added and activated at every block size, one is set up again at another
// rate and block size, a window opens and closes, and instances go. No call
// may allocate (RTSan ends the program), take another lock than the
// wrapper's own, or find one held.
TEST_F (RealtimeWithWindow, SessionChangesWhileInstancesPlay)
{
    std::vector<std::unique_ptr<Instance>> added;
    const auto addInstance = [&] (const HostSetup& setup)
    {
        added.push_back (std::make_unique<Instance> (true));
        auto error = added.back()->error;
        return error.empty() ? added.back()->activate (setup, true) : error;
    };
    struct Change { const char* name; std::function<std::string()> make; };
    const Change changes[] = {
        { "instances added at blocks 32 to 4096", [&]
          {
              std::string error;
              for (int block = 32; block <= 4096 && error.empty(); block *= 2)
                  error = addInstance ({ 48000.0, block, 2 });
              return error;
          } },
        { "an instance set up again at another rate and block size", [&]
          {
              added[0]->deactivate();
              return added[0]->activate ({ 96000.0, 1000, 1 }, true);
          } },
        { "a window opened and closed", [&] { return showAndCloseView (*added[1], frame, [] { return std::string(); }); } },
        { "instances removed", [&] { added.clear(); return std::string(); } },
        { "a lone instance added and removed", [&]
          {
              auto error = addInstance ({ 44100.0, 512, 2 });
              added.clear();
              return error;
          } },
    };

    const int playerBlocks[] = { 512, 128, 2048, 64 };
    for (const int numPlayers : { 1, 2, 4 })
    {
        SCOPED_TRACE (std::to_string (numPlayers) + " audio threads");
        std::vector<std::unique_ptr<Instance>> playing;
        for (int p = 0; p < numPlayers; ++p)
        {
            playing.push_back (std::make_unique<Instance>());
            ASSERT_EQ (playing.back()->activate ({ 48000.0, playerBlocks[p], 2 }, true), "");
        }

        std::atomic<bool> stop { false };
        std::atomic<int> changing { -1 };
        std::vector<std::atomic<long>> played ((size_t) numPlayers);
        std::vector<std::atomic<bool>> failed ((size_t) numPlayers);
        std::vector<std::string> errors ((size_t) numPlayers);
        std::vector<std::thread> audioThreads;
        for (int p = 0; p < numPlayers; ++p)
            audioThreads.emplace_back ([&, p]
            {
                Player player (*playing[(size_t) p], Signal { 200 + (uint64) p, false });
                LockCheck lockCheck;
                for (long b = 0; ! stop && ! failed[(size_t) p]; ++b)
                {
                    Call call;
                    call.numSamples = playerBlocks[p];
                    call.position = b * playerBlocks[p];
                    const auto change = changing.load();
                    const auto error = playAndCheck (player, lockCheck, call, "player " + std::to_string (p), b);
                    if (! error.empty())
                    {
                        errors[(size_t) p] = error + (change >= 0 ? std::string (", after ") + changes[change].name : "");
                        failed[(size_t) p] = true;
                    }
                    ++played[(size_t) p];
                }
            });

        // Until every player has played a few more blocks (or stopped at an error).
        const auto letPlayersRun = [&]
        {
            std::vector<long> from;
            for (auto& n : played)
                from.push_back (n);
            for (size_t p = 0; p < played.size(); ++p)
                while (played[p] < from[p] + 3 && ! failed[p])
                    frame.pump (std::chrono::milliseconds (1), [] { return false; });
        };

        letPlayersRun();
        for (int c = 0; c < (int) std::size (changes); ++c)
        {
            changing = c;
            EXPECT_EQ (changes[c].make(), "") << changes[c].name;
            letPlayersRun();
        }
        stop = true;
        for (auto& thread : audioThreads)
            thread.join();
        for (const auto& error : errors)
            EXPECT_EQ (error, "");
    }
}
