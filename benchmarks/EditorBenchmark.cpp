// What the window costs: opening it the first time (the four pictures are
// decoded then), opening it again while the image cache still holds them, and
// one repaint at 1x and 2x display scale. Wall time, medians.
//
//   velmoria-editor-benchmark [--rounds=N]

#include "VelmoriaPluginEditor.h"
#include "VelmoriaPluginProcessor.h"

#include <chrono>
#include <cstdio>

namespace
{
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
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
        std::fprintf (stderr, "usage: velmoria-editor-benchmark [--rounds=N]\n");
        return 2;
    }

    VelmoriaPluginProcessor processor;
    std::vector<double> firstOpen, reopen, repaint1x, repaint2x;
    bool painted = true;

    for (int round = 0; round < rounds; ++round)
    {
        juce::ImageCache::releaseUnusedImages();
        firstOpen.push_back (milliseconds ([&] { std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor()); }));

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        reopen.push_back (milliseconds ([&] { editor.reset (processor.createEditor()); }));

        for (const auto scale : { 1, 2 })
        {
            juce::Image target (juce::Image::ARGB, editor->getWidth() * scale, editor->getHeight() * scale, false);
            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            const auto time = milliseconds ([&] { editor->paintEntireComponent (g, true); });
            (scale == 1 ? repaint1x : repaint2x).push_back (time);
            // The panel's plate is light grey; a black window means no picture was drawn.
            painted = painted && target.getPixelAt (target.getWidth() / 4, target.getHeight() / 4).getBrightness() > 0.2f;
        }
    }

    std::printf ("editor, median of %d rounds (wall time):\n", rounds);
    std::printf ("  first opening, decoding the four pictures: %8.2f ms\n", median (firstOpen));
    std::printf ("  reopening, pictures still cached:          %8.2f ms\n", median (reopen));
    std::printf ("  repaint of the whole window at 1x:         %8.2f ms\n", median (repaint1x));
    std::printf ("  repaint of the whole window at 2x:         %8.2f ms\n", median (repaint2x));

    if (! painted)
    {
        std::fprintf (stderr, "velmoria-editor-benchmark: the window was painted without its picture\n");
        return 1;
    }
    return 0;
}
