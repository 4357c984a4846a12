/*
 * Drives the editor without a message loop: the tests build mouse events by hand, call the
 * handlers directly and paint into images. Two things are then compared, the processor's switches
 * and the picture shown, by state through the panel probes and by pixels against the embedded
 * PNGs. Cases that look at pictures first wait for the decoding thread, which works only while a
 * window is open, so the editor has to exist before the wait. The accessibility cases reuse the
 * same fixture but put the window on a desktop.
 */
#include "VelmoriaPluginEditor.h"
#include "PanelProbes.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Paints the component there and then, so a pending repaint() need not be delivered first. The
// conversion gives the images compared one pixel format, whatever the snapshot came in.
juce::Image snapshot (juce::Component& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f)
                 .convertedToFormat (juce::Image::ARGB);
}

// The picture as it should appear: drawn over a window of the given size.
juce::Image pictureAtWindowSize (const char* data, int size, int width, int height)
{
    // Decoded here straight from the embedded bytes, not through PanelPictures, so a mix-up of
    // pictures there cannot hide in the reference.
    const auto picture = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    // Starts out transparent where the editor starts out black: a see-through spot in a picture
    // would show up as a difference in alpha.
    juce::Image window (juce::Image::ARGB, width, height, true);
    juce::Graphics g (window);
    g.drawImage (picture, 0, 0, width, height, 0, 0, picture.getWidth(), picture.getHeight());
    return window;
}

// The largest gap in any channel of any pixel, so one bad pixel is not averaged away: (10, 20, 30,
// 255) against (12, 20, 25, 255) gives 5. It walks the bounds of the first image, so both should
// have the same size. The channel values are promoted to int before the subtraction and cannot
// wrap below zero.
int maxChannelDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

// An event at x, y in the editor's own coordinates, with the press position equal to the current
// one and no drag. Handed straight to a handler, it skips JUCE's hit testing, so it shows what the
// editor does with a press and not how the press reaches it.
juce::MouseEvent press (juce::Component& editor, float x, float y,
                        juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), { x, y }, modifiers,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &editor, &editor, now, { x, y }, now, clicks, false };
}

// A copy of both switches at one moment, to compare before and after a press.
struct Switches { bool power, limiter; };

Switches switchesOf (const VelmoriaPluginProcessor& p) { return { p.powerOn.load(), p.limiterOn.load() }; }

// The pictures decode on a thread of their own while a window is open.
bool picturesDecoded() { return PanelPictures::getInstance()->waitUntilDecoded (20000); }

// The editor keeps a reference to the processor, so the processor is declared first and destroyed
// last. The editor is made with the fixture, before SetUp, which gives the wait its open window.
// The processor is not prepared here: a test that cares about sound must do that itself.
struct EditorTest : testing::Test
{
    void SetUp() override { ASSERT_TRUE (picturesDecoded()); }

    VelmoriaPluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
};

// Whether the processor's output for noise is the noise itself, bit for bit.
bool passesUntouched (VelmoriaPluginProcessor& processor)
{
    // Needs a prepared processor: before prepareToPlay, processBlock returns early and the noise
    // comes back untouched even with power on. The fixed seed makes each call use the same noise.
    juce::AudioBuffer<float> input (2, 512);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    auto buffer = input;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * 512) != 0)
            return false;
    return true;
}
} // namespace

// The press coordinates in the tests below rely on this size.
TEST_F (EditorTest, HasAFixedSizeWindow)
{
    EXPECT_TRUE (processor.hasEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 803);
    EXPECT_EQ (editor->getHeight(), 147);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
}

TEST_F (EditorTest, PaintsThePictureOfEachSwitchState)
{
    struct Case { bool power, limiter; const char* data; int size; };
    const Case cases[] = {
        { false, false, BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize },
        { false, true,  BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize },
        { true,  false, BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize },
        { true,  true,  BinaryData::panel_both_on_png,      BinaryData::panel_both_on_pngSize },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("power ") + (c.power ? "on" : "off") + ", limiter " + (c.limiter ? "on" : "off"));
        // Set directly, past flip() and its repaint: the snapshot has to get the state from the
        // processor alone.
        processor.powerOn = c.power;
        processor.limiterOn = c.limiter;
        const auto shown = snapshot (*editor);

        EXPECT_EQ (panel::readState (shown), panel::expectedState (c.power, c.limiter));
        // The state probe says which picture is up, this comparison that the whole of it is drawn
        // in place. Up to 3 levels out of 255 per channel are allowed.
        EXPECT_LE (maxChannelDifference (shown, pictureAtWindowSize (c.data, c.size, 803, 147)), 3);
    }
}

TEST_F (EditorTest, PressFlipsTheSwitchOfItsHalfWhateverTheButtonModifiersOrHeight)
{
    using M = juce::ModifierKeys;
    // At width 803 the split is 803 / 2 = 401, so 400 is the last pixel of power. The event's
    // integer x is rounded, not cut off, which is why 400.6 lands on the limiter's side.
    struct Case { const char* name; float x, y; juce::ModifierKeys modifiers; bool flipsPower; };
    const Case cases[] = {
        { "last power pixel",       400.0f, 70.0f,  M::leftButtonModifier, true },
        { "first limiter pixel",    401.0f, 70.0f,  M::leftButtonModifier, false },
        { "left edge, top",         0.0f,   0.0f,   M::leftButtonModifier, true },
        { "right edge, bottom",     802.0f, 146.0f, M::leftButtonModifier, false },
        { "central window, left",   380.0f, 60.0f,  M::leftButtonModifier, true },
        { "central window, right",  420.0f, 60.0f,  M::leftButtonModifier, false },
        { "right button",           100.0f, 120.0f, M::rightButtonModifier, true },
        { "middle button",          700.0f, 120.0f, M::middleButtonModifier, false },
        { "shift, ctrl and alt",    200.0f, 20.0f,  M (M::leftButtonModifier | M::shiftModifier | M::ctrlModifier | M::altModifier), true },
        { "fraction rounds to 401", 400.6f, 70.0f,  M::leftButtonModifier, false },
    };

    for (const auto& c : cases)
    {
        // The switches carry over from case to case, so each case looks for a change and not for a
        // fixed value: the first turns power off, the third turns it on again. Checking both
        // switches also catches a press that flips the wrong one or both.
        const auto before = switchesOf (processor);
        editor->mouseDown (press (*editor, c.x, c.y, c.modifiers));
        const auto after = switchesOf (processor);
        EXPECT_EQ (after.power != before.power, c.flipsPower) << c.name;
        EXPECT_EQ (after.limiter != before.limiter, ! c.flipsPower) << c.name;
    }
}

TEST_F (EditorTest, OnlyThePressCountsNotDragReleaseOrClickCount)
{
    // Pressed on the left, dragged over to the right half and released there.
    editor->mouseDown (press (*editor, 100.0f, 70.0f));
    editor->mouseDrag (press (*editor, 700.0f, 70.0f));
    editor->mouseUp (press (*editor, 700.0f, 70.0f));
    // Power starts on, so one flip leaves it off. A flip on release would have turned the limiter
    // on as well.
    EXPECT_FALSE (processor.powerOn.load());
    EXPECT_FALSE (processor.limiterOn.load());

    // A double click is two presses: the switch ends where it started.
    editor->mouseDown (press (*editor, 600.0f, 70.0f, juce::ModifierKeys::leftButtonModifier, 1));
    editor->mouseUp (press (*editor, 600.0f, 70.0f));
    editor->mouseDown (press (*editor, 600.0f, 70.0f, juce::ModifierKeys::leftButtonModifier, 2));
    // The two presses already took the limiter from off to on and back. A third flip here would
    // leave it on.
    editor->mouseDoubleClick (press (*editor, 600.0f, 70.0f, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FALSE (processor.limiterOn.load());
}

TEST_F (EditorTest, LeftRightLeftRightWalksThroughAllFourPictures)
{
    // The starting point the steps below build on: power on, limiter off.
    ASSERT_EQ (panel::readState (snapshot (*editor)), panel::expectedState (true, false));

    // Each row holds the state after its own press, so the order matters: both off, limiter only,
    // both on, then power only again, where the walk began.
    struct Step { float x; bool power, limiter; };
    const Step steps[] = { { 100.0f, false, false }, { 700.0f, false, true }, { 100.0f, true, true }, { 700.0f, true, false } };
    for (const auto& step : steps)
    {
        editor->mouseDown (press (*editor, step.x, 70.0f));
        EXPECT_EQ (processor.powerOn.load(), step.power);
        EXPECT_EQ (processor.limiterOn.load(), step.limiter);
        EXPECT_EQ (panel::readState (snapshot (*editor)), panel::expectedState (step.power, step.limiter));
    }
}

TEST_F (EditorTest, AnotherSizeIsFilledAndMovesTheSplit)
{
    // No scale change came before, so resized() has no stored size to go back to and the new one
    // stands.
    editor->setSize (1606, 294);
    const auto shown = snapshot (*editor);
    EXPECT_EQ (panel::readState (shown), panel::expectedState (true, false));
    EXPECT_LE (maxChannelDifference (shown, pictureAtWindowSize (BinaryData::panel_power_only_png,
                                                                  BinaryData::panel_power_only_pngSize, 1606, 294)), 3);
    // A picture drawn at its old size or off its place would leave the black fill showing in a
    // corner.
    for (const auto corner : { juce::Point<int> { 0, 0 }, { 1605, 0 }, { 0, 293 }, { 1605, 293 } })
        EXPECT_NE (shown.getPixelAt (corner.x, corner.y), juce::Colours::black) << corner.toString();

    // Now the split is 1606 / 2 = 803: 802 still belongs to power, and 803 is the first pixel of
    // the limiter.
    editor->mouseDown (press (*editor, 802.0f, 70.0f));
    EXPECT_FALSE (processor.powerOn.load());
    editor->mouseDown (press (*editor, 803.0f, 70.0f));
    EXPECT_TRUE (processor.limiterOn.load());
}

// From its first paint: a window opened soon after the last one closed finds
// the pictures still in the image cache, and waits for no decode.
TEST_F (EditorTest, ReopenedWindowShowsTheSwitchesAsTheyWereLeft)
{
    editor->mouseDown (press (*editor, 100.0f, 70.0f));
    editor->mouseDown (press (*editor, 700.0f, 70.0f));
    // Closed first, on a line of its own: passing the new editor to reset() would create it before
    // the old one is destroyed, and the pictures would never see their last window close.
    editor.reset();

    editor.reset (processor.createEditor());
    // Asked without a wait, so it holds only if the new window found the picture ready. Power went
    // off and the limiter on, hence this one.
    EXPECT_TRUE (PanelPictures::getInstance()->get (PanelPictures::limiterOnly).isValid());
    EXPECT_EQ (panel::readState (snapshot (*editor)), panel::expectedState (false, true));
}

TEST (Editor, TwoInstancesKeepSeparateSwitches)
{
    VelmoriaPluginProcessor first, second;
    std::unique_ptr<juce::AudioProcessorEditor> firstEditor (first.createEditor()), secondEditor (second.createEditor());
    // One wait serves both windows, as they share the one picture object.
    ASSERT_TRUE (picturesDecoded());

    // Both start with power on and the limiter off. The first press leaves the first instance with
    // both off, the second leaves the other with both on, so a shared switch would show in either
    // picture.
    firstEditor->mouseDown (press (*firstEditor, 100.0f, 70.0f));
    secondEditor->mouseDown (press (*secondEditor, 700.0f, 70.0f));

    EXPECT_EQ (panel::readState (snapshot (*firstEditor)), panel::expectedState (false, false));
    EXPECT_EQ (panel::readState (snapshot (*secondEditor)), panel::expectedState (true, true));
}

// The first window in a process decodes its pictures on another thread: the
// constructor returns at once, the window is black or shows the right picture,
// never another, and a press made meanwhile counts.
TEST (EditorPictures, PressWhileDecodingCountsAndTheRightPictureFollows)
{
    // Drops what earlier tests left in the cache; otherwise the pictures could be there at once
    // and nothing would be left to decode.
    juce::ImageCache::releaseUnusedImages();
    VelmoriaPluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    // The window opened asking for the power-only picture first. This press changes the need to
    // the both-on picture, which paint() then has to ask for itself.
    editor->mouseDown (press (*editor, 700.0f, 70.0f));
    EXPECT_TRUE (processor.limiterOn.load());
    const auto early = panel::readState (snapshot (*editor));
    EXPECT_TRUE (early == panel::expectedState (true, true) || snapshot (*editor).getPixelAt (200, 70) == juce::Colours::black)
        << "neither black nor the picture of the current state";

    ASSERT_TRUE (picturesDecoded());
    // The snapshot paints again and fetches the picture through get(), so this does not depend on
    // the change message having been delivered.
    EXPECT_EQ (panel::readState (snapshot (*editor)), panel::expectedState (true, true));
}

//============================================================================== assistive technology
// What a screen reader finds: the window, named after the plug-in, holding two
// toggles over its halves, each with its switch's state and an action that
// flips it as a press does. Handlers exist only for a window on the desktop,
// so these cases run in a display of their own (editor_accessibility).
struct EditorAccessibility : EditorTest
{
    // The skip returns before the wait and the desktop window, and the test body is not run. The
    // two null checks at the end matter because toggle() uses the window's handler without
    // checking it.
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("VELMORIA_WINDOW_TESTS", {}) != "1")
            GTEST_SKIP() << "needs a display: ctest runs these as editor_accessibility";
        EditorTest::SetUp();
        editor->addToDesktop (0);
        ASSERT_NE (editor->getPeer(), nullptr);
        ASSERT_NE (editor->getAccessibilityHandler(), nullptr);
    }

    // Finds a direct child of the window by its title. It has to return a reference, so after
    // recording the failure it falls back to the window's own handler, and the test goes on to
    // report instead of crashing.
    juce::AccessibilityHandler& toggle (const juce::String& title)
    {
        for (auto* child : editor->getAccessibilityHandler()->getChildren())
            if (child->getTitle() == title)
                return *child;
        ADD_FAILURE() << "no element named " << title;
        return *editor->getAccessibilityHandler();
    }
};

TEST_F (EditorAccessibility, WindowHoldsTwoTogglesNamedForTheSwitches)
{
    auto* window = editor->getAccessibilityHandler();
    // This title comes from JucePlugin_Name, set in the editor's constructor, and not from the
    // processor's getName(), which returns another string.
    EXPECT_EQ (window->getTitle(), "TolvariVelmoria");

    const auto children = window->getChildren();
    ASSERT_EQ (children.size(), 2u);
    struct Case { const char* title; juce::Rectangle<int> half; bool on; };
    // The odd pixel goes to the right: 401 + 402 = 803, so the halves meet without a gap or an
    // overlap, at the same x where presses change sides.
    const Case cases[] = { { "Power", { 0, 0, 401, 147 }, true }, { "Limiter", { 401, 0, 402, 147 }, false } };
    for (const auto& c : cases)
    {
        auto& element = toggle (c.title);
        EXPECT_EQ (element.getRole(), juce::AccessibilityRole::toggleButton) << c.title;
        EXPECT_TRUE (element.getCurrentState().isCheckable()) << c.title;
        EXPECT_EQ (element.getCurrentState().isChecked(), c.on) << c.title;
        EXPECT_EQ (element.getComponent().getBoundsInParent(), c.half) << c.title;
        EXPECT_FALSE (element.getComponent().getWantsKeyboardFocus()) << c.title;
    }
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
}

TEST_F (EditorAccessibility, ToggleActionFlipsTheSwitchAndTheSoundAsAPressDoes)
{
    // Both switches go through both action types, since each type is registered separately. Each
    // row gives the state after its step, starting from power on and limiter off.
    struct Step { const char* title; juce::AccessibilityActionType action; bool power, limiter; };
    const Step steps[] = {
        { "Power",   juce::AccessibilityActionType::toggle, false, false },
        { "Limiter", juce::AccessibilityActionType::toggle, false, true },
        { "Power",   juce::AccessibilityActionType::press,  true,  true },
        { "Limiter", juce::AccessibilityActionType::press,  true,  false },
    };
    // Without this the processor passes its input through in either power state, and the sound
    // check below would mean nothing.
    processor.prepareToPlay (44100.0, 512);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.title) + (step.action == juce::AccessibilityActionType::toggle ? ", toggle" : ", press"));
        // invoke() returns false if the element has no such action, so a missing registration
        // stops the test here.
        ASSERT_TRUE (toggle (step.title).getActions().invoke (step.action));
        EXPECT_EQ (switchesOf (processor).power, step.power);
        EXPECT_EQ (switchesOf (processor).limiter, step.limiter);
        // Both elements are read after each step, so an action tied to the wrong switch is
        // noticed.
        EXPECT_EQ (toggle ("Power").getCurrentState().isChecked(), step.power);
        EXPECT_EQ (toggle ("Limiter").getCurrentState().isChecked(), step.limiter);
        // With power off, processBlock returns before the convolution and the noise stays bit for
        // bit the same, even in the second step, where the limiter is on.
        EXPECT_EQ (passesUntouched (processor), ! step.power);
        EXPECT_EQ (panel::readState (snapshot (*editor)), panel::expectedState (step.power, step.limiter));
    }
}

TEST_F (EditorAccessibility, PressesStillFlipTheSwitchesAndTheStatesFollow)
{
    editor->mouseDown (press (*editor, 100.0f, 70.0f));
    editor->mouseDown (press (*editor, 700.0f, 70.0f));
    EXPECT_FALSE (processor.powerOn.load());
    EXPECT_TRUE (processor.limiterOn.load());
    // The handlers read the processor's switches when asked, so the new states are there without
    // any message being delivered in between.
    EXPECT_FALSE (toggle ("Power").getCurrentState().isChecked());
    EXPECT_TRUE (toggle ("Limiter").getCurrentState().isChecked());
}
