#pragma once

#include "PanelPictures.h"
#include "VelmoriaPluginProcessor.h"

// The plug-in window: one panel picture per switch state, stretched over the
// whole window. A press on the left half flips power, on the right half the
// limiter. The switches live in the processor; the editor keeps no copy.
//
// The pictures arrive from PanelPictures' thread; until the one for the
// current state has, the window is black. Presses work from the start.
class VelmoriaPluginEditor : public juce::AudioProcessorEditor,
                             private juce::ChangeListener
{
public:
    explicit VelmoriaPluginEditor (VelmoriaPluginProcessor&);
    ~VelmoriaPluginEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // An invisible stand-in over one half of the window, where assistive
    // technology finds that half's switch: its name, its state, and an action
    // that flips it as a press does. Presses pass through to the editor.
    class SwitchArea : public juce::Component
    {
    public:
        SwitchArea (VelmoriaPluginEditor&, std::atomic<bool>& state, const juce::String& name);

    private:
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        VelmoriaPluginEditor& editor;
        std::atomic<bool>& state;
    };

    void flip (std::atomic<bool>& target);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    VelmoriaPluginProcessor& processorRef;
    PanelPictures& pictures;

    juce::Image panelBothOff;
    juce::Image panelPowerOnly;
    juce::Image panelLimiterOnly;
    juce::Image panelBothOn;

    SwitchArea powerArea { *this, processorRef.powerOn, "Power" };
    SwitchArea limiterArea { *this, processorRef.limiterOn, "Limiter" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoriaPluginEditor)
};
