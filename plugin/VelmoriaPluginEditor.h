#pragma once

#include "VelmoriaPluginProcessor.h"

// The plug-in window: one panel picture per switch state, stretched over the
// whole window. A press on the left half flips power, on the right half the
// limiter. The switches live in the processor; the editor keeps no copy.
class VelmoriaPluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit VelmoriaPluginEditor (VelmoriaPluginProcessor&);
    ~VelmoriaPluginEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VelmoriaPluginProcessor& processorRef;

    juce::Image panelBothOff;
    juce::Image panelPowerOnly;
    juce::Image panelLimiterOnly;
    juce::Image panelBothOn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoriaPluginEditor)
};
