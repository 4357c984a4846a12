#include "VelmoriaPluginEditor.h"

#include <BinaryData.h>

VelmoriaPluginEditor::VelmoriaPluginEditor (VelmoriaPluginProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // Decoded once here, through the shared image cache, so a press never waits
    // for a picture and several open windows share one decoded copy.
    panelBothOff     = juce::ImageCache::getFromMemory (BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize);
    panelPowerOnly   = juce::ImageCache::getFromMemory (BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize);
    panelLimiterOnly = juce::ImageCache::getFromMemory (BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize);
    panelBothOn      = juce::ImageCache::getFromMemory (BinaryData::panel_both_on_png,      BinaryData::panel_both_on_pngSize);

    setSize (803, 147);
}

VelmoriaPluginEditor::~VelmoriaPluginEditor() = default;

void VelmoriaPluginEditor::mouseDown (const juce::MouseEvent& event)
{
    // The message thread is the only writer of the switches, so a load and a
    // store are enough for a flip.
    auto& target = event.x < getWidth() / 2 ? processorRef.powerOn : processorRef.limiterOn;
    target.store (! target.load());
    repaint();
}

void VelmoriaPluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const auto power = processorRef.powerOn.load();
    const auto limiter = processorRef.limiterOn.load();

    const auto& panel = power ? (limiter ? panelBothOn : panelPowerOnly)
                              : (limiter ? panelLimiterOnly : panelBothOff);

    if (! panel.isValid())
        return;

    g.drawImage (panel, 0, 0, getWidth(), getHeight(), 0, 0, panel.getWidth(), panel.getHeight());
}

void VelmoriaPluginEditor::resized() {}
