// The audio thread keeps processing while everything else a host and a user do
// happens at the same time: the ThreadSanitizer build runs this to find data
// races between the threads.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

TEST (Concurrency, AudioRunsWhileWindowsHostAndProjectCallsComeAndGo)
{
    using Clock = std::chrono::steady_clock;
    Rig rig (2, 256);
    auto& processor = rig.processor;

    std::atomic<bool> running { true }, bypassed { false }, finite { true };
    std::atomic<int> blocks { 0 }, bypassFlips { 0 };

    // The host's audio thread; with the host's Bypass on, the wrapper calls
    // processBlockBypassed instead, as JUCE's VST3 wrapper does.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);
        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
            ++blocks;
        }
    });

    // Another host thread automates Bypass.
    std::thread host ([&] {
        while (running)
        {
            bypassed = ! bypassed;
            ++bypassFlips;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The message thread: windows opened and closed, presses in both halves,
    // repaints, program and state calls.
    int presses = 0, editors = 0;
    const auto until = Clock::now() + std::chrono::seconds (3);
    while (Clock::now() < until)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ++editors;
        for (int i = 0; i < 8; ++i)
        {
            const auto x = i % 2 == 0 ? 200.0f : 600.0f;
            const auto now = juce::Time::getCurrentTime();
            editor->mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), { x, 70.0f },
                                 juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                 0.0f, 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), now, { x, 70.0f }, now, 1, false });
            ++presses;
            juce::Image image (juce::Image::ARGB, 80, 15, false);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (0.1f));
            editor->paintEntireComponent (g, true);

            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            processor.setCurrentProgram (i);
            (void) processor.getProgramName (processor.getCurrentProgram());
        }
    }

    running = false;
    audio.join();
    host.join();

    std::cout << blocks << " blocks processed, " << presses << " presses in " << editors << " windows, "
              << bypassFlips << " Bypass changes\n";
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (bypassFlips.load(), 100);
    EXPECT_TRUE (finite.load());
}
