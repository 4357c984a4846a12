#pragma once

// The host side of the raw VST3 interfaces, shared by the stress host and the
// real-time host: the plug-in's module, instances, parameter queues, process
// calls and their checks, and on Linux a plug-in window in an X display with
// the run loop the plug-in registers with. Each program includes it from one
// source file.
//
// What JUCE 7's wrapper does with Bypass points (processParameterChanges in
// juce_VST3_Wrapper.cpp): it ignores their sample offsets and sets the
// parameter, before the block runs, to the value of the last point in the
// queue, so the whole block runs either bypassed or processed. The checks
// below follow that: a block counts as bypassed when the last point it
// carries (or, without points, the value in force) is >= 0.5 as a float.

#include "RealtimeContext.h"
#include "Vst3Module.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The case with plug-in windows needs an X display (tests/platform/Linux.cmake).
#if VELMORIA_STRESS_X11
#include <poll.h>

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace Steinberg;

namespace rawhost
{
constexpr Vst::ParamID bypassId = 0x62797073;

//============================================================================== figures for the report
struct Figures
{
    std::atomic<long> processCalls { 0 }, instances { 0 }, activations { 0 }, bypassPoints { 0 },
                      bypassFlips { 0 }, stateRoundTrips { 0 }, statesSaved { 0 }, viewsAttached { 0 },
                      runLoopCallbacks { 0 };
    std::string seeds;
    // Setups and calls are drawn on the main thread only.
    double lowestRate = 1.0e9, highestRate = 0.0;
    int smallestMaxBlock = 1 << 30, largestMaxBlock = 0, largestCall = 0;
};
inline Figures figures;

//============================================================================== repeatable randomness
struct Rng
{
    explicit Rng (uint64 seed) : state (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    static uint64 mix (uint64 z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64 next() { return mix (state += 0x9E3779B97F4A7C15ull); }
    int between (int lo, int hi) { return lo + (int) (next() % (uint64) (hi - lo + 1)); }
    double uniform() { return (double) (next() >> 11) * 0x1.0p-53; }
    bool chance (double p) { return uniform() < p; }
    template <typename T> const T& pick (const std::vector<T>& v) { return v[(size_t) between (0, (int) v.size() - 1)]; }

    uint64 state;
};

// The input signal: noise that can be regenerated at any position, so that a
// reference can be fed exactly what an instance was fed. A hostile signal
// also carries, now and then, samples no sane source produces.
struct Signal
{
    uint64 seed;
    bool hostile;
    float gain = 1.0f;        // of the noise, which spans -0.5 to 0.5 at gain 1

    float at (int channel, int64 position) const
    {
        const auto h = Rng::mix (seed * 0x100000001B3ull ^ ((uint64) channel << 56) ^ (uint64) position);
        if (hostile && (h >> 40) % 500 == 0)
        {
            static const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(), 1.0e30f, -3.0e37f,
                                         std::numeric_limits<float>::denorm_min() };
            return bad[h % 8];
        }
        return gain * (float) ((double) (h >> 11) * 0x1.0p-53 - 0.5);
    }
};

//============================================================================== host-side COM objects
// Owned by the host code that creates them; reference counts are kept only
// because the interfaces require them.
#define VELMORIA_HOST_REFCOUNT                                              \
    uint32 PLUGIN_API addRef() override { return ++references; }           \
    uint32 PLUGIN_API release() override { return --references; }          \
    std::atomic<uint32> references { 1 };

inline bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// Fixed capacities: the plug-in calls these from inside process(), where the
// real-time host allows no allocation, its own included. A full queue refuses
// further points, as VST3 allows.
class ParamQueue : public Vst::IParamValueQueue
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IParamValueQueue::iid) || sameIid (iid, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VELMORIA_HOST_REFCOUNT

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (count == (int32) points.size())
            return kResultFalse;
        index = count++;
        points[(size_t) index] = { offset, value };
        return kResultTrue;
    }

    void reset (Vst::ParamID newId)
    {
        id = newId;
        count = 0;
    }

private:
    Vst::ParamID id = 0;
    std::array<std::pair<int32, Vst::ParamValue>, 16> points {};
    int32 count = 0;
};

class ParamChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, Vst::IParameterChanges::iid) || sameIid (iid, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    VELMORIA_HOST_REFCOUNT

    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].getParameterId() == id)
                return &queues[(size_t) index];
        if (used == (int32) queues.size())
            return nullptr;
        queues[(size_t) used].reset (id);
        index = used++;
        return &queues[(size_t) index];
    }

    void clear() { used = 0; }

private:
    std::array<ParamQueue, 4> queues;
    int32 used = 0;
};

//============================================================================== the module
struct Module : Vst3Module
{
    Module() : Vst3Module (VELMORIA_VST3_BUNDLE)
    {
        PClassInfo info {};
        if (factory != nullptr && factory->getClassInfo (0, &info) == kResultOk)
            std::memcpy (componentCid, info.cid, sizeof (TUID));
        if (factory != nullptr && factory->getClassInfo (1, &info) == kResultOk)
            std::memcpy (controllerCid, info.cid, sizeof (TUID));
    }

    TUID componentCid {}, controllerCid {};
};

inline Module* module = nullptr;

// Opens the module once for the whole program.
class ModuleEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        module = new Module();
        ASSERT_TRUE (module->entered && module->factory != nullptr) << "cannot enter " << VELMORIA_VST3_BUNDLE;
    }

    void TearDown() override
    {
        delete module;
        module = nullptr;
    }
};

//============================================================================== one plug-in instance
struct HostSetup
{
    double rate;
    int maxBlock;
    int channels;

    std::string describe() const
    {
        return std::to_string (rate) + " Hz, max block " + std::to_string (maxBlock) + ", "
             + (channels == 1 ? "mono" : "stereo");
    }
};

inline bool operator== (const HostSetup& a, const HostSetup& b) { return a.rate == b.rate && a.maxBlock == b.maxBlock && a.channels == b.channels; }

class Instance
{
public:
    explicit Instance (bool withController = false)
    {
        if (module->factory->createInstance (module->componentCid, Vst::IComponent::iid, (void**) &component) != kResultOk
            || component->initialize (nullptr) != kResultOk
            || component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
        {
            error = "cannot create the component";
            return;
        }
        ++figures.instances;

        if (! withController)
            return;

        if (module->factory->createInstance (module->controllerCid, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller->initialize (nullptr) != kResultOk
            || component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint) != kResultOk
            || controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint) != kResultOk
            || componentPoint->connect (controllerPoint) != kResultOk
            || controllerPoint->connect (componentPoint) != kResultOk)
            error = "cannot create and connect the controller";
    }

    ~Instance()
    {
        if (active)
            deactivate();
        if (controllerPoint != nullptr && componentPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        if (controllerPoint != nullptr) controllerPoint->release();
        if (componentPoint != nullptr) componentPoint->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // Bus arrangement and setup are only sent when asked to, as a host that
    // re-activates with an unchanged setup may skip them.
    std::string activate (const HostSetup& s, bool sendSetup)
    {
        if (sendSetup)
        {
            Vst::SpeakerArrangement arrangement = s.channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
            if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
                return "setBusArrangements refused " + s.describe();
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            Vst::ProcessSetup processSetup { Vst::kRealtime, Vst::kSample32, s.maxBlock, s.rate };
            if (processor->setupProcessing (processSetup) != kResultOk)
                return "setupProcessing refused " + s.describe();
            setup = s;
        }
        if (component->setActive (true) != kResultOk)
            return "setActive (true) failed";
        processor->setProcessing (true);
        active = true;
        ++figures.activations;
        return {};
    }

    void deactivate()
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    std::vector<char> saveState()
    {
        auto* stream = new MemoryStream();
        std::vector<char> bytes;
        if (component->getState (stream) == kResultOk)
            bytes.assign (stream->getData(), stream->getData() + stream->getSize());
        stream->release();
        ++figures.statesSaved;
        return bytes;
    }

    tresult loadState (const std::vector<char>& bytes, bool alsoController)
    {
        auto* stream = new MemoryStream();
        int32 written = 0;
        stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        auto result = component->setState (stream);
        if (alsoController && result == kResultOk)
        {
            // JUCE's controller applies the values, then answers with the SDK
            // base class's kNotImplemented: hosts ignore the answer, and so
            // do we; the caller checks the values it shows instead.
            stream->seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (stream);
        }
        stream->release();
        ++figures.stateRoundTrips;
        return result;
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    HostSetup setup { 0.0, 0, 0 };
    bool active = false;
    std::string error;
};

//============================================================================== one process call
struct Call
{
    int numSamples = 0;
    bool flush = false;       // no buses at all: the host only hands over parameter changes
    bool inPlace = false;     // output buffers are the input buffers
    bool context = false;     // a ProcessContext is supplied
    bool outputChanges = false;
    bool offline = false;     // processMode kOffline instead of kRealtime
    bool silent = false;      // the input is silence, and its silence flags say so
    std::vector<std::pair<int32, double>> bypass; // points: offset, value
    int64 position = 0;       // where the input starts in the signal
};

// What the wrapper makes of the points: the last one decides the whole block.
inline bool bypassAfter (const Call& call, bool before)
{
    return call.bypass.empty() ? before : (float) call.bypass.back().second >= 0.5f;
}

inline Call randomCall (Rng& rng, const HostSetup& setup, int64 position, bool allowBypass)
{
    Call call;
    const auto roll = rng.uniform();
    call.numSamples = roll < 0.02 ? 0
                    : roll < 0.12 ? setup.maxBlock
                    : roll < 0.17 ? 1
                    : roll < 0.35 ? std::min (setup.maxBlock, rng.between (1, 16))
                    : rng.between (1, setup.maxBlock);
    call.flush = rng.chance (0.02);
    if (call.flush)
        call.numSamples = 0;
    call.inPlace = rng.chance (0.3);
    call.context = rng.chance (0.5);
    call.outputChanges = rng.chance (0.5);
    call.position = position;

    if (allowBypass && (call.flush || rng.chance (0.12)))
    {
        static const std::vector<double> values { 0.0, 0.0, 1.0, 1.0, 0.25, 0.75, 0.4999, 0.5, 0.50001 };
        const auto points = rng.between (1, 3);
        int32 offset = 0;
        for (int p = 0; p < points; ++p)
        {
            offset = std::min (std::max (0, call.numSamples - 1), offset + rng.between (0, std::max (0, call.numSamples - 1)));
            call.bypass.emplace_back (offset, rng.pick (values));
        }
    }
    return call;
}

// Rough cost of a call, in units of one stereo piece at 44.1 kHz: the
// convolution costs about the same per piece whatever the piece's length.
inline double costOf (const Call& call, const HostSetup& setup)
{
    const auto piece = std::min (setup.maxBlock, 4096);
    const auto pieces = std::max (1, (call.numSamples + piece - 1) / piece);
    return pieces * setup.rate / 44100.0 * setup.channels / 2.0;
}

inline std::vector<Call> randomCalls (Rng& rng, const HostSetup& setup, double budget, int64& position, bool allowBypass)
{
    std::vector<Call> calls;
    for (double spent = 0.0; spent < budget;)
    {
        calls.push_back (randomCall (rng, setup, position, allowBypass));
        figures.largestCall = std::max (figures.largestCall, calls.back().numSamples);
        position += calls.back().numSamples;
        spent += costOf (calls.back(), setup);
    }
    return calls;
}

inline std::string where (const std::string& who, long callIndex, const HostSetup& setup)
{
    return who + ", call " + std::to_string (callIndex) + " (" + setup.describe() + ")";
}

// Plays calls into one instance and checks each call on its own. On request
// it keeps a digest of each processed (not bypassed, not flush) call's
// output, for a comparison with a reference that needs no stored audio.
class Player
{
public:
    Player (Instance& i, Signal s) : instance (i), signal (s) {}

    // Returns an error message, or nothing.
    std::string play (const Call& call, const std::string& who, long callIndex)
    {
        const auto& setup = instance.setup;
        const auto channels = setup.channels;
        const auto n = call.numSamples;
        ensureSize (channels, std::max (1, setup.maxBlock));

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
                expected[(size_t) c][(size_t) i] = call.silent ? 0.0f : signal.at (c, call.position + i);
            std::copy_n (expected[(size_t) c].begin(), n, input[(size_t) c].begin());
            // A sample the plug-in forgets to write shows up as NaN.
            std::fill_n (output[(size_t) c].begin(), n, std::numeric_limits<float>::quiet_NaN());
            inPointers[(size_t) c] = input[(size_t) c].data();
            outPointers[(size_t) c] = call.inPlace ? input[(size_t) c].data() : output[(size_t) c].data();
        }

        inChanges.clear();
        outChanges.clear();
        if (! call.bypass.empty())
        {
            int32 index = 0;
            auto* queue = inChanges.addParameterData (bypassId, index);
            for (const auto& [offset, value] : call.bypass)
                queue->addPoint (offset, value, index);
            figures.bypassPoints += (long) call.bypass.size();
        }

        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = out.numChannels = channels;
        in.silenceFlags = call.silent ? (uint64) ((1u << channels) - 1) : 0;
        in.channelBuffers32 = inPointers.data();
        out.channelBuffers32 = outPointers.data();

        Vst::ProcessContext context {};
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = setup.rate;
        context.projectTimeSamples = call.position;

        Vst::ProcessData data {};
        data.processMode = call.offline ? Vst::kOffline : Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = call.flush ? 0 : 1;
        data.inputs = call.flush ? nullptr : &in;
        data.outputs = call.flush ? nullptr : &out;
        data.inputParameterChanges = &inChanges;
        data.outputParameterChanges = call.outputChanges ? &outChanges : nullptr;
        data.processContext = call.context ? &context : nullptr;

        tresult result;
        {
            const realtime::ScopedContext audioThread;
            result = instance.processor->process (data);
        }
        ++figures.processCalls;
        const auto here = [&] { return where (who, callIndex, setup); };
        if (result != kResultOk)
            return here() + ": process returned " + std::to_string (result);

        const auto wasBypassed = bypassed;
        bypassed = bypassAfter (call, bypassed);
        figures.bypassFlips += wasBypassed != bypassed;
        lastProcessed = false;
        if (call.flush)
            return {};

        if (! call.inPlace)
            for (int c = 0; c < channels; ++c)
                if (std::memcmp (input[(size_t) c].data(), expected[(size_t) c].data(), sizeof (float) * (size_t) n) != 0)
                    return here() + ": the plug-in wrote into the host's input buffer, channel " + std::to_string (c);

        for (int c = 0; c < channels; ++c)
        {
            const auto* y = outPointers[(size_t) c];
            if (bypassed)
            {
                if (std::memcmp (y, expected[(size_t) c].data(), sizeof (float) * (size_t) n) != 0)
                    return here() + ": bypassed block is not bit-exact, channel " + std::to_string (c)
                         + (call.inPlace ? " (in place)" : " (separate buffers)");
                continue;
            }
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (y[i]))
                    return here() + ": output sample " + std::to_string (i) + " of channel " + std::to_string (c)
                         + " is " + std::to_string (y[i]);
        }

        if (! bypassed)
        {
            lastProcessed = true;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    hostileSamples += ! (std::abs (expected[(size_t) c][(size_t) i]) < 1.0e30f);
            bool coloured = false;
            for (int c = 0; c < channels; ++c)
                coloured = coloured || std::memcmp (outPointers[(size_t) c], expected[(size_t) c].data(), sizeof (float) * (size_t) n) != 0;
            colouredCalls += coloured;
            if (keepDigests)
            {
                uint64 digest = 0xCBF29CE484222325ull;
                for (int c = 0; c < channels; ++c)
                {
                    const auto* bytes = reinterpret_cast<const unsigned char*> (outPointers[(size_t) c]);
                    for (size_t b = 0; b < sizeof (float) * (size_t) n; ++b)
                        digest = (digest ^ bytes[b]) * 0x100000001B3ull;
                }
                digests.push_back ({ callIndex, digest });
            }
        }
        return {};
    }

    const float* lastOutput (int channel) const { return outPointers[(size_t) channel]; }

    Instance& instance;
    Signal signal;
    bool bypassed = false;       // as the wrapper has applied it
    bool lastProcessed = false;  // the last call ran the processor on audio
    long colouredCalls = 0;
    long hostileSamples = 0;     // NaN, infinite or huge input samples that reached the processor
    bool keepDigests = false;
    std::vector<std::pair<long, uint64>> digests; // call index, digest of its output

private:
    void ensureSize (int channels, int length)
    {
        for (auto* v : { &expected, &input, &output })
        {
            v->resize ((size_t) channels);
            for (auto& channel : *v)
                if (channel.size() < (size_t) length)
                    channel.resize ((size_t) length);
        }
        inPointers.resize ((size_t) channels);
        outPointers.resize ((size_t) channels);
    }

    std::vector<std::vector<float>> expected, input, output;
    std::vector<float*> inPointers, outPointers;
    ParamChanges inChanges, outChanges;
};

// The first difference between two runs' processed output, or nothing.
inline std::string compareOutputs (const float* a, const float* b, int n, const std::string& what)
{
    if (std::memcmp (a, b, sizeof (float) * (size_t) n) == 0)
        return {};
    int first = 0;
    while (first < n && std::memcmp (a + first, b + first, sizeof (float)) == 0)
        ++first;
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs ((double) a[i] - (double) b[i]));
    std::ostringstream s;
    s.precision (9);
    s << what << ": differs from a fresh instance from sample " << first << " on (" << a[first] << " vs " << b[first]
      << "), largest difference " << worst;
    return s.str();
}

//============================================================================== setups
inline HostSetup randomSetup (Rng& rng)
{
    static const std::vector<double> rates { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                                             88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    static const std::vector<int> blocks { 1, 2, 3, 32, 127, 128, 129, 512, 4095, 4096, 4097, 8191, 8192 };
    HostSetup s {};
    s.rate = rng.chance (0.8) ? rng.pick (rates) : 8000.0 + rng.uniform() * 376000.0;
    s.maxBlock = rng.chance (0.6) ? rng.pick (blocks) : (int) std::lround (std::exp (rng.uniform() * std::log (8192.0)));
    s.maxBlock = std::clamp (s.maxBlock, 1, 8192);
    s.channels = rng.chance (0.7) ? 2 : 1;
    figures.lowestRate = std::min (figures.lowestRate, s.rate);
    figures.highestRate = std::max (figures.highestRate, s.rate);
    figures.smallestMaxBlock = std::min (figures.smallestMaxBlock, s.maxBlock);
    figures.largestMaxBlock = std::max (figures.largestMaxBlock, s.maxBlock);
    return s;
}


#if VELMORIA_STRESS_X11
//============================================================================== the plug-in's window in an X display
// The host side of a plug-in window on Linux: a frame that is also the run
// loop the plug-in registers its file descriptors and timers with, pumped
// from the thread that attached the view.
class Frame : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, IPlugFrame::iid) || sameIid (iid, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (sameIid (iid, Linux::IRunLoop::iid) && offersRunLoop)
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    VELMORIA_HOST_REFCOUNT

    // Opens an X display of the host's own and maps the window the view goes into.
    bool openWindow()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 803, 147, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);
        return true;
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        if (view == nullptr || size == nullptr)
            return kInvalidArgument;
        XResizeWindow (display, parent, (unsigned) std::max (1, size->getWidth()), (unsigned) std::max (1, size->getHeight()));
        XFlush (display);
        return view->onSize (size);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [&] (auto& h) { return h.handler == handler; }), handlers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, ms)), Clock::now() });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (auto& t) { return t.handler == handler; }), timers.end());
        return kResultTrue;
    }

    // Serves the plug-in's descriptors and timers for a while, or until
    // `done` says so; returns whether `done` was reached.
    template <typename Done>
    bool pump (std::chrono::milliseconds limit, Done&& done)
    {
        const auto end = Clock::now() + limit;
        for (;;)
        {
            if (done())
                return true;
            if (Clock::now() >= end)
                return false;

            std::vector<pollfd> fds;
            for (auto& h : handlers)
                fds.push_back ({ h.fd, POLLIN, 0 });
            poll (fds.data(), (nfds_t) fds.size(), 5);

            // A handler may register or unregister others: call from a copy
            // and only those still registered.
            const auto registered = handlers;
            for (size_t i = 0; i < fds.size() && i < registered.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isRegistered (registered[i]))
                {
                    registered[i].handler->onFDIsSet (registered[i].fd);
                    ++figures.runLoopCallbacks;
                }

            const auto now = Clock::now();
            const auto dueTimers = timers;
            for (auto& t : dueTimers)
                if (now - t.last >= t.interval && isTimer (t.handler))
                {
                    for (auto& mine : timers)
                        if (mine.handler == t.handler)
                            mine.last = now;
                    t.handler->onTimer();
                    ++figures.runLoopCallbacks;
                }

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
        }
    }

    size_t registeredHandlers() const { return handlers.size() + timers.size(); }

    Display* display = nullptr;
    Window parent = 0;
    // Off: the frame is a host's without a run loop, and the plug-in's own
    // message thread serves its window.
    bool offersRunLoop = true;

private:
    using Clock = std::chrono::steady_clock;
    struct Handler { Linux::IEventHandler* handler; Linux::FileDescriptor fd; };
    struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; Clock::time_point last; };

    bool isRegistered (const Handler& h) const
    {
        return std::any_of (handlers.begin(), handlers.end(), [&] (auto& x) { return x.handler == h.handler && x.fd == h.fd; });
    }
    bool isTimer (Linux::ITimerHandler* handler) const
    {
        return std::any_of (timers.begin(), timers.end(), [&] (auto& t) { return t.handler == handler; });
    }

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

// The windows inside `window`, as the server has them once our requests are
// done; false if the server cannot say.
inline bool childrenOf (Display* display, Window window, std::vector<Window>& children)
{
    XSync (display, False);
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    if (XQueryTree (display, window, &root, &parent, &list, &count) == 0)
        return false;
    children.assign (list, list + count);
    if (list != nullptr)
        XFree (list);
    return true;
}

// How many windows are inside `window`, or -1.
inline int childWindows (Display* display, Window window)
{
    std::vector<Window> children;
    return childrenOf (display, window, children) ? (int) children.size() : -1;
}

// The plug-in's own window inside ours, or 0.
inline Window pluginWindow (Display* display, Window parent)
{
    std::vector<Window> children;
    return childrenOf (display, parent, children) && ! children.empty() ? children[0] : 0;
}

// Whether the window shows more than one colour: the plug-in paints its
// panel only on its message thread, which here is served by the host's run
// loop alone.
inline bool painted (Display* display, Window window)
{
    XSync (display, False);
    auto* image = XGetImage (display, window, 0, 0, 803, 147, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const auto first = XGetPixel (image, 0, 0);
    long different = 0;
    for (int y = 0; y < 147; y += 3)
        for (int x = 0; x < 803; x += 3)
            different += XGetPixel (image, x, y) != first;
    XDestroyImage (image);
    return different > 1000;
}

// A press and release of the first mouse button at (x, y) of a window, sent
// as the X server would deliver them.
inline void click (Display* display, Window window, int x, int y)
{
    for (const auto type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XFlush (display);
}

// Opens the instance's window inside a window of ours, painted, runs
// `whileOpen` (which returns an error or nothing), and closes the window.
template <typename WhileOpen>
std::string showAndCloseView (Instance& instance, Frame& frame, WhileOpen&& whileOpen)
{
    auto* view = instance.controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return "createView gave no view";

    std::string error;
    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        error = "the view does not support X11 embedding";
    else if (view->setFrame (&frame) != kResultOk)
        error = "setFrame failed";
    else if (view->attached ((void*) frame.parent, kPlatformTypeX11EmbedWindowID) != kResultTrue)
        error = "attached failed";
    else
    {
        ++figures.viewsAttached;
        const auto shown = frame.pump (std::chrono::seconds (10), [&] { return childWindows (frame.display, frame.parent) > 0; });
        ViewRect size {};
        if (! shown)
            error = "the plug-in's window did not appear inside the host's";
        else if (frame.registeredHandlers() == 0)
            error = "the plug-in registered nothing with the host's run loop";
        else if (! frame.pump (std::chrono::seconds (10), [&] { return painted (frame.display, frame.parent); }))
            error = "the plug-in's window was never painted";
        else if (view->getSize (&size) != kResultTrue || size.getWidth() != 803 || size.getHeight() != 147)
            error = "the view reports " + std::to_string (size.getWidth()) + " x " + std::to_string (size.getHeight());
        if (error.empty())
            error = whileOpen();

        if (view->removed() != kResultOk && error.empty())
            error = "removed failed";
        view->setFrame (nullptr);
    }
    view->release();

    // The plug-in's window must leave ours once the view is gone, and the
    // run loop must not be left calling into it.
    if (error.empty() && ! frame.pump (std::chrono::seconds (10), [&] { return childWindows (frame.display, frame.parent) == 0; }))
        error = "the plug-in's window stayed after the view was removed";
    if (error.empty() && frame.registeredHandlers() != 0)
        error = std::to_string (frame.registeredHandlers()) + " handlers stayed registered after the view was removed";
    return error;
}

#endif
} // namespace rawhost
