#pragma once

// The bundle the host tests load: the built one, or an installed copy of it
// named by VELMORIA_TEST_BUNDLE (the Windows installer's test, the Linux
// tarball's and the package's on another Debian release).

#include <juce_core/juce_core.h>

#include <iostream>

inline juce::String bundleUnderTest()
{
    static const auto path = []
    {
        const auto installed = juce::SystemStats::getEnvironmentVariable ("VELMORIA_TEST_BUNDLE", {});
        if (installed.isNotEmpty())
            std::cout << "testing the bundle at " << installed << std::endl;
        return installed.isNotEmpty() ? installed : juce::String (VELMORIA_VST3_BUNDLE);
    }();
    return path;
}
