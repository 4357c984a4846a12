// The module as hosts that change their sessions see it: loaded, played and
// unloaded again hundreds of times in one process (a host that rescans its
// plug-ins, or unloads a module with its last instance), and its view's size
// as the host changes the content scale. Each test loads the module itself:
// nothing keeps it loaded in between.

#include "BenchmarkHost.h"
#include "ProcessThreads.h"
#include "RawHost.h"

#include <gtest/gtest.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#if ! defined(_WIN32)
 #include <cerrno>
 #include <fcntl.h>
 #include <malloc.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

using namespace Steinberg;
using namespace rawhost;

namespace
{
// What the process holds: the C heap in use, where the module's memory comes
// from (JUCE's, FFTW's, on Windows its own libstdc++'s); on Linux also the
// resident memory; descriptors (handles on Windows); threads.
struct Usage
{
    double heapKiB = 0.0;
    double residentKiB = -1.0;
    int descriptors = 0;
    int threads = 0;
};

Usage usage()
{
    Usage u;
    u.threads = processThreadCount();
    u.heapKiB = benchmarkhost::heapMiB() * 1024.0;
   #if defined(_WIN32)
    DWORD handles = 0;
    if (GetProcessHandleCount (GetCurrentProcess(), &handles))
        u.descriptors = (int) handles;
   #else
    // Resident pages, the second figure of statm, once the allocator has
    // given back the free memory it caches: every load's threads may get
    // malloc arenas of their own (more of them on a busy machine with many
    // cores), whose free pages would otherwise count as memory kept.
    malloc_trim (0);
    juce::FileInputStream statm (juce::File ("/proc/self/statm"));
    const auto fields = juce::StringArray::fromTokens (statm.readEntireStreamAsString(), false);
    u.residentKiB = fields[1].getDoubleValue() * (double) sysconf (_SC_PAGESIZE) / 1024.0;
    u.descriptors = juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles);
   #endif
    return u;
}

// The module loaded as rawhost's `module` for as long as it lives, so that a
// test that stops early still unloads it before the next test loads it.
struct LoadedModule
{
    LoadedModule() { module = new Module(); }
    ~LoadedModule()
    {
        delete module;
        module = nullptr;
    }
    bool entered() const { return module->entered && module->factory != nullptr; }
};

// A thread stuck inside the module cannot be joined: if `step` stops moving
// for `limit`, the program ends with `what` instead of hanging ctest.
class Watchdog
{
public:
    Watchdog (std::chrono::seconds limit, const char* what)
        : thread ([this, limit, what]
          {
              auto last = step.load();
              auto since = std::chrono::steady_clock::now();
              while (! done)
              {
                  std::this_thread::sleep_for (std::chrono::milliseconds (100));
                  if (step != last)
                  {
                      last = step;
                      since = std::chrono::steady_clock::now();
                  }
                  else if (std::chrono::steady_clock::now() - since > limit)
                  {
                      std::fprintf (stderr, "no progress for %d s (step %d): %s\n", (int) limit.count(), last, what);
                      std::_Exit (1);
                  }
              }
          })
    {}

    ~Watchdog()
    {
        done = true;
        thread.join();
    }

    std::atomic<int> step { 0 };

private:
    std::atomic<bool> done { false };
    std::thread thread; // last: it starts once the members it reads exist
};

// Loads the module, lets four instances play twenty blocks each, stereo at
// 48 kHz, and unloads it. Returns the digests of every block each instance
// played, or an error.
std::vector<uint64> playOneLoad (std::string& error)
{
    const LoadedModule loaded;
    std::vector<uint64> digests;
    if (! loaded.entered())
        error = "cannot enter " VELMORIA_VST3_BUNDLE;
    else
    {
        std::vector<std::unique_ptr<Instance>> instances;
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < 4 && error.empty(); ++i)
        {
            instances.push_back (std::make_unique<Instance>());
            error = instances.back()->error;
            if (error.empty())
                error = instances.back()->activate ({ 48000.0, 512, 2 }, true);
            players.push_back (std::make_unique<Player> (*instances.back(), Signal { (uint64) i + 1, false }));
            players.back()->keepDigests = true;
        }
        for (long b = 0; b < 20 && error.empty(); ++b)
            for (auto& player : players)
            {
                Call call;
                call.numSamples = 512;
                call.position = b * 512;
                if (error.empty())
                    error = player->play (call, "load", b);
            }
        for (auto& player : players)
            for (const auto& digest : player->digests)
                digests.push_back (digest.second);
    }
    return digests;
}

// Under Wine and QEMU (VELMORIA_EMULATED) a load costs many times more.
int loadsToMeasure()
{
    if (const auto* text = std::getenv ("VELMORIA_RELOAD_CYCLES"))
        return std::max (2, std::atoi (text));
    return std::getenv ("VELMORIA_EMULATED") != nullptr ? 25 : 200;
}
} // namespace

TEST (ModuleReload, LoadsAndUnloadsAgainAndAgainWithoutGrowing)
{
    // Memory settles after some loads (the allocator's own arenas and
    // caches); what counts is what each load adds after that.
    const int warmUp = 20, cycles = loadsToMeasure();

    std::string error;
    const auto first = playOneLoad (error);
    ASSERT_EQ (error, "");
    ASSERT_EQ (first.size(), 4u * 20u);

    for (int i = 0; i < warmUp; ++i)
    {
        playOneLoad (error);
        ASSERT_EQ (error, "") << "load " << i + 2;
    }

    const auto before = usage();
    std::vector<uint64> last;
    for (int i = 0; i < cycles; ++i)
    {
        last = playOneLoad (error);
        ASSERT_EQ (error, "") << "load " << warmUp + i + 2;
    }
    const auto after = usage();

    const auto heapPerLoad = (after.heapKiB - before.heapKiB) / cycles;
    const auto residentPerLoad = (after.residentKiB - before.residentKiB) / cycles;
    std::printf ("%d loads: heap in use %.0f -> %.0f KiB (%.2f KiB a load), resident %.0f -> %.0f KiB (%.2f KiB a load), "
                 "descriptors %d -> %d, threads %d -> %d\n",
                 cycles, before.heapKiB, after.heapKiB, heapPerLoad, before.residentKiB, after.residentKiB, residentPerLoad,
                 before.descriptors, after.descriptors, before.threads, after.threads);
    ASSERT_GT (before.heapKiB, 0.0) << "the heap in use cannot be read here";
    EXPECT_LT (heapPerLoad, 4.0) << "KiB of heap kept by every load and unload of the module";
    // Under an emulator the resident memory is the emulator's too (QEMU keeps
    // code it translated for every load), and Windows has no such figure.
    if (before.residentKiB >= 0.0 && std::getenv ("VELMORIA_EMULATED") == nullptr)
        EXPECT_LT (residentPerLoad, 4.0) << "resident KiB kept by every load and unload of the module";
    EXPECT_LE (after.descriptors, before.descriptors);
    EXPECT_LE (after.threads, before.threads);
    EXPECT_EQ (last, first) << "the last load played something else than the first";
}

// The view's size in host pixels follows the content scale the host sets, and
// comes back to the window's own size at 1.0 whatever came before. Where the
// scaled size is fractional, JUCE 7 and 8 round it up to the whole pixels that
// contain it, JUCE 9 to the nearest: either whole pixel is the scaled window.
TEST (Vst3View, SizeFollowsTheContentScaleAndComesBack)
{
    const LoadedModule loaded;
    ASSERT_TRUE (loaded.entered());
    {
        Instance instance (true);
        ASSERT_EQ (instance.error, "");
        auto* view = instance.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        IPlugViewContentScaleSupport* scaling = nullptr;
        ASSERT_EQ (view->queryInterface (IPlugViewContentScaleSupport::iid, (void**) &scaling), kResultOk);

        const auto scaledFits = [] (int pixels, int unscaled, double factor)
        {
            const auto exact = unscaled * factor;
            return pixels >= (int) std::floor (exact + 1.0e-4) && pixels <= (int) std::ceil (exact - 1.0e-4);
        };
        const double sequences[][6] = {
            { 2.0, 1.0 },
            { 1.5, 1.0, 2.0, 1.0 },
            { 1.25, 1.75, 1.0, 1.5, 2.0, 1.0 },
            { 3.0, 1.5, 1.25, 1.0 },
        };
        for (const auto& sequence : sequences)
        {
            std::string steps;
            for (const auto factor : sequence)
            {
                if (factor == 0.0)
                    break;
                steps += (steps.empty() ? "" : " -> ") + std::to_string (factor);
                EXPECT_EQ (scaling->setContentScaleFactor ((IPlugViewContentScaleSupport::ScaleFactor) factor), kResultTrue);
                ViewRect size {};
                ASSERT_EQ (view->getSize (&size), kResultTrue);
                EXPECT_TRUE (scaledFits (size.getWidth(), 803, factor) && scaledFits (size.getHeight(), 147, factor))
                    << steps << ": " << size.getWidth() << " x " << size.getHeight();
            }
        }
        scaling->release();
        view->release();
    }
}

#if ! defined(_WIN32)
// The plug-in's message thread, which runs when the host gives no run loop,
// is woken through a pipe. Pipes the module makes are interposed here: the
// program exports these, so the module's calls land in them.
namespace
{
std::atomic<bool> pipesFail { false };

int makePipe (int fds[2], int flags)
{
    if (pipesFail)
    {
        errno = EMFILE;
        return -1;
    }
    return (int) syscall (SYS_pipe2, fds, flags);
}

std::vector<int> pipesOpen()
{
    std::vector<int> fds;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFiles))
    {
        const auto fd = entry.getFile().getFileName().getIntValue();
        char target[64] = {};
        const auto path = "/proc/self/fd/" + std::to_string (fd);
        if (readlink (path.c_str(), target, sizeof (target) - 1) > 0 && std::string (target).rfind ("pipe:", 0) == 0)
            fds.push_back (fd);
    }
    return fds;
}
} // namespace

extern "C" int pipe (int fds[2]) { return makePipe (fds, 0); }
extern "C" int pipe2 (int fds[2], int flags) { return makePipe (fds, flags); }

TEST (Vst3MessageThread, ItsPipesAreNotInheritedByProgramsTheHostStarts)
{
    if (! VELMORIA_MESSAGE_THREAD_WAITS)
        GTEST_SKIP() << "this JUCE's plug-in message thread polls and makes no wake-up pipe";
    const auto before = pipesOpen();
    const LoadedModule loaded;
    ASSERT_TRUE (loaded.entered());
    {
        Instance instance;
        ASSERT_EQ (instance.error, "");
        int made = 0;
        for (const auto fd : pipesOpen())
            if (std::find (before.begin(), before.end(), fd) == before.end())
            {
                ++made;
                EXPECT_NE (fcntl (fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " is inherited by child processes";
            }
        EXPECT_GT (made, 0) << "the module made no pipe: the test sees nothing";
    }
}

// Without descriptors left for its pipe, the thread still serves the module
// and stops when the module goes, instead of waiting for ever.
TEST (Vst3MessageThread, StopsEvenWithoutItsWakeUpPipe)
{
    std::string error;
    std::vector<uint64> digests;
    {
        const Watchdog watchdog (std::chrono::seconds (30), "the module did not unload: its message thread never stopped");
        pipesFail = true;
        digests = playOneLoad (error);
        pipesFail = false;
    }
    EXPECT_EQ (error, "");
    EXPECT_EQ (digests.size(), 4u * 20u);
}
#endif

#if VELMORIA_STRESS_X11
// The plug-in's window in a host that gives its view no Linux::IRunLoop, in an
// X display without a window manager: the plug-in's own message thread serves
// its X connection while this thread opens, resizes and closes the view. Such
// a display answers some of JUCE's requests with errors, and an error read by
// one thread while another held the display left both waiting inside Xlib.
// Runs in its own ctest entry, under xvfb-run alone (VELMORIA_WINDOW_TESTS=1).
namespace
{
// As hosts built on GTK or Qt do, the program keeps Xlib from ending the
// process on an X error. The handler is the process's, so it also sees the
// plug-in's connection.
std::atomic<int> xErrors { 0 };
int countXError (Display*, XErrorEvent*) { ++xErrors; return 0; }

} // namespace

TEST (Vst3ViewWithoutRunLoop, OpensResizesAndClosesWithoutAWindowManager)
{
    if (juce::SystemStats::getEnvironmentVariable ("VELMORIA_WINDOW_TESTS", {}) != "1")
        GTEST_SKIP() << "runs in the ctest entry vst3_view_without_run_loop, in an X display of its own";

    XSetErrorHandler (countXError);
    Frame frame;
    frame.offersRunLoop = false;
    ASSERT_TRUE (frame.openWindow()) << "needs an X display";
    ASSERT_EQ (XInternAtom (frame.display, "WM_STATE", True), (Atom) None) << "a window manager runs: this test needs a display without one";

    Watchdog watchdog (std::chrono::seconds (20), "two threads are stuck on the plug-in's X connection");
    // A module's first window meets its message thread just started; later
    // ones meet it serving the display.
    struct Case { const char* name; int loads; int opensPerLoad; bool resizesWhileOpen; };
    const Case cases[] = {
        { "a fresh module for every open", 50, 1, false },
        { "opened and closed", 1, 40, false },
        { "resized while open", 1, 40, true },
    };
    int opens = 0;
    for (const auto& c : cases)
        for (int load = 0; load < c.loads; ++load)
        {
            SCOPED_TRACE (std::string (c.name) + ", load " + std::to_string (load));
            const LoadedModule loaded;
            ASSERT_TRUE (loaded.entered());
            Instance instance (true);
            ASSERT_EQ (instance.error, "");
            for (int open = 0; open < c.opensPerLoad; ++open, ++opens)
            {
                auto* view = instance.controller->createView (Vst::ViewType::kEditor);
                ASSERT_NE (view, nullptr);
                ASSERT_EQ (view->setFrame (&frame), kResultOk);
                ASSERT_EQ (view->attached ((void*) frame.parent, kPlatformTypeX11EmbedWindowID), kResultTrue) << "open " << open;
                ++watchdog.step;
                // The plug-in's message thread maps and paints the window meanwhile.
                EXPECT_TRUE (frame.pump (std::chrono::seconds (5), [&] { return childWindows (frame.display, frame.parent) > 0; })) << "open " << open;

                if (c.resizesWhileOpen)
                    for (const auto& [w, h] : std::initializer_list<std::pair<int, int>> { { 1606, 294 }, { 803, 147 }, { 900, 200 }, { 803, 147 } })
                    {
                        ViewRect size { 0, 0, w, h };
                        EXPECT_EQ (view->onSize (&size), kResultTrue);
                        ++watchdog.step;
                    }

                EXPECT_EQ (view->removed(), kResultOk) << "open " << open;
                view->setFrame (nullptr);
                view->release();
                ++watchdog.step;
                EXPECT_TRUE (frame.pump (std::chrono::seconds (5), [&] { return childWindows (frame.display, frame.parent) == 0; })) << "open " << open;
            }
        }

    XDestroyWindow (frame.display, frame.parent);
    XCloseDisplay (frame.display);
    std::printf ("%d opens without a host run loop or a window manager; the display reported %d X errors\n", opens, xErrors.load());
}
#endif
