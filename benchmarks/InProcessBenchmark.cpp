// Figures of the plug-in's own code, run in-process:
// - what the guard against NaN and infinity costs within processBlock: its
//   two checks timed on their own, interleaved with whole processBlock calls
//   on the same ordinary audio (thread CPU time, medians);
// - what the window costs: opening it the first time in a process, to the
//   constructor's return and to the first paint that shows a picture (the
//   pictures decode on a thread of their own meanwhile), opening it again
//   while the image cache still holds them, and one repaint at 1x and 2x
//   display scale (wall time, medians).
//
//   velmoria-inprocess-benchmark [--rounds=N]

#include "NonFiniteGuard.h"
#include "PanelPictures.h"
#include <BinaryData.h>
#include "VelmoriaPluginEditor.h"
#include "VelmoriaPluginProcessor.h"

#include <chrono>
#include <thread>
#include <cstdio>
#include <ctime>

namespace
{
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// CPU time per second of audio of processBlock and of the guard's two checks
// (one over the input, one over the convolution's output), stereo, 44.1 kHz.
void printGuardCost (int rounds)
{
    constexpr double rate = 44100.0;
    std::printf ("guard against NaN and infinity, stereo, 44.1 kHz, median of %d rounds (ms of CPU per s of audio):\n", rounds);
    std::printf ("%8s %12s %10s %8s\n", "block", "processBlock", "guard", "share");
    for (const int block : { 32, 64, 128, 256, 512, 1024, 2048, 4096 })
    {
        VelmoriaPluginProcessor processor;
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::Random random (1);
        juce::MidiBuffer midi;
        const auto blocks = (int) rate / block;

        std::vector<double> whole, guard;
        for (int round = 0; round < rounds; ++round)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            auto start = threadSeconds();
            for (int b = 0; b < blocks; ++b)
                processor.processBlock (buffer, midi);
            whole.push_back (threadSeconds() - start);

            juce::dsp::AudioBlock<float> audio (buffer);
            volatile bool finite = true;
            start = threadSeconds();
            for (int b = 0; b < blocks; ++b)
                finite = NonFiniteGuard::allFinite (audio) && NonFiniteGuard::allFinite (audio);
            guard.push_back (threadSeconds() - start);
            (void) finite;
        }
        const auto perSecond = rate / (blocks * block);
        std::printf ("%8d %12.3f %10.3f %7.2f%%\n", block, 1000.0 * median (whole) * perSecond,
                     1000.0 * median (guard) * perSecond, 100.0 * median (guard) / median (whole));
    }
    std::printf ("\n");
}

template <typename Function>
double milliseconds (Function&& function)
{
    const auto start = std::chrono::steady_clock::now();
    function();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::ArgumentList args (argc, argv);
    const auto rounds = args.containsOption ("--rounds") ? args.getValueForOption ("--rounds").getIntValue() : 5;
    if (rounds < 1)
    {
        std::fprintf (stderr, "usage: velmoria-inprocess-benchmark [--rounds=N]\n");
        return 2;
    }

    printGuardCost (rounds);

    VelmoriaPluginProcessor processor;
    std::vector<double> firstOpen, firstPicture, oneDecode, reopen, repaint1x, repaint2x;
    bool painted = true;
    // The panel's plate is light grey; a black window means no picture was drawn.
    const auto showsPicture = [] (juce::AudioProcessorEditor& editor, int scale)
    {
        juce::Image target (juce::Image::ARGB, editor.getWidth() * scale, editor.getHeight() * scale, false);
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        editor.paintEntireComponent (g, true);
        return target.getPixelAt (target.getWidth() / 4, target.getHeight() / 4).getBrightness() > 0.2f;
    };

    for (int round = 0; round < rounds; ++round)
    {
        // For comparison: one picture decoded alone on a thread, through the
        // image cache as the pictures' thread decodes it.
        juce::ImageCache::releaseUnusedImages();
        oneDecode.push_back (milliseconds ([] {
            std::thread ([] { juce::ImageCache::getFromMemory (BinaryData::panel_power_only_png, BinaryData::panel_power_only_pngSize); }).join();
        }));

        // No window open and nothing cached: as the first opening in a process.
        juce::ImageCache::releaseUnusedImages();
        {
            const auto start = std::chrono::steady_clock::now();
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            firstOpen.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            // Waits for the picture without painting meanwhile, which would
            // take CPU from the decoding on a two-core machine; then paints.
            const auto first = PanelPictures::forState (processor.powerOn.load(), processor.limiterOn.load());
            while (! PanelPictures::getInstance()->get (first).isValid())
                juce::Thread::sleep (1);
            painted = painted && showsPicture (*editor, 1);
            firstPicture.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            PanelPictures::getInstance()->waitUntilDecoded (20000);
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        reopen.push_back (milliseconds ([&] { editor.reset (processor.createEditor()); }));
        PanelPictures::getInstance()->waitUntilDecoded (20000);

        for (const auto scale : { 1, 2 })
        {
            juce::Image target (juce::Image::ARGB, editor->getWidth() * scale, editor->getHeight() * scale, false);
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            const auto time = milliseconds ([&] { editor->paintEntireComponent (g, true); });
            (scale == 1 ? repaint1x : repaint2x).push_back (time);
            painted = painted && target.getPixelAt (target.getWidth() / 4, target.getHeight() / 4).getBrightness() > 0.2f;
        }
    }

    std::printf ("editor, median of %d rounds (wall time):\n", rounds);
    std::printf ("  first opening, createEditor to its return: %8.2f ms (the process's very first: %.2f ms)\n",
                 median (firstOpen), firstOpen.front());
    std::printf ("  first opening, to the first picture shown: %8.2f ms\n", median (firstPicture));
    std::printf ("  one picture's decoding, for comparison:    %8.2f ms\n", median (oneDecode));
    std::printf ("  reopening, pictures still cached:          %8.2f ms\n", median (reopen));
    std::printf ("  repaint of the whole window at 1x:         %8.2f ms\n", median (repaint1x));
    std::printf ("  repaint of the whole window at 2x:         %8.2f ms\n", median (repaint2x));

    if (! painted)
    {
        std::fprintf (stderr, "velmoria-inprocess-benchmark: the window was painted without its picture\n");
        return 1;
    }
    return 0;
}
