#pragma once

// Reads the switch state back from a rendered plug-in window, with the probe
// boxes and thresholds of tools/panel_layout.py (the build generates
// PanelLayout.h from it). Boxes are in pixels of the 803 x 147 window, both
// ends inclusive; a window of another size is probed at the same relative places.

#include "PanelLayout.h" // generated from tools/panel_layout.py

#include <juce_graphics/juce_graphics.h>

namespace panel
{
enum class Lever { up, down, missing };

struct State
{
    Lever power, limiter;
    bool lit;
    bool operator== (const State& other) const { return power == other.power && limiter == other.limiter && lit == other.lit; }
};

inline float meanLuminance (const juce::Image& image, Box box)
{
    const auto sx = image.getWidth() / (double) windowWidth;
    const auto sy = image.getHeight() / (double) windowHeight;
    const auto x0 = (int) (box.x0 * sx), x1 = (int) ((box.x1 + 1) * sx) - 1;
    const auto y0 = (int) (box.y0 * sy), y1 = (int) ((box.y1 + 1) * sy) - 1;

    double sum = 0.0;
    int count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x, ++count)
        {
            const auto c = image.getPixelAt (x, y);
            sum += 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
        }
    return (float) (sum / juce::jmax (1, count));
}

inline Lever readLever (const juce::Image& image, Box above, Box below)
{
    const auto difference = meanLuminance (image, above) - meanLuminance (image, below);
    if (difference > leverMinContrast)  return Lever::up;
    if (-difference > leverMinContrast) return Lever::down;
    return Lever::missing;
}

inline State readState (const juce::Image& image)
{
    return { readLever (image, powerAbove, powerBelow),
             readLever (image, limiterAbove, limiterBelow),
             meanLuminance (image, glow) > glowLitThreshold };
}

inline State expectedState (bool power, bool limiter)
{
    return { power ? Lever::up : Lever::down, limiter ? Lever::up : Lever::down, power };
}

inline std::ostream& operator<< (std::ostream& out, const State& s)
{
    const auto lever = [] (Lever l) { return l == Lever::up ? "up" : l == Lever::down ? "down" : "missing"; };
    return out << "power lever " << lever (s.power) << ", limiter lever " << lever (s.limiter) << ", glow " << (s.lit ? "lit" : "dark");
}
} // namespace panel
