// A minimal VST3 host for the window test: loads the built bundle through
// JUCE's VST3 hosting, opens the plug-in's own window at a fixed place on the
// screen and keeps running audio through the plug-in. Several times a second it
// writes what it sees to a status file:
//     editor <x> <y> <width> <height>     the window's screen rectangle
//     audio passthrough|coloured          whether the last block came out unchanged
// It runs until it is killed.

#include <juce_audio_processors/juce_audio_processors.h>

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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmoria-window-host STATUS-FILE" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, VELMORIA_VST3_BUNDLE);
    if (types.isEmpty())
    {
        std::cerr << "velmoria-window-host: no plug-in in " << VELMORIA_VST3_BUNDLE << std::endl;
        return 1;
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "velmoria-window-host: " << error << std::endl;
        return 1;
    }
    plugin->prepareToPlay (44100.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cerr << "velmoria-window-host: the plug-in has no window" << std::endl;
        return 1;
    }

    // A bare top-level window holding the plug-in's view, at a known place.
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);

    AudioProbe probe (*plugin, *editor, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::MessageManager::getInstance()->runDispatchLoop();

    editor = nullptr;
    plugin = nullptr;
    return 0;
}
