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

// The sample rates a file may have: those of real recordings, with room on
// both sides. Anything outside is a damaged header.
constexpr double lowestSampleRate = 2000.0, highestSampleRate = 768000.0;

// Opens a mono or stereo WAV (8/16/24/32-bit integer, 32/64-bit float, plain,
// WAVE_FORMAT_EXTENSIBLE or RF64) or AIFF/AIFF-C file (8/16/24/32-bit integer,
// big- or little-endian, 32/64-bit float). Anything it cannot render
// faithfully ends the program through fail() with a one-line reason.
InputFile openInputFile (const juce::File& file);

// The same for bytes already in a stream; `name` is what error messages call
// them. Nothing is decoded before every header field it depends on is checked.
InputFile openInputStream (std::unique_ptr<juce::InputStream> in, const juce::String& name);
