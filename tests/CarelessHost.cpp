// A host that breaks the VST3 rules the ways careless hosts and damaged
// projects do: blocks longer than it promised, rates and block sizes no
// device has, malformed process data, parameter indices out of range and
// damaged states. Every case is a ctest entry of its own (one process each,
// under ctest's timeout) and must leave the host standing: each call answers
// (an error code where the interface lets the plug-in refuse), in bounded
// time and memory, and the instance still plays finite audio afterwards.

#include "BenchmarkHost.h"
#include "RawHost.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace Steinberg;
using namespace rawhost;

namespace
{
[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment (new ModuleEnvironment);

using Clock = std::chrono::steady_clock;

using benchmarkhost::peakResidentMiB;

// Stereo buffers for one process() call, the output first filled with NaN
// so that a sample the plug-in does not write shows.
struct Buffers
{
    explicit Buffers (int samples, int channels = 2)
        : input ((size_t) channels, std::vector<float> ((size_t) std::max (0, samples))),
          output ((size_t) channels, std::vector<float> ((size_t) std::max (0, samples), std::numeric_limits<float>::quiet_NaN()))
    {
        for (size_t c = 0; c < input.size(); ++c)
        {
            for (size_t i = 0; i < input[c].size(); ++i)
                input[c][i] = (float) (0.25 * std::sin (0.01 * (double) (i + 1) * (double) (c + 1)));
            inPointers.push_back (input[c].data());
            outPointers.push_back (output[c].data());
        }
        in.numChannels = out.numChannels = channels;
        in.channelBuffers32 = inPointers.data();
        out.channelBuffers32 = outPointers.data();
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = samples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
    }

    bool outputFinite() const
    {
        for (const auto& channel : output)
            for (const auto x : channel)
                if (! std::isfinite (x))
                    return false;
        return true;
    }

    std::vector<std::vector<float>> input, output;
    std::vector<float*> inPointers, outPointers;
    Vst::AudioBusBuffers in {}, out {};
    Vst::ProcessData data {};
};

void arrangeStereo (Instance& instance)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    instance.processor->setBusArrangements (&stereo, 1, &stereo, 1);
    instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
}

tresult setup (Instance& instance, double rate, int32 maxBlock)
{
    arrangeStereo (instance);
    Vst::ProcessSetup processSetup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
    return instance.processor->setupProcessing (processSetup);
}

// After whatever came before, the instance plays a block of finite audio.
void expectStillPlays (Instance& instance)
{
    Buffers buffers (256);
    EXPECT_EQ (instance.processor->process (buffers.data), kResultOk);
    EXPECT_TRUE (buffers.outputFinite());
}

//============================================================================== blocks longer than promised
// The host promises one block size and sends another. The block must come out
// as a host that had promised it would hear it: the same convolution.
struct LongBlock
{
    const char* name;
    int32 promised;       // 0: setupProcessing() is never called
    int32 sent;
    int32 promisedWhileActive = 0; // setupProcessing() again while active
};

const LongBlock longBlocks[] = {
    { "twice the maximum", 512, 1024 },
    { "ten times the maximum", 512, 5120 },
    { "one sample over", 512, 513 },
    { "eight samples over", 512, 520 },
    { "before any setup, over its default", 0, 2048 },
    { "a smaller maximum set while active", 1024, 1024, 64 },
};

void PrintTo (const LongBlock& c, std::ostream* os) { *os << c.name; }

class CarelessBlocks : public testing::TestWithParam<LongBlock> {};

TEST_P (CarelessBlocks, AreProcessedAsThePromisedBlockWouldBe)
{
    const auto& c = GetParam();
    Instance instance, reference;
    ASSERT_EQ (instance.error, "");
    ASSERT_EQ (reference.error, "");
    // Without a setup, JUCE's wrapper prepares for 44.1 kHz and 1024 samples.
    const auto rate = c.promised > 0 ? 48000.0 : 44100.0;
    if (c.promised > 0)
        ASSERT_EQ (setup (instance, rate, c.promised), kResultOk);
    else
        arrangeStereo (instance);
    ASSERT_EQ (setup (reference, rate, c.sent), kResultOk);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    ASSERT_EQ (reference.component->setActive (true), kResultOk);
    if (c.promisedWhileActive > 0)
        ASSERT_EQ (setup (instance, rate, c.promisedWhileActive), kResultOk);

    Buffers careless (c.sent), promised (c.sent);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ (instance.processor->process (careless.data), kResultOk) << "round " << round;
        ASSERT_EQ (reference.processor->process (promised.data), kResultOk) << "round " << round;
        ASSERT_TRUE (careless.outputFinite()) << "round " << round;
        float worst = 0.0f;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < (size_t) c.sent; ++i)
                worst = std::max (worst, std::abs (careless.output[ch][i] - promised.output[ch][i]));
        EXPECT_LT (worst, 1.0e-5f) << "round " << round << ": the block sounds otherwise than the one promised";
    }
    instance.component->setActive (false);
    reference.component->setActive (false);
}

INSTANTIATE_TEST_SUITE_P (Host, CarelessBlocks, testing::ValuesIn (longBlocks),
                          [] (const auto& info)
                          {
                              std::string name;
                              for (const char* p = info.param.name; *p != 0; ++p)
                                  name += std::isalnum ((unsigned char) *p) ? *p : '_';
                              return name;
                          });

//============================================================================== setups no device has
struct Setup
{
    const char* name;
    double rate;
    int32 maxBlock;
};

const Setup badSetups[] = {
    { "rate_0", 0.0, 512 },
    { "rate_negative", -48000.0, 512 },
    { "rate_NaN", std::numeric_limits<double>::quiet_NaN(), 512 },
    { "rate_plus_infinity", std::numeric_limits<double>::infinity(), 512 },
    { "rate_minus_infinity", -std::numeric_limits<double>::infinity(), 512 },
    { "rate_1e9", 1.0e9, 512 },
    { "block_0", 48000.0, 0 },
    { "block_minus_1", 48000.0, -1 },
    { "block_minus_65536", 48000.0, -65536 },
    { "block_2_pow_31_minus_1", 48000.0, std::numeric_limits<int32>::max() },
};

void PrintTo (const Setup& c, std::ostream* os) { *os << c.name; }

class CarelessSetups : public testing::TestWithParam<Setup> {};

// Refused with kInvalidArgument, without an exception; the instance then
// activates at once on the setup it had, and plays.
TEST_P (CarelessSetups, AreRefusedAndTheInstanceStillPlays)
{
    const auto& c = GetParam();
    Instance instance;
    ASSERT_EQ (instance.error, "");
    ASSERT_EQ (setup (instance, 48000.0, 512), kResultOk);
    const auto before = peakResidentMiB();

    tresult result = kResultOk;
    EXPECT_NO_THROW (result = setup (instance, c.rate, c.maxBlock));
    EXPECT_EQ (result, kInvalidArgument);

    const auto start = Clock::now();
    EXPECT_EQ (instance.component->setActive (true), kResultOk);
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (1));
    EXPECT_LT (peakResidentMiB() - before, 64.0) << "MiB taken by setActive";
    expectStillPlays (instance);
    instance.component->setActive (false);
}

INSTANTIATE_TEST_SUITE_P (Host, CarelessSetups, testing::ValuesIn (badSetups),
                          [] (const auto& info) { return std::string (info.param.name); });

//============================================================================== malformed process data
TEST (CarelessProcessData, IsRefusedWithAnError)
{
    Instance instance;
    ASSERT_EQ (instance.error, "");
    ASSERT_EQ (setup (instance, 48000.0, 512), kResultOk);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);

    struct Case { const char* name; void (*damage) (Vst::ProcessData&); };
    const Case cases[] = {
        { "numSamples -1", [] (Vst::ProcessData& d) { d.numSamples = -1; } },
        { "numInputs 1 without inputs", [] (Vst::ProcessData& d) { d.inputs = nullptr; } },
        { "numOutputs 1 without outputs", [] (Vst::ProcessData& d) { d.outputs = nullptr; } },
        { "numInputs -1", [] (Vst::ProcessData& d) { d.numInputs = -1; } },
        { "double-precision samples after a single-precision setup", [] (Vst::ProcessData& d) { d.symbolicSampleSize = Vst::kSample64; } },
    };
    for (const auto& c : cases)
    {
        Buffers buffers (256);
        c.damage (buffers.data);
        EXPECT_EQ (instance.processor->process (buffers.data), kInvalidArgument) << c.name;
    }
    expectStillPlays (instance);
    instance.component->setActive (false);
}

//============================================================================== parameter indices
TEST (CarelessParameters, IndicesOutOfRangeAreRefusedWithoutAnException)
{
    Instance instance (true);
    ASSERT_EQ (instance.error, "");
    const auto count = instance.controller->getParameterCount();
    ASSERT_GT (count, 0);
    for (const auto index : { -1, count, count + 1, 1000000000, std::numeric_limits<int32>::min() })
    {
        Vst::ParameterInfo info {};
        tresult result = kResultOk;
        EXPECT_NO_THROW (result = instance.controller->getParameterInfo (index, info)) << "index " << index;
        EXPECT_EQ (result, kResultFalse) << "index " << index;
    }
    Vst::ParameterInfo info {};
    EXPECT_EQ (instance.controller->getParameterInfo (0, info), kResultOk);
}

//============================================================================== damaged states
// The state as JUCE's wrapper writes it: the processor's own (nothing here),
// then [8 bytes][private record][its size, 8 bytes]["JUCEPrivateData"].
const std::string privateMagic = "JUCEPrivateData";

std::vector<char> withPrivateRecord (const std::vector<char>& record, uint64 claimedSize)
{
    std::vector<char> state (8, 0);
    state.insert (state.end(), record.begin(), record.end());
    for (int i = 0; i < 8; ++i)
        state.push_back ((char) ((claimedSize >> (8 * i)) & 0xff));
    state.insert (state.end(), privateMagic.begin(), privateMagic.end());
    return state;
}

// JUCE's compressed integers: a byte count (sign in bit 7), then little-endian bytes.
void appendCompressed (std::vector<char>& bytes, uint32 value)
{
    int n = 0;
    for (auto v = value; v != 0; v >>= 8)
        ++n;
    bytes.push_back ((char) n);
    for (int i = 0; i < n; ++i)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
}

std::vector<char> nestedTree (int depth)
{
    std::vector<char> bytes;
    for (int i = 0; i < depth; ++i)
    {
        bytes.insert (bytes.end(), { 'n', 0 });
        appendCompressed (bytes, 0); // properties
        appendCompressed (bytes, 1); // children
    }
    bytes.insert (bytes.end(), { 'n', 0 });
    appendCompressed (bytes, 0);
    appendCompressed (bytes, 0);
    return bytes;
}

// The record as the wrapper writes it, with one property of raw bytes.
std::vector<char> recordWithProperties (std::initializer_list<std::pair<const char*, std::vector<char>>> properties)
{
    std::vector<char> bytes (privateMagic.begin(), privateMagic.end());
    bytes.push_back (0);
    appendCompressed (bytes, (uint32) properties.size());
    for (const auto& [name, value] : properties)
    {
        bytes.insert (bytes.end(), name, name + std::strlen (name) + 1);
        appendCompressed (bytes, (uint32) value.size());
        bytes.insert (bytes.end(), value.begin(), value.end());
    }
    appendCompressed (bytes, 0); // children
    return bytes;
}

std::vector<char> treeClaimingProperties (uint32 count)
{
    std::vector<char> bytes { 'n', 0 };
    appendCompressed (bytes, count);
    return bytes;
}

// A stream without a size of its own, as some hosts give: it claims more than
// it was asked for, or it never ends.
class CarelessStream : public IBStream
{
public:
    enum Kind { claimsMore, endless };
    explicit CarelessStream (Kind k) : kind (k) {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    VELMORIA_HOST_REFCOUNT

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        std::memset (buffer, 'x', (size_t) std::max (0, kind == claimsMore ? std::min (numBytes, 16) : numBytes));
        if (numBytesRead != nullptr)
            *numBytesRead = kind == claimsMore ? numBytes * 2 : numBytes;
        return kResultTrue;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64, int32, int64* result) override
    {
        if (result != nullptr)
            *result = 0;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = 0;
        return kResultTrue;
    }

private:
    Kind kind;
};

struct DamagedState
{
    const char* name;
    std::vector<char> (*make)();
};

const DamagedState damagedStates[] = {
    { "size_2_pow_32_plus_16", [] { return withPrivateRecord ({ 'n', 0, 0, 0 }, (1ull << 32) + 16); } },
    { "size_2_pow_40_plus_5", [] { return withPrivateRecord ({ 'n', 0, 0, 0 }, (1ull << 40) + 5); } },
    { "size_2_pow_64_minus_1", [] { return withPrivateRecord ({ 'n', 0, 0, 0 }, ~0ull); } },
    { "size_larger_than_the_state", [] { return withPrivateRecord ({ 'n', 0, 0, 0 }, 100); } },
    { "tree_nested_200000_deep", [] { const auto t = nestedTree (200000); return withPrivateRecord (t, t.size()); } },
    { "tree_claiming_2_pow_31_minus_1_properties", [] { const auto t = treeClaimingProperties (0x7fffffff); return withPrivateRecord (t, t.size()); } },
    { "magic_alone", [] { return std::vector<char> (privateMagic.begin(), privateMagic.end()); } },
    // A string var (marker 5) whose bytes are not UTF-8.
    { "bypass_a_string_not_utf8", [] { const auto t = recordWithProperties ({ { "Bypass", { 5, (char) 0xfd, 0x2c, (char) 0xb2, (char) 0xa7, (char) 0xfc, (char) 0xee, (char) 0x99 } } }); return withPrivateRecord (t, t.size()); } },
    // Two empty binary vars (marker 8) of one name: the second is compared with the first.
    { "two_empty_binary_properties", [] { const auto t = recordWithProperties ({ { "a", { 8 } }, { "a", { 8 } } }); return withPrivateRecord (t, t.size()); } },
    // An array (marker 7) of one double var (marker 4) that is NaN, then one of one string var, of one
    // name: comparing the string with the NaN turns the NaN into text.
    { "a_nan_compared_as_text", [] { const auto t = recordWithProperties ({ { "a", { 7, 1, 1, 1, 9, 4, 0, 0, 0, 0, 0, 0, (char) 0xf8, 0x7f } },
                                                                             { "a", { 7, 1, 1, 1, 3, 5, 'x', 0 } } });
                                     return withPrivateRecord (t, t.size()); } },
};

void PrintTo (const DamagedState& c, std::ostream* os) { *os << c.name; }

class CarelessStates : public testing::TestWithParam<DamagedState> {};

tresult loadWithin (Instance& instance, IBStream& stream, double& seconds, double& mib)
{
    const auto before = peakResidentMiB();
    const auto start = Clock::now();
    tresult result = kResultOk;
    EXPECT_NO_THROW (result = instance.component->setState (&stream));
    seconds = std::chrono::duration<double> (Clock::now() - start).count();
    mib = peakResidentMiB() - before;
    return result;
}

TEST_P (CarelessStates, LeaveTheHostStandingInBoundedTimeAndMemory)
{
    Instance instance;
    ASSERT_EQ (instance.error, "");
    ASSERT_EQ (setup (instance, 48000.0, 512), kResultOk);
    const auto bytes = GetParam().make();
    auto* stream = new MemoryStream();
    int32 written = 0;
    stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written);
    double seconds = 0.0, mib = 0.0;
    loadWithin (instance, *stream, seconds, mib);
    stream->release();
    EXPECT_LT (seconds, 1.0);
    EXPECT_LT (mib, 64.0);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    expectStillPlays (instance);
    instance.component->setActive (false);
}

INSTANTIATE_TEST_SUITE_P (Host, CarelessStates, testing::ValuesIn (damagedStates),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CarelessStreams, ThatClaimTooMuchOrNeverEndAreRefused)
{
    Instance instance;
    ASSERT_EQ (instance.error, "");
    for (const auto kind : { CarelessStream::claimsMore, CarelessStream::endless })
    {
        CarelessStream stream (kind);
        double seconds = 0.0, mib = 0.0;
        EXPECT_NE (loadWithin (instance, stream, seconds, mib), kResultOk) << "stream " << (int) kind;
        EXPECT_LT (seconds, 1.0) << "stream " << (int) kind;
        EXPECT_LT (mib, 64.0) << "stream " << (int) kind;
    }
}

// Random bytes, and a saved state with bytes changed, never crash; a state
// the plug-in wrote still restores the host's Bypass exactly.
TEST (CarelessStates, RandomAndMutatedBytesAndAStateSavedBefore)
{
    Instance instance (true);
    ASSERT_EQ (instance.error, "");
    Rng rng { 20270105 };

    ParamChanges changes;
    int32 index = 0;
    changes.addParameterData (bypassId, index)->addPoint (0, 1.0, index);
    ASSERT_EQ (setup (instance, 48000.0, 512), kResultOk);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    Buffers buffers (64);
    buffers.data.inputParameterChanges = &changes;
    ASSERT_EQ (instance.processor->process (buffers.data), kResultOk);
    instance.component->setActive (false);
    const auto saved = instance.saveState();
    ASSERT_GT (saved.size(), privateMagic.size());

    for (int i = 0; i < 3000; ++i)
    {
        std::vector<char> bytes;
        if (i % 2 == 0)
        {
            bytes.resize (rng.between (0, 599));
            for (auto& b : bytes)
                b = (char) rng.between (0, 255);
            if (i % 4 == 0 && bytes.size() >= privateMagic.size()) // a damaged record behind a good trailer
                std::copy (privateMagic.begin(), privateMagic.end(), bytes.end() - (long) privateMagic.size());
        }
        else
        {
            bytes = saved;
            for (int flips = rng.between (1, 4); flips > 0; --flips)
                bytes[(size_t) rng.between (0, (int) bytes.size() - 1)] = (char) rng.between (0, 255);
        }
        instance.loadState (bytes, false);
    }

    EXPECT_EQ (instance.loadState (saved, true), kResultOk);
    EXPECT_EQ (instance.controller->getParamNormalized (bypassId), 1.0);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    expectStillPlays (instance);
    instance.component->setActive (false);
}
#if VELMORIA_STRESS_X11
//============================================================================== the window at teardown
// The host terminates and releases the component and the controller while the
// plug-in's window is still attached, and removes the view last.
TEST (CarelessTeardown, TheWindowOutlivesTheComponentAndTheController)
{
    if (juce::SystemStats::getEnvironmentVariable ("VELMORIA_WINDOW_TESTS", {}) != "1")
        GTEST_SKIP() << "runs in the ctest entry careless_host_window, in an X display";

    Frame frame;
    ASSERT_TRUE (frame.openWindow()) << "needs an X display";

    auto instance = std::make_unique<Instance> (true);
    ASSERT_EQ (instance->error, "");
    auto* view = instance->controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached ((void*) frame.parent, kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_TRUE (frame.pump (std::chrono::seconds (10), [&] { return childWindows (frame.display, frame.parent) > 0; }));

    instance.reset(); // disconnected, terminated and released, the view still attached
    frame.pump (std::chrono::milliseconds (200), [] { return false; });

    EXPECT_EQ (view->removed(), kResultOk);
    view->setFrame (nullptr);
    view->release();
    EXPECT_TRUE (frame.pump (std::chrono::seconds (10), [&] { return childWindows (frame.display, frame.parent) == 0; }));

    XDestroyWindow (frame.display, frame.parent);
    XCloseDisplay (frame.display);
}
#endif
} // namespace
