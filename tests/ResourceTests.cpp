/*
 * Checks the images and the WAV compiled into the binary in two ways: byte for byte against the
 * files on disk, then by decoding them and comparing their formats with fixed figures. Both tests
 * walk one table, so an entry added there gets both checks.
 */
#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

namespace
{
struct Resource { const char* file; const char* data; int size; };

// The extension picks the decoder: a name not ending in .png is read as WAV and must meet the same
// audio figures.
const Resource resources[] = {
    { "panel_both_off.png",     BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize },
    { "panel_limiter_only.png", BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize },
    { "panel_power_only.png",   BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize },
    { "panel_both_on.png",      BinaryData::panel_both_on_png,      BinaryData::panel_both_on_pngSize },
    { "impulse_response.wav",   BinaryData::impulse_response_wav,   BinaryData::impulse_response_wavSize },
};
} // namespace

// The compiled-in arrays must be the committed files, byte for byte: a stale
// build that kept old arrays would pass every other test of the plug-in.
TEST (Resources, CompiledInArraysAreTheFilesInResources)
{
    for (const auto& r : resources)
    {
        juce::MemoryBlock file;
        // An unreadable file ends the test here; a mismatch below is only recorded, so later
        // entries are still compared.
        ASSERT_TRUE (juce::File (VELMORIA_RESOURCES_DIR).getChildFile (r.file).loadFileAsData (file)) << r.file;
        EXPECT_EQ ((size_t) r.size, file.getSize()) << r.file;
        EXPECT_TRUE (file.matches (r.data, (size_t) r.size)) << r.file;
    }
}

TEST (Resources, DecodeAsTheirConsumersReadThem)
{
    for (const auto& r : resources)
    {
        if (juce::String (r.file).endsWith (".png"))
        {
            const auto image = juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
            ASSERT_TRUE (image.isValid()) << r.file;
            EXPECT_EQ (image.getWidth(), 4015) << r.file;
            EXPECT_EQ (image.getHeight(), 737) << r.file;
            continue;
        }

        juce::WavAudioFormat wav;
        // The stream reads the array in place (false: no copy) and the reader owns it; true has
        // the stream deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
            new juce::MemoryInputStream (r.data, (size_t) r.size, false), true));
        ASSERT_NE (reader, nullptr) << r.file;
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        // At 44100 Hz, 18899 samples last about 0.43 s.
        EXPECT_EQ (reader->lengthInSamples, 18899);
    }
}
