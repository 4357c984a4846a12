#pragma once

#include <juce_core/juce_core.h>

#include <exception>

// Ends the render with one "velmoria-render: error: ..." line and exit status 1.
// Throws through juce::ConsoleApplication, so every open file and temporary
// file is closed (and the temporary deleted) on the way out.
[[noreturn]] inline void fail (const juce::String& message)
{
    juce::ConsoleApplication::fail ("velmoria-render: error: " + message, 1);
    std::terminate(); // not reached: fail() throws
}
