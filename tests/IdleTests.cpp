// An idle session: instances loaded and active as a host leaves them between
// takes (no editor, no host run loop, transport stopped). The module's
// threads must sleep until there is something to do: their wake-ups are
// counted from /proc, not timed.

#include "BundleUnderTest.h"
#include "ProcessThreads.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <thread>

using namespace Steinberg;

namespace
{
struct ActiveInstance
{
    explicit ActiveInstance (Vst3Module& module)
    {
        PClassInfo info {};
        if (module.factory->getClassInfo (0, &info) != kResultOk
            || module.factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
            || component->initialize (nullptr) != kResultOk
            || component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
            return;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 128, 48000.0 };
        processor->setupProcessing (setup);
        active = component->setActive (true) == kResultOk && processor->setProcessing (true) == kResultOk;
    }

    ~ActiveInstance()
    {
        if (active)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        if (processor != nullptr) processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    bool active = false;
};
} // namespace

TEST (Vst3Idle, ModuleThreadsSleepWhileInstancesWait)
{
    if (! VELMORIA_MESSAGE_THREAD_WAITS)
        GTEST_SKIP() << "this JUCE's plug-in message thread wakes every millisecond";

    Vst3Module module (bundleUnderTest());
    ASSERT_NE (module.factory, nullptr);
    std::vector<std::unique_ptr<ActiveInstance>> instances;
    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (std::make_unique<ActiveInstance> (module));
        ASSERT_TRUE (instances.back()->active) << "instance " << i;
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    // The shared loader thread looks for work every 10 ms (JUCE's own
    // convolution loader): about 100 wake-ups a second in all. A message
    // thread that polls adds a thousand, a loader per instance a hundred each.
    const auto before = otherThreadsActivity().wakeUps;
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto wakeUps = otherThreadsActivity().wakeUps - before;
    EXPECT_LT (wakeUps, 2 * 150) << "wake-ups in 2 s of 8 idle instances";
}
