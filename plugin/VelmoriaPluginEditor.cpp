/*
 * Shows the picture for the processor's two switches and turns presses into flips of them. Mouse
 * presses and accessibility actions both end in flip(), which stores the new value, repaints and
 * tells assistive technology. paint() reads the switches afresh, and if their picture is missing
 * asks for it and gives up; the change message sent after a decode then brings another paint.
 */
#include "VelmoriaPluginEditor.h"

VelmoriaPluginEditor::VelmoriaPluginEditor (VelmoriaPluginProcessor& p)
    : AudioProcessorEditor (p), processorRef (p), pictures (PanelPictures::instance())
{
    // Screen readers name the window after the plug-in.
    setTitle (JucePlugin_Name);
    pictures.open (PanelPictures::forState (p.powerOn.load(), p.limiterOn.load()));
    // A picture decoded before this line needs no message: the first paint comes after the
    // constructor and fetches it with get().
    pictures.addChangeListener (this);

    addAndMakeVisible (powerArea);
    addAndMakeVisible (limiterArea);
    setSize (803, 147);
}

VelmoriaPluginEditor::~VelmoriaPluginEditor()
{
    pictures.removeChangeListener (this);
    pictures.close();
}

void VelmoriaPluginEditor::mouseDown (const juce::MouseEvent& event)
{
    flip (event.x < getWidth() / 2 ? processorRef.powerOn : processorRef.limiterOn);
}

void VelmoriaPluginEditor::flip (std::atomic<bool>& target)
{
    // The message thread is the only writer of the switches, so a load and a
    // store are enough for a flip.
    target.store (! target.load());
    repaint();

    // The switch is told by its address, so target must be one of the processor's own two atomics,
    // never a copy.
    auto& area = &target == &processorRef.powerOn ? powerArea : limiterArea;
    if (auto* handler = area.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void VelmoriaPluginEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

void VelmoriaPluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const auto power = processorRef.powerOn.load();
    const auto limiter = processorRef.limiterOn.load();

    // A reference, so that a fetched picture stays in its member and later paints skip the shared
    // lock.
    auto& panel = power ? (limiter ? panelBothOn : panelPowerOnly)
                        : (limiter ? panelLimiterOnly : panelBothOff);

    if (! panel.isValid())
    {
        const auto which = PanelPictures::forState (power, limiter);
        panel = pictures.get (which);
        if (! panel.isValid())
        {
            // A picture that failed to decode counts as decoded, so asking again on each paint
            // doesn't decode it again.
            pictures.want (which);
            return;
        }
    }

    g.drawImage (panel, 0, 0, getWidth(), getHeight(), 0, 0, panel.getWidth(), panel.getHeight());
}

void VelmoriaPluginEditor::resized()
{
    // Must split as mouseDown() does: at width 803 half is 401, so x = 400 is power and x = 401
    // limiter, whose area is 402 wide.
    const auto half = getWidth() / 2;
    powerArea.setBounds (0, 0, half, getHeight());
    limiterArea.setBounds (half, 0, getWidth() - half, getHeight());
}

//==============================================================================
VelmoriaPluginEditor::SwitchArea::SwitchArea (VelmoriaPluginEditor& e, std::atomic<bool>& s, const juce::String& name)
    : editor (e), state (s)
{
    setTitle (name);
    setInterceptsMouseClicks (false, false);
}

std::unique_ptr<juce::AccessibilityHandler> VelmoriaPluginEditor::SwitchArea::createAccessibilityHandler()
{
    struct Handler : juce::AccessibilityHandler
    {
        Handler (SwitchArea& area)
            : AccessibilityHandler (area, juce::AccessibilityRole::toggleButton,
                                    juce::AccessibilityActions()
                                        .addAction (juce::AccessibilityActionType::toggle, [&area] { area.editor.flip (area.state); })
                                        .addAction (juce::AccessibilityActionType::press,  [&area] { area.editor.flip (area.state); })),
              switchState (area.state)
        {}

        juce::AccessibleState getCurrentState() const override
        {
            // Read from the atomic at each query, so no copy can fall behind a flip.
            const auto base = AccessibilityHandler::getCurrentState().withCheckable();
            return switchState.load() ? base.withChecked() : base;
        }

        std::atomic<bool>& switchState;
    };

    return std::make_unique<Handler> (*this);
}
