#include "InputFile.h"
#include "Fail.h"

#include <sys/stat.h>

#include <cstring>

// JUCE's WAV reader trusts the header's data size (so it pads a truncated file
// with silence, renders a zero-size header as empty and sizes an open-ended
// 0xFFFFFFFF header at 4 GiB), refuses 64-bit float, and cannot tell a file
// with 0 channels from one that is not a WAV at all. So WAV headers are walked
// here and samples decoded by WavFileReader; AIFF goes to JUCE's own reader
// after the same length check.

namespace
{
constexpr juce::uint32 unknownSize = 0xffffffffu;

juce::String describe (const juce::File& file) { return file.getFullPathName(); }

void checkChannelCount (int channels, const juce::File& file)
{
    if (channels != 1 && channels != 2)
        fail ("unsupported channel count " + juce::String (channels) + " (mono or stereo only): " + describe (file));
}

void checkLength (juce::int64 declaredBytes, juce::int64 availableBytes, const juce::File& file)
{
    if (declaredBytes > availableBytes)
        fail ("truncated file: the header promises " + juce::String (declaredBytes) + " bytes of audio data but the file holds "
              + juce::String (availableBytes) + ": " + describe (file));
}

//==============================================================================
struct WavLayout
{
    int channels = 0;
    double sampleRate = 0;
    int bitsPerSample = 0; // container size: 8, 16, 24, 32 or 64
    bool isFloat = false;
    juce::int64 dataStart = 0;
    juce::int64 frames = 0;
    juce::String note;
};

// The GUID that WAVE_FORMAT_EXTENSIBLE puts after the format code.
constexpr unsigned char ksDataFormatTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

void readFormatChunk (juce::InputStream& in, juce::uint32 size, WavLayout& layout, const juce::File& file)
{
    if (size < 16)
        fail ("damaged WAV header (format chunk of " + juce::String (size) + " bytes): " + describe (file));

    auto format = (juce::uint16) in.readShort();
    layout.channels = (juce::uint16) in.readShort();
    layout.sampleRate = (juce::uint32) in.readInt();
    in.skipNextBytes (4); // bytes per second: derived, not needed
    const auto blockAlign = (juce::uint16) in.readShort();
    const auto validBits = (juce::uint16) in.readShort();

    if (format == 0xfffe && size >= 40)
    {
        in.skipNextBytes (8); // extension size, valid bits, channel mask
        format = (juce::uint16) in.readShort();
        unsigned char tail[sizeof (ksDataFormatTail)] {};
        in.read (tail, (int) sizeof (tail));
        if (std::memcmp (tail, ksDataFormatTail, sizeof (tail)) != 0)
            format = 0; // a sub-format that is not plain PCM or float
    }

    checkChannelCount (layout.channels, file);

    // The container size comes from the block size, so 12- or 20-bit samples
    // stored left-justified in 16 or 24 bits read correctly.
    layout.bitsPerSample = blockAlign * 8 / layout.channels;
    layout.isFloat = format == 3;

    const auto supported = blockAlign % layout.channels == 0 && validBits <= layout.bitsPerSample
                        && ((format == 1 && (layout.bitsPerSample == 8 || layout.bitsPerSample == 16 || layout.bitsPerSample == 24 || layout.bitsPerSample == 32))
                            || (format == 3 && (layout.bitsPerSample == 32 || layout.bitsPerSample == 64)));
    if (! supported)
        fail ("unsupported WAV format (format code " + juce::String (format) + ", " + juce::String (validBits)
              + " bits per sample; integer PCM of 8 to 32 bits and 32/64-bit float are supported): " + describe (file));

    if (layout.sampleRate <= 0)
        fail ("damaged WAV header (sample rate 0): " + describe (file));
}

WavLayout readWavLayout (juce::InputStream& in, juce::int64 fileSize, bool isRF64, const juce::File& file)
{
    WavLayout layout;
    bool haveFormat = false, haveData = false;
    juce::int64 rf64DataSize = -1, declaredSize = 0;

    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        in.setPosition (pos);
        const auto id = in.readInt();
        const auto size = (juce::uint32) in.readInt();
        const auto body = pos + 8;

        if (id == (int) juce::ByteOrder::littleEndianInt ("ds64") && size >= 24)
        {
            in.skipNextBytes (8); // RIFF size
            rf64DataSize = in.readInt64();
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("fmt "))
        {
            if (body + juce::jmin (size, 40u) > fileSize)
                fail ("truncated file (it ends inside the WAV header): " + describe (file));
            readFormatChunk (in, size, layout, file);
            haveFormat = true;
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("data"))
        {
            haveData = true;
            layout.dataStart = body;
            declaredSize = isRF64 && size == unknownSize ? rf64DataSize : (juce::int64) size;
            if (haveFormat || size == 0 || size == unknownSize)
                break; // nothing after the data is needed (or can be found)
        }
        pos = body + size + (size & 1);
    }

    if (! haveFormat || ! haveData)
        fail (juce::String ("damaged WAV file (no ") + (haveFormat ? "data" : "format") + " chunk): " + describe (file));

    const auto available = fileSize - layout.dataStart;
    auto dataBytes = declaredSize;

    // 0xFFFFFFFF is what a writer streaming into a pipe puts there, 0 what a
    // recorder leaves when it never got to finish the file: both mean "up to
    // the end of the file".
    if (! isRF64 && (declaredSize == 0 || declaredSize == unknownSize))
    {
        dataBytes = available;
        layout.note = "the header gives no data length (" + juce::String (declaredSize == 0 ? "0" : "0xFFFFFFFF")
                    + "), so the audio is taken to run to the end of the file";
    }
    else if (declaredSize < 0)
    {
        fail ("damaged RF64 header (no ds64 chunk): " + describe (file));
    }

    checkLength (dataBytes, available, file);
    layout.frames = dataBytes / (layout.channels * layout.bitsPerSample / 8);
    return layout;
}

// Reads the samples of a WAV file whose layout readWavLayout() worked out.
class WavFileReader final : public juce::AudioFormatReader
{
public:
    WavFileReader (juce::InputStream* in, const WavLayout& layoutIn)
        : AudioFormatReader (in, "WAV file"), layout (layoutIn)
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.channels;
        bitsPerSample = (unsigned int) layout.bitsPerSample;
        usesFloatingPointData = layout.isFloat;
        lengthInSamples = layout.frames;
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 startFrame, int numFrames) override
    {
        clearSamplesBeyondAvailableLength (dest, numDest, destOffset, startFrame, numFrames, lengthInSamples);
        const auto bytesPerFrame = layout.channels * layout.bitsPerSample / 8;

        if (numFrames > 0 && ! input->setPosition (layout.dataStart + startFrame * bytesPerFrame))
            return false;

        while (numFrames > 0)
        {
            const auto frames = juce::jmin (numFrames, (int) sizeof (chunk) / bytesPerFrame);
            if (input->read (chunk, frames * bytesPerFrame) != frames * bytesPerFrame)
                return false; // the file got shorter since it was opened

            convert (dest, numDest, destOffset, frames);
            destOffset += frames;
            numFrames -= frames;
        }
        return true;
    }

private:
    void convert (int* const* dest, int numDest, int destOffset, int frames)
    {
        using LE = juce::AudioData::LittleEndian;
        using juce::AudioData;
        const auto channels = layout.channels;

        switch (layout.bitsPerSample)
        {
            case 8:  ReadHelper<AudioData::Int32, AudioData::UInt8, LE>::read (dest, destOffset, numDest, chunk, channels, frames); break;
            case 16: ReadHelper<AudioData::Int32, AudioData::Int16, LE>::read (dest, destOffset, numDest, chunk, channels, frames); break;
            case 24: ReadHelper<AudioData::Int32, AudioData::Int24, LE>::read (dest, destOffset, numDest, chunk, channels, frames); break;
            case 32:
                if (layout.isFloat) ReadHelper<AudioData::Float32, AudioData::Float32, LE>::read (dest, destOffset, numDest, chunk, channels, frames);
                else                ReadHelper<AudioData::Int32,   AudioData::Int32,   LE>::read (dest, destOffset, numDest, chunk, channels, frames);
                break;
            case 64: // JUCE has no 64-bit sample type; narrowing to float is all the processor needs
                for (int channel = 0; channel < numDest; ++channel)
                    if (auto* out = reinterpret_cast<float*> (dest[channel]))
                        for (int i = 0; i < frames; ++i)
                        {
                            const auto bits = juce::ByteOrder::littleEndianInt64 (chunk + 8 * (i * channels + channel));
                            double value;
                            std::memcpy (&value, &bits, sizeof (value));
                            out[destOffset + i] = (float) value;
                        }
                break;
            default: jassertfalse; break;
        }
    }

    WavLayout layout;
    char chunk[8 * 2 * 1024]; // 1024 frames of the widest format
};

//==============================================================================
// AIFF: JUCE's reader decodes it, but like the WAV reader it pads a truncated
// file with silence and cannot say why it refuses one, so the channel count
// and the sound data's size are checked against the file first.
InputFile openAiff (std::unique_ptr<juce::FileInputStream> in, const juce::File& file)
{
    const auto fileSize = in->getTotalLength();
    juce::int64 soundStart = -1, frames = 0;
    int channels = -1, bits = 0;

    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        in->setPosition (pos);
        const auto id = in->readIntBigEndian();
        const auto size = (juce::uint32) in->readIntBigEndian();

        if (id == (int) juce::ByteOrder::bigEndianInt ("COMM"))
        {
            channels = (juce::uint16) in->readShortBigEndian();
            frames = (juce::uint32) in->readIntBigEndian();
            bits = in->readShortBigEndian();
        }
        else if (id == (int) juce::ByteOrder::bigEndianInt ("SSND"))
        {
            soundStart = pos + 16 + (juce::uint32) in->readIntBigEndian(); // after offset and block size
        }
        pos += 8 + size + (size & 1);
    }

    if (channels < 0 || soundStart < 0)
        fail (juce::String ("damaged AIFF file (no ") + (channels < 0 ? "COMM" : "SSND") + " chunk): " + describe (file));

    checkChannelCount (channels, file);
    checkLength (frames * channels * ((bits + 7) / 8), fileSize - soundStart, file);

    in->setPosition (0);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::AiffAudioFormat().createReaderFor (in.release(), true));
    if (reader == nullptr)
        fail ("unsupported AIFF format (compressed or unusual sample size): " + describe (file));
    return { std::move (reader), {} };
}
} // namespace

InputFile openInputFile (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const auto error = errno;
        fail ((error == ENOENT ? juce::String ("no such file") : "cannot read: " + juce::String (std::strerror (error))) + ": " + describe (file));
    }
    if (S_ISDIR (info.st_mode))
        fail ("the input is a folder, not an audio file: " + describe (file));
    if (! S_ISREG (info.st_mode))
        fail ("the input is not a regular file (a pipe or a device); give a WAV or AIFF file: " + describe (file));

    auto in = std::make_unique<juce::FileInputStream> (file);
    if (in->failedToOpen())
        fail ("cannot read: " + in->getStatus().getErrorMessage() + ": " + describe (file));

    char magic[12] {};
    const auto fileSize = in->getTotalLength();
    in->read (magic, sizeof (magic));
    const auto is = [&magic] (const char* tag, int at) { return std::memcmp (magic + at, tag, 4) == 0; };

    if ((is ("RIFF", 0) || is ("RF64", 0)) && is ("WAVE", 8))
    {
        auto layout = readWavLayout (*in, fileSize, is ("RF64", 0), file);
        auto note = layout.note;
        return { std::make_unique<WavFileReader> (in.release(), layout), note };
    }

    if (is ("FORM", 0) && (is ("AIFF", 8) || is ("AIFC", 8)))
        return openAiff (std::move (in), file);

    fail ("not a WAV or AIFF file: " + describe (file));
}
