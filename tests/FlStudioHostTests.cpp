// FL Studio, and other careless hosts, call process() and setActive() from
// two threads at once, against VST3's rules. JUCE's wrapper now serialises
// the two in every host without the audio thread ever waiting (JUCE patch
// 0018): setActive() waits for a process() call in flight. It once did so only
// for hosts it took for FL Studio by their executable's name, which on Windows
// starts with "FL": so does this program's.

#include "RawHost.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Steinberg;
using namespace rawhost;

namespace
{
[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new ModuleEnvironment);

// Parameter changes that the wrapper reads inside process(): reading them
// says so, then holds the audio thread there until the host's other thread
// has come back from setActive, or for `patience`.
class HoldingChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VELMORIA_HOST_REFCOUNT

    int32 PLUGIN_API getParameterCount() override
    {
        std::unique_lock<std::mutex> lock (mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for (lock, patience, [this] { return setActiveReturned; });
        setActiveReturnedInside = setActiveReturned;
        return 0;
    }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    void waitUntilInside()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return inside; });
    }

    void markSetActiveReturned()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        setActiveReturned = true;
        changed.notify_all();
    }

    const std::chrono::milliseconds patience { 300 };
    bool setActiveReturnedInside = false;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, setActiveReturned = false;
};

std::string processOnce (Instance& instance, Vst::IParameterChanges* changes, int channels, int samples)
{
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) samples, 0.25f));
    std::vector<float*> pointers;
    for (auto& channel : audio)
        pointers.push_back (channel.data());
    Vst::AudioBusBuffers bus {};
    bus.numChannels = channels;
    bus.channelBuffers32 = pointers.data();
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = data.outputs = &bus;
    data.inputParameterChanges = changes;
    if (instance.processor->process (data) != kResultTrue)
        return "process failed";
    for (auto& channel : audio)
        for (auto sample : channel)
            if (! std::isfinite (sample))
                return "a non-finite output sample";
    return {};
}
} // namespace

TEST (FlStudio, ThisProgramIsTakenForFlStudio)
{
    const auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    EXPECT_TRUE (name.startsWith ("FL")) << name;
}

// setActive, in either direction, while a process() call is in progress must
// wait for it to end. Without the lock setActive comes back at once, while the
// audio thread is still inside process(). (FL Studio also processes an
// instance it has not activated yet: the second round.)
TEST (FlStudio, SetActiveWaitsForTheProcessCallInProgress)
{
    Instance instance;
    ASSERT_EQ (instance.error, "");
    const HostSetup setup { 44100.0, 512, 2 };
    ASSERT_EQ (instance.activate (setup, true), "");

    for (const auto activate : { false, true })
    {
        HoldingChanges changes;
        std::string audioError;
        std::thread audio ([&] { audioError = processOnce (instance, &changes, setup.channels, setup.maxBlock); });
        changes.waitUntilInside();
        instance.component->setActive (activate);
        changes.markSetActiveReturned();
        audio.join();
        EXPECT_EQ (audioError, "");
        EXPECT_FALSE (changes.setActiveReturnedInside) << "setActive (" << activate << ") returned while process() was still running";
    }
}

// The same from the host's side, over and over: one thread deactivates and
// reactivates while the other keeps processing. Every block
// must come out finite, and nothing may crash.
TEST (FlStudio, ReactivationWhileProcessingKeepsEveryBlockFinite)
{
    Instance instance;
    ASSERT_EQ (instance.error, "");
    const HostSetup setup { 44100.0, 512, 2 };
    ASSERT_EQ (instance.activate (setup, true), "");

    std::atomic<bool> stop { false };
    std::string audioError;
    long blocks = 0;
    std::thread audio ([&]
    {
        ParamChanges none;
        while (! stop && audioError.empty())
        {
            audioError = processOnce (instance, &none, setup.channels, 1 + (int) (blocks % setup.maxBlock));
            ++blocks;
        }
    });

    for (int cycle = 0; cycle < 200 && audioError.empty(); ++cycle)
    {
        instance.component->setActive (false);
        instance.component->setActive (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop = true;
    audio.join();
    EXPECT_EQ (audioError, "");
    EXPECT_GT (blocks, 0);
}
