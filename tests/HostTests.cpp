// Loads the built VST3 bundle the way a host does: through JUCE's VST3
// hosting, and through the raw VST3 factory and component interfaces.

#include "BundleUnderTest.h"
#include "ProcessThreads.h"
#include "Vst3Module.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <cstring>
#include <vector>

using namespace Steinberg;

namespace
{
// What JUCE's VST3 hosting is given to scan: the bundle, or on Windows its module.
juce::String scanPath() { return Vst3Module::pathForJuceHost (bundleUnderTest()); }

// VST3 text fields are arrays of UTF-16 units. JUCE has its own type for such a unit, so the
// pointer is only reinterpreted. Reading goes up to the terminating zero, which the field must
// therefore contain.
juce::String fromUtf16 (const Vst::TChar* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// Built from a range of exactly 16 bytes, because an identifier may contain zero bytes that would
// end a C string early. As strings, identifiers compare by value, where two TUID arrays would
// compare as pointers.
std::string bytesOf (const TUID id) { return std::string (id, id + 16); }

// The plug-in's module, opened directly and entered as a host does.
struct Module : Vst3Module
{
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load is only
    // recorded here. Tests must check factory themselves before they use it.
    Module() : Vst3Module (bundleUnderTest()) { EXPECT_TRUE (library.getNativeHandle() != nullptr) << bundleUnderTest(); }

    // Returns the factory under another of its interfaces, or null if it does not offer that one.
    // A successful query adds a reference, which the caller must release while the module is still
    // open.
    template <typename Interface>
    Interface* query()
    {
        void* result = nullptr;
        factory->queryInterface (Interface::iid, &result);
        return static_cast<Interface*> (result);
    }
};

// The class identifiers as four 32-bit words ('Manu', 'Lag3' at the end); the
// SDK lays them out in bytes per platform (COM's order on Windows).
const TUID componentUid  = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x4D616E75, 0x4C616733);
// Differs from the component's identifier in the second word only. Hosts store these identifiers
// to find the plug-in again, so neither may change between releases.
const TUID controllerUid = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x4D616E75, 0x4C616733);
// Kept as raw bytes rather than hexadecimal text: data() goes straight to createInstance, which
// expects the 16 bytes of a class identifier.
const auto componentId  = bytesOf (componentUid);
const auto controllerId = bytesOf (controllerUid);

// A text field must hold exactly the expected characters and zeros after them.
void expectField (const char* field, size_t width, const char* expected, const char* what)
{
    // The string comparison stops at the first zero, so the loop checks the rest of the field. For
    // "Fx" it starts at index 2, and for an empty text it covers the whole field from index 0. The
    // fatal assertion stops at the first stray byte, but it leaves only this helper, and the
    // calling test goes on.
    EXPECT_STREQ (field, expected) << what;
    for (size_t i = std::strlen (expected); i < width; ++i)
        ASSERT_EQ (field[i], 0) << what << " is not zero-filled at " << i;
}

// Scans first, because an instance can only be created from a description. Returns null both when
// the scan finds nothing and when creation fails, so callers must check the result before using
// it.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::VST3PluginFormat& format, double rate = 44100.0, int block = 512)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, scanPath());
    if (types.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*types[0], rate, block, error);
}

juce::AudioBuffer<float> noise (int channels, int length, int seed)
{
    // The same seed gives the same samples on every run. Both channels draw from one generator in
    // turn, so they differ from each other and a mix-up of channels would change the comparison.
    // Values lie from -0.5 up to, but not including, 0.5.
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Compares bits, not values within a tolerance: 0.0 and -0.0 count as different. The loop takes
// its channel and sample counts from the first buffer, so the second must be at least as large.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (Vst3Factory, ReportsVendorAndTwoClassesWithFixedIdentifiers)
{
    Module module;
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    expectField (info.vendor, PFactoryInfo::kNameSize, "tolvari-beta", "vendor");
    expectField (info.email, PFactoryInfo::kEmailSize, "", "e-mail");
    EXPECT_EQ (info.flags, 16);

    ASSERT_EQ (module.factory->countClasses(), 2);

    // The order of this table is the factory's own class order, since one index selects both the
    // entry here and the class asked for below.
    struct Expected { std::string cid; const char* category; };
    const Expected classes[] = { { componentId, "Audio Module Class" }, { controllerId, "Component Controller Class" } };

    // Newer factory interfaces are optional in VST3 and are asked for on the same object. Each
    // holds a reference of its own until the releases at the end of the test.
    auto* factory2 = module.query<IPluginFactory2>();
    auto* factory3 = module.query<IPluginFactory3>();
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 i = 0; i < 2; ++i)
    {
        // Names the class in every failure inside the loop, including those reported from within
        // expectField, whose own messages do not know the index.
        SCOPED_TRACE ("class " + std::to_string (i));
        PClassInfo plain {};
        ASSERT_EQ (module.factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (bytesOf (plain.cid), classes[i].cid);
        EXPECT_EQ (plain.cardinality, PClassInfo::kManyInstances);
        expectField (plain.category, PClassInfo::kCategorySize, classes[i].category, "category");
        expectField (plain.name, PClassInfo::kNameSize, "TolvariVelmoria", "name");

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_EQ (bytesOf (info2.cid), classes[i].cid);
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        expectField (info2.category, PClassInfo::kCategorySize, classes[i].category, "category");
        expectField (info2.name, PClassInfo::kNameSize, "TolvariVelmoria", "name");
        EXPECT_EQ (info2.classFlags, 0u);
        expectField (info2.subCategories, PClassInfo2::kSubCategoriesSize, "Fx", "sub-category");
        expectField (info2.vendor, PClassInfo2::kVendorSize, "tolvari-beta", "vendor");
        expectField (info2.version, PClassInfo2::kVersionSize, VELMORIA_VERSION, "version");
        // The SDK version is whatever the framework's bundled SDK declares.
        expectField (info2.sdkVersion, PClassInfo2::kVersionSize, kVstVersionString, "SDK version");

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (bytesOf (infoW.cid), classes[i].cid);
        // The Unicode variant carries its texts as UTF-16, so they are converted before comparing.
        // Only the characters up to the terminator are checked here, not the filling after them.
        EXPECT_EQ (fromUtf16 (infoW.name), "TolvariVelmoria");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "tolvari-beta");
        EXPECT_EQ (fromUtf16 (infoW.version), VELMORIA_VERSION);
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), kVstVersionString);
        // The sub-categories remain a plain char field even in the Unicode structure, so they need
        // no conversion.
        EXPECT_STREQ (infoW.subCategories, "Fx");
    }

    factory2->release();
    factory3->release();
}

TEST (Vst3Factory, ComponentAnswersBusesSampleSizeLatencyAndUnits)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);

    Vst::IComponent* component = nullptr;
    ASSERT_EQ (module.factory->createInstance (componentId.data(), Vst::IComponent::iid, (void**) &component), kResultOk);
    // VST3 requires initialize before the component is used and terminate before its last release.
    // The null argument means that no host context is passed.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo bus {};
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kInput, 0, bus), kResultOk);
    EXPECT_EQ (fromUtf16 (bus.name), "Input");
    EXPECT_EQ (bus.channelCount, 2);
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, bus), kResultOk);
    EXPECT_EQ (fromUtf16 (bus.name), "Output");

    // A second interface of the same component, with its own reference. It has to be released in
    // addition to the component itself.
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor), kResultOk);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    EXPECT_EQ (processor->getLatencySamples(), 0u);
    EXPECT_EQ (processor->getTailSamples(), Vst::kNoTail);

    Vst::ProcessSetup setup64 { Vst::kRealtime, Vst::kSample64, 512, 44100.0 };
    Vst::ProcessSetup setup32 { Vst::kRealtime, Vst::kSample32, 512, 44100.0 };
    // The setup is tried while the component is inactive, as VST3 requires. The 64-bit one goes
    // first, so the test also shows that a refusal does not stop the 32-bit one from being
    // accepted. Any error code counts as a refusal.
    EXPECT_NE (processor->setupProcessing (setup64), kResultOk);
    EXPECT_EQ (processor->setupProcessing (setup32), kResultOk);

    // The controller learns about the processor through the usual connection.
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (module.factory->createInstance (controllerId.data(), Vst::IEditController::iid, (void**) &controller), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint), kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint), kResultOk);
    // Each call tells only the object it is made on about its peer, so both directions are needed.
    // The parameter and unit queries below rely on this link and must come after it.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    ASSERT_EQ (controller->getParameterCount(), 1);
    Vst::ParameterInfo parameter {};
    ASSERT_EQ (controller->getParameterInfo (0, parameter), kResultOk);
    EXPECT_EQ (fromUtf16 (parameter.title), "Bypass");
    // Hosts refer to a parameter by its identifier in automation and saved projects, so this
    // number has to stay fixed. The hosting test for the bypass parameter expects the same one.
    EXPECT_EQ (parameter.id, 0x62797073u);
    // In VST3 a step count of 1 means two states, here normalised 0 and 1. The default of 0.0
    // below therefore leaves bypass off.
    EXPECT_EQ (parameter.stepCount, 1);
    EXPECT_EQ (parameter.defaultNormalizedValue, 0.0);
    EXPECT_NE (parameter.flags & Vst::ParameterInfo::kIsBypass, 0);
    EXPECT_NE (parameter.flags & Vst::ParameterInfo::kCanAutomate, 0);

    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo::iid, (void**) &units), kResultOk);
    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (fromUtf16 (unit.name), "Root Unit");
    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);
    // The unit refers to its program list by identifier, not by position, so the two must agree
    // for a host to find the list.
    EXPECT_EQ (unit.programListId, list.id);
    Vst::String128 programName {};
    ASSERT_EQ (units->getProgramName (list.id, 0, programName), kResultOk);
    EXPECT_EQ (fromUtf16 (programName), "");

    units->release();
    // Teardown runs backwards: both sides are disconnected while both still exist, then each
    // object is terminated before its last reference goes. Every createInstance and queryInterface
    // above is matched by one release. The module was declared first and so outlives these
    // objects, whose code it holds.
    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    controller->release();
    processor->release();
    component->terminate();
    component->release();
}

// A host offers arrangements; the plug-in takes mono or stereo through one
// bus each way and must refuse the rest, so the host keeps looking. More
// buses than the plug-in has were once answered with false, which in VST3
// reads as kResultTrue (backported in cmake/juce-patches/).
TEST (Vst3Factory, BusArrangementsTheProcessorCannotTakeAreRefused)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);
    Vst::IComponent* component = nullptr;
    ASSERT_EQ (module.factory->createInstance (componentId.data(), Vst::IComponent::iid, (void**) &component), kResultOk);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor), kResultOk);

    using namespace Vst::SpeakerArr;
    // The lengths of the two vectors are the bus counts offered to the processor, so a case can be
    // wrong in its number of buses or only in their layouts.
    struct Case { const char* name; std::vector<Vst::SpeakerArrangement> ins, outs; tresult expected; };
    const Case cases[] = {
        { "mono",                         { kMono },            { kMono },            kResultTrue },
        { "stereo",                       { kStereo },          { kStereo },          kResultTrue },
        { "a side-chain input bus",       { kStereo, kStereo }, { kStereo },          kResultFalse },
        { "a second output bus",          { kStereo },          { kStereo, kStereo }, kResultFalse },
        { "three input buses, mono",      { kMono, kMono, kMono }, { kMono },         kResultFalse },
        { "mono in, stereo out",          { kMono },            { kStereo },          kResultFalse },
        { "5.1",                          { k51 },              { k51 },              kResultFalse },
    };
    for (const auto& c : cases)
    {
        // The cases are const, but setBusArrangements takes pointers to non-const arrangements, so
        // each round passes copies.
        auto ins = c.ins;
        auto outs = c.outs;
        EXPECT_EQ (processor->setBusArrangements (ins.data(), (int32) ins.size(), outs.data(), (int32) outs.size()), c.expected) << c.name;

        // Whatever was refused, the plug-in still has one bus each way, and
        // accepts stereo again.
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1) << c.name;
        EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1) << c.name;
        Vst::SpeakerArrangement stereo = kStereo;
        // Also resets the layout for the next round: after the accepted mono case, for example,
        // the processor is back in stereo. The assertion is fatal because later cases would
        // otherwise start from an unknown layout.
        ASSERT_EQ (processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue) << "after " << c.name;
    }

    processor->release();
    component->terminate();
    component->release();
}

TEST (Vst3Hosting, ScanListsOneEffectWithItsIdentity)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, scanPath());
    // The factory has two classes, but the controller is only a part of the effect, so a scan must
    // list one plug-in.
    ASSERT_EQ (types.size(), 1);

    const auto& d = *types[0];
    EXPECT_EQ (d.name, "TolvariVelmoria");
    EXPECT_EQ (d.manufacturerName, "tolvari-beta");
    EXPECT_EQ (d.version, VELMORIA_VERSION);
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);

    // A bundle with a moduleinfo.json (JUCE 8 on writes one) is scanned from
    // that file alone, which has no channel counts: the scan reports 0 then.
    const auto contents = juce::File (bundleUnderTest()).getChildFile ("Contents");
    // The file may lie in either of two places in the bundle. The counts are compared only if it
    // is in neither.
    if (! contents.getChildFile ("Resources/moduleinfo.json").existsAsFile()
        && ! contents.getChildFile ("moduleinfo.json").existsAsFile())
    {
        EXPECT_EQ (d.numInputChannels, 2);
        EXPECT_EQ (d.numOutputChannels, 2);
    }

    // The loaded instance reports its own buses in any case.
    juce::String error;
    auto plugin = format.createInstanceFromDescription (d, 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto loaded = plugin->getPluginDescription();
    EXPECT_EQ (loaded.numInputChannels, 2);
    EXPECT_EQ (loaded.numOutputChannels, 2);
}

TEST (Vst3Hosting, InstanceOffersOnlyBypassAndNoMidi)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin (format);
    ASSERT_NE (plugin, nullptr);

    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (parameters[0]->getName (64), "Bypass");
    // The identifier is available only through this derived parameter type, hence the cast. It
    // arrives as decimal text and is read as a 64-bit number, so even an identifier above the
    // signed 32-bit range would survive until the conversion to unsigned.
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[0]);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ ((juce::uint32) hosted->getParameterID().getLargeIntValue(), 0x62797073u);
    // The parameter the host uses for bypass must be the very object in the list, not a second one
    // beside it.
    EXPECT_EQ (plugin->getBypassParameter(), parameters[0]);
}

TEST (Vst3Hosting, ProcessesColouredAudioAndPassesItUnchangedWhenBypassed)
{
    juce::VST3PluginFormat format;
    auto plugin = loadPlugin (format);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (44100.0, 512);

    juce::MidiBuffer midi;
    struct Case { const char* name; float bypass; bool unchanged; };
    // The third case shows that processing comes back after a bypass. The plug-in is prepared only
    // once, so all switching happens in the running instance.
    const Case cases[] = { { "bypass off", 0.0f, false }, { "bypass on", 1.0f, true }, { "bypass off again", 0.0f, false } };

    for (const auto& c : cases)
    {
        // The change is made between blocks and must hold for the whole next block: the comparison
        // below covers the first block after each switch too, so a crossfade into bypass would
        // fail it.
        plugin->getBypassParameter()->setValueNotifyingHost (c.bypass);
        for (int block = 0; block < 4; ++block)
        {
            const auto input = noise (2, 512, block + 1);
            // processBlock overwrites its buffer, so it works on a copy and the input stays
            // available for the comparison.
            auto buffer = input;
            plugin->processBlock (buffer, midi);
            EXPECT_EQ (sameSamples (buffer, input), c.unchanged) << c.name << ", block " << block;
        }
    }
    plugin->releaseResources();
}

// A session holds many instances: they share one loader thread, so an
// instance adds no thread once the first is running, and each still sounds
// exactly as an instance alone does.
TEST (Vst3Session, InstancesShareTheLoaderThreadAndSoundAsOneAlone)
{
    juce::VST3PluginFormat format;
    const auto input = noise (2, 512 * 8, 11);
    juce::MidiBuffer midi;
    // Renders into a copy, so every instance gets the same input. Each block only refers to a
    // stretch of that copy, at 0, 512 and so on up to 3584, and the plug-in writes its output
    // straight into it. The length must be a multiple of 512, or the last block would reach past
    // the end.
    const auto render = [&] (juce::AudioPluginInstance& plugin)
    {
        auto buffer = input;
        for (int start = 0; start < buffer.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, 512);
            plugin.processBlock (block, midi);
        }
        return buffer;
    };

    auto alone = loadPlugin (format);
    ASSERT_NE (alone, nullptr);
    alone->prepareToPlay (44100.0, 512);
    const auto expected = render (*alone);
    // If the plug-in passed audio through untouched, the comparisons at the end would prove
    // nothing, so the output must differ from the input first.
    ASSERT_FALSE (sameSamples (expected, input));
    // Counted only after the first instance has been prepared and has processed audio, so that the
    // threads it needs are part of the baseline. That instance stays alive to the end of the test.
    const auto threadsWithOne = processThreadCount();
    ASSERT_GT (threadsWithOne, 0);

    // Keeps all seven instances alive together. Were each destroyed before the next was loaded,
    // threads of their own would never add up in the count.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> session;
    for (int i = 0; i < 7; ++i)
    {
        session.push_back (loadPlugin (format));
        ASSERT_NE (session.back(), nullptr);
        session.back()->prepareToPlay (44100.0, 512);
    }
    // A loader thread each would add seven; Wine may start a service thread
    // of its own meanwhile.
    EXPECT_LE (processThreadCount() - threadsWithOne, 2) << "threads added by seven more instances";

    // Each instance renders here for the first time, just as the lone one did for the expected
    // output, so no earlier audio can influence the result. The numbering starts at 1 because the
    // lone instance came before them.
    for (size_t i = 0; i < session.size(); ++i)
        EXPECT_TRUE (sameSamples (render (*session[i]), expected)) << "instance " << i + 1;
}
