#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// An audio file opened for reading block by block. The reader's
// lengthInSamples is the length the file really holds, not just what its
// header claims.
struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String note; // one line the user should see (e.g. an open-ended header), or empty
};

// Opens a mono or stereo WAV (8/16/24/32-bit integer, 32/64-bit float, plain,
// WAVE_FORMAT_EXTENSIBLE or RF64) or AIFF file. Anything it cannot render
// faithfully ends the program through fail() with a one-line reason.
InputFile openInputFile (const juce::File& file);
