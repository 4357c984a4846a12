#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

// The compiled-in arrays must be the committed files, byte for byte: a stale
// build that kept old arrays would pass every other test of the plug-in.
TEST (Resources, CompiledInArraysAreTheFilesInResources)
{
    struct Case { const char* file; const char* data; int size; };
    const Case cases[] = {
        { "panel_both_off.png",     BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize },
        { "panel_limiter_only.png", BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize },
        { "panel_power_only.png",   BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize },
        { "panel_both_on.png",      BinaryData::panel_both_on_png,      BinaryData::panel_both_on_pngSize },
        { "impulse_response.wav",   BinaryData::impulse_response_wav,   BinaryData::impulse_response_wavSize },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (VELMORIA_RESOURCES_DIR).getChildFile (c.file).loadFileAsData (file)) << c.file;
        EXPECT_EQ ((size_t) c.size, file.getSize()) << c.file;
        EXPECT_TRUE (file.matches (c.data, (size_t) c.size)) << c.file;
    }
}

TEST (Resources, DecodeAsTheirConsumersReadThem)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        new juce::MemoryInputStream (BinaryData::impulse_response_wav, (size_t) BinaryData::impulse_response_wavSize, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->lengthInSamples, 18899);

    const std::pair<const char*, int> pictures[] = {
        { BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize },
        { BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize },
        { BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize },
        { BinaryData::panel_both_on_png,      BinaryData::panel_both_on_pngSize },
    };
    for (const auto& [data, size] : pictures)
    {
        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 4015);
        EXPECT_EQ (image.getHeight(), 737);
    }
}
