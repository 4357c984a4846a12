// A minimal VST3 host for the window test: loads the built bundle through
// JUCE's VST3 hosting, opens the plug-in's own window at a fixed place on the
// screen and keeps running audio through the plug-in. Several times a second it
// writes what it sees to a status file:
//     editor <x> <y> <width> <height>     the window's screen rectangle
//     audio passthrough|coloured          whether the last block came out unchanged
// It runs until it is killed.

#include <juce_audio_processors/juce_audio_processors.h>
#include "Vst3Module.h"

#include <iostream>

namespace
{
class AudioProbe : private juce::Timer
{
public:
    AudioProbe (juce::AudioPluginInstance& p, juce::Component& e, juce::File statusFile)
        : plugin (p), editor (e), status (std::move (statusFile))
    {
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        juce::Random random (1);
        juce::AudioBuffer<float> input (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, random.nextFloat() - 0.5f);

        auto output = input;
        juce::MidiBuffer midi;
        plugin.processBlock (output, midi);

        bool unchanged = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                unchanged = unchanged && input.getSample (c, i) == output.getSample (c, i);

        const auto area = editor.getScreenBounds();
        const auto text = "editor " + juce::String (area.getX()) + " " + juce::String (area.getY()) + " "
                        + juce::String (area.getWidth()) + " " + juce::String (area.getHeight()) + "\n"
                        + "audio " + (unchanged ? "passthrough" : "coloured") + "\n";

        juce::TemporaryFile temporary (status);
        if (temporary.getFile().replaceWithText (text))
            temporary.overwriteTargetFileWithTemporary();
    }

    juce::AudioPluginInstance& plugin;
    juce::Component& editor;
    juce::File status;
};

// A JUCE application, as real hosts are, rather than main() with
// ScopedJuceInitialiser_GUI: only a JUCE application gets JUCE's X error
// handlers. JUCE 8.0.9's XEmbedComponent reads the _XEMBED_INFO of the plug-in's
// window before the plug-in has put one in it (window 0), and without JUCE's
// handlers Xlib's default one ends the process on that BadWindow.
class WindowHost final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "velmoria-window-host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        if (arguments.size() != 1)
            return fail ("usage: velmoria-window-host STATUS-FILE", 2);

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, Vst3Module::pathForJuceHost (VELMORIA_VST3_BUNDLE));
        if (types.isEmpty())
            return fail (juce::String ("no plug-in in ") + VELMORIA_VST3_BUNDLE, 1);

        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
        if (plugin == nullptr)
            return fail (error, 1);
        plugin->prepareToPlay (44100.0, 512);

        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return fail ("the plug-in has no window", 1);

        // A bare top-level window holding the plug-in's view, at a known place.
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);

        probe = std::make_unique<AudioProbe> (*plugin, *editor,
                                              juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]));
    }

    void shutdown() override
    {
        probe = nullptr;
        editor = nullptr;
        plugin = nullptr;
    }

private:
    void fail (const juce::String& message, int exitCode)
    {
        std::cerr << "velmoria-window-host: " << message << std::endl;
        setApplicationReturnValue (exitCode);
        quit();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<AudioProbe> probe;
};
} // namespace

START_JUCE_APPLICATION (WindowHost)
