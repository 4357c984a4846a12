#include "InputFile.h"
#include "Fail.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// JUCE's WAV and AIFF readers trust their headers: they pad a truncated file
// with silence, size an open-ended header at 4 GiB, divide by a sample size of
// 0, walk chunk lists that never end, and decode a 12-bit AIFF as nothing at
// all. So both formats' headers are walked here, every field the decoder
// depends on is checked against the file, and only then does PcmReader decode
// the samples.

namespace
{
constexpr juce::uint32 unknownSize = 0xffffffffu;

constexpr int fourCC (const char (&tag)[5])
{
    return (int) (((juce::uint32) (unsigned char) tag[0] << 24) | ((juce::uint32) (unsigned char) tag[1] << 16)
                  | ((juce::uint32) (unsigned char) tag[2] << 8) | (juce::uint32) (unsigned char) tag[3]);
}

// What the decoder needs to know about a file's samples.
struct Layout
{
    const char* formatName = "";
    int channels = 0;
    double sampleRate = 0;
    int bytesPerSample = 0;     // the container: 1, 2, 3, 4 or 8
    bool isFloat = false;
    bool bigEndian = false;
    bool unsignedBytes = false; // 8-bit WAV is offset binary, 8-bit AIFF two's complement
    juce::int64 dataStart = 0;
    juce::int64 frames = 0;
    juce::String note;

    int bytesPerFrame() const { return channels * bytesPerSample; }
};

void checkChannelCount (int channels, const juce::String& name)
{
    if (channels != 1 && channels != 2)
        fail ("unsupported channel count " + juce::String (channels) + " (mono or stereo only): " + name);
}

void checkLength (juce::int64 declaredBytes, juce::int64 availableBytes, const juce::String& name)
{
    if (declaredBytes > availableBytes)
        fail ("truncated file: the header promises " + juce::String (declaredBytes) + " bytes of audio data but the file holds "
              + juce::String (availableBytes) + ": " + name);
}

[[noreturn]] void failTwice (const char* format, const char* chunk, const juce::String& name)
{
    fail (juce::String ("damaged ") + format + " file (two " + chunk + " chunks, and which one is meant cannot be told): " + name);
}

// A four-character chunk or compression name, printable whatever the bytes.
juce::String tagName (int tag)
{
    juce::String text;
    for (auto shift : { 24, 16, 8, 0 })
    {
        const auto c = (char) ((juce::uint32) tag >> shift);
        text << (c >= 0x20 && c <= 0x7e ? c : '?');
    }
    return text;
}

// Walks the chunks that follow a RIFF or FORM header. `visit` returns the
// number of body bytes to step over (usually the chunk's size), or -1 to stop.
// Positions are 64-bit, so no size can make the walk wrap round and repeat.
// Returns a description of the chunk that ran past the end of the file, if
// one did; the walk ends there, since nothing after it can be found.
struct Chunk
{
    int id;
    juce::uint32 size;
    juce::int64 body;
};

template <typename Visit>
juce::String walkChunks (juce::InputStream& in, juce::int64 fileSize, bool bigEndian, Visit&& visit)
{
    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        in.setPosition (pos);
        const auto id = in.readIntBigEndian();
        const auto size = (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
        const juce::int64 step = visit (Chunk { id, size, pos + 8 });
        if (step < 0)
            break;
        if (pos + 8 + step > fileSize) // a missing pad byte at the very end is forgiven
            return "the " + tagName (id) + " chunk at byte " + juce::String (pos) + " claims " + juce::String (step)
                 + " bytes, past the end of the file";
        pos += 8 + step + (step & 1);
    }
    return {};
}

// True if the bytes from `pos` on are nothing but whole chunks with printable
// four-character names, up to the end of the file (the last pad byte may be
// missing). Audio samples practically never look like that.
bool isChunkList (juce::InputStream& in, juce::int64 pos, juce::int64 fileSize)
{
    if (pos >= fileSize)
        return false;
    while (pos + 8 <= fileSize)
    {
        in.setPosition (pos);
        char id[4] {};
        in.read (id, 4);
        for (auto c : id)
            if (c < 0x20 || c > 0x7e)
                return false;
        const auto size = (juce::uint32) in.readInt();
        pos += 8 + (juce::int64) size + (size & 1);
    }
    return pos == fileSize || pos == fileSize + 1;
}

//==============================================================================
// The GUID that WAVE_FORMAT_EXTENSIBLE puts after the format code.
constexpr unsigned char ksDataFormatTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

void readFormatChunk (juce::InputStream& in, juce::uint32 size, Layout& layout, const juce::String& name)
{
    if (size < 16)
        fail ("damaged WAV header (format chunk of " + juce::String (size) + " bytes): " + name);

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

    checkChannelCount (layout.channels, name);

    // The container size comes from the block size, so 12- or 20-bit samples
    // stored left-justified in 16 or 24 bits read correctly.
    layout.bytesPerSample = blockAlign / layout.channels;
    layout.isFloat = format == 3;
    layout.unsignedBytes = true;
    const auto bits = layout.bytesPerSample * 8;

    const auto supported = blockAlign % layout.channels == 0 && validBits <= bits
                        && ((format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
                            || (format == 3 && (bits == 32 || bits == 64)));
    if (! supported)
        fail ("unsupported WAV format (format code " + juce::String (format) + ", " + juce::String (validBits)
              + " bits per sample; integer PCM of 8 to 32 bits and 32/64-bit float are supported): " + name);
}

Layout readWavLayout (juce::InputStream& in, juce::int64 fileSize, bool isRF64, const juce::String& name)
{
    Layout layout;
    layout.formatName = "WAV file";
    bool haveFormat = false, haveData = false;
    juce::int64 rf64DataSize = -1, dataBytes = 0;

    const auto overrun = walkChunks (in, fileSize, false, [&] (const Chunk& chunk) -> juce::int64
    {
        if (chunk.id == fourCC ("ds64") && chunk.size >= 24)
        {
            in.skipNextBytes (8); // RIFF size
            rf64DataSize = in.readInt64();
        }
        else if (chunk.id == fourCC ("fmt "))
        {
            if (haveFormat)
                failTwice ("WAV", "format", name);
            if (chunk.body + juce::jmin (chunk.size, 40u) > fileSize)
                fail ("truncated file (it ends inside the WAV header): " + name);
            readFormatChunk (in, chunk.size, layout, name);
            haveFormat = true;
        }
        else if (chunk.id == fourCC ("data"))
        {
            if (haveData)
                failTwice ("WAV", "data", name);
            haveData = true;
            layout.dataStart = chunk.body;

            if (isRF64 && chunk.size == unknownSize)
            {
                if (rf64DataSize < 0)
                    fail ("damaged RF64 header (no ds64 chunk, or one with a size beyond 2^63): " + name);
                return dataBytes = rf64DataSize;
            }

            // 0xFFFFFFFF is what a writer streaming into a pipe puts there, 0
            // what a recorder leaves when it never got to finish the file: both
            // mean "up to the end of the file", unless a size of 0 is followed
            // by nothing but other chunks, when the data really is empty.
            const auto openEnded = ! isRF64 && (chunk.size == unknownSize || (chunk.size == 0 && ! isChunkList (in, chunk.body, fileSize)));
            if (openEnded)
            {
                dataBytes = fileSize - chunk.body;
                layout.note = "the header gives no data length (" + juce::String (chunk.size == 0 ? "0" : "0xFFFFFFFF")
                            + "), so the audio is taken to run to the end of the file";
                return -1;
            }
            return dataBytes = chunk.size;
        }
        return chunk.size;
    });

    if (! haveFormat || ! haveData)
        fail ("damaged WAV file (" + (overrun.isNotEmpty() ? overrun : juce::String ("no ") + (haveFormat ? "data" : "format") + " chunk") + "): " + name);

    checkLength (dataBytes, fileSize - layout.dataStart, name);
    layout.frames = dataBytes / layout.bytesPerFrame();
    return layout;
}

//==============================================================================
// The 80-bit IEEE extended float that AIFF stores its sample rate in.
double readExtended (juce::InputStream& in)
{
    const auto signAndExponent = (juce::uint16) in.readShortBigEndian();
    const auto mantissa = (juce::uint64) in.readInt64BigEndian();
    const auto exponent = signAndExponent & 0x7fff;

    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    const auto magnitude = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (signAndExponent & 0x8000) != 0 ? -magnitude : magnitude;
}

Layout readAiffLayout (juce::InputStream& in, juce::int64 fileSize, bool isAifc, const juce::String& name)
{
    Layout layout;
    layout.formatName = isAifc ? "AIFF-C file" : "AIFF file";
    layout.bigEndian = true;
    bool haveCommon = false, haveSound = false;
    juce::int64 frames = 0, soundBytes = 0;
    int bits = 0, compression = fourCC ("NONE");

    const auto overrun = walkChunks (in, fileSize, true, [&] (const Chunk& chunk) -> juce::int64
    {
        if (chunk.id == fourCC ("COMM"))
        {
            if (haveCommon)
                failTwice ("AIFF", "COMM", name);
            haveCommon = true;
            const auto needed = isAifc ? 22u : 18u;
            if (chunk.size < needed)
                fail ("damaged AIFF header (COMM chunk of " + juce::String (chunk.size) + " bytes): " + name);
            if (chunk.body + needed > fileSize)
                fail ("truncated file (it ends inside the AIFF header): " + name);

            layout.channels = in.readShortBigEndian();
            frames = (juce::uint32) in.readIntBigEndian();
            bits = in.readShortBigEndian();
            layout.sampleRate = readExtended (in);
            if (isAifc)
                compression = in.readIntBigEndian();
        }
        else if (chunk.id == fourCC ("SSND"))
        {
            if (haveSound)
                failTwice ("AIFF", "SSND", name);
            haveSound = true;
            if (chunk.size < 8 || chunk.body + 8 > fileSize)
                fail ("damaged AIFF file (SSND chunk of " + juce::String (chunk.size) + " bytes): " + name);

            const auto offset = (juce::uint32) in.readIntBigEndian(); // then the block size, unused
            layout.dataStart = chunk.body + 8 + offset;
            soundBytes = juce::jmin ((juce::int64) chunk.size, fileSize - chunk.body) - 8 - offset;
            if (soundBytes < 0)
                fail ("damaged AIFF file (the SSND chunk's offset " + juce::String (offset) + " lies beyond it): " + name);
        }
        return chunk.size;
    });

    if (! haveCommon || ! haveSound)
        fail ("damaged AIFF file (" + (overrun.isNotEmpty() ? overrun : juce::String ("no ") + (haveCommon ? "SSND" : "COMM") + " chunk") + "): " + name);

    checkChannelCount (layout.channels, name);

    // Integer samples of any size up to 32 bits sit left-justified in whole
    // bytes, so a 12-bit file decodes from its 16-bit containers.
    const auto isInteger = compression == fourCC ("NONE") || compression == fourCC ("twos") || compression == fourCC ("sowt");
    if (isInteger)
    {
        if (bits < 1 || bits > 32)
            fail ("unsupported AIFF sample size (" + juce::String (bits) + " bits; 1 to 32 bits are supported): " + name);
        layout.bytesPerSample = (bits + 7) / 8;
        layout.bigEndian = compression != fourCC ("sowt");
    }
    else if (compression == fourCC ("fl32") || compression == fourCC ("FL32"))
    {
        layout.bytesPerSample = 4;
        layout.isFloat = true;
    }
    else if (compression == fourCC ("fl64") || compression == fourCC ("FL64"))
    {
        layout.bytesPerSample = 8;
        layout.isFloat = true;
    }
    else
    {
        fail ("unsupported AIFF-C compression '" + tagName (compression) + "' (NONE, twos, sowt, fl32 and fl64 are supported): " + name);
    }

    checkLength (frames * layout.bytesPerFrame(), soundBytes, name);
    layout.frames = frames;
    return layout;
}

//==============================================================================
juce::String describeRate (double rate)
{
    return std::abs (rate) < 1.0e15 && rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate);
}

// The checks that do not depend on the format.
void checkPlayable (const Layout& layout, const juce::String& name)
{
    if (! (layout.sampleRate >= lowestSampleRate && layout.sampleRate <= highestSampleRate)) // NaN fails too
        fail ("unsupported sample rate " + describeRate (layout.sampleRate) + " Hz (" + describeRate (lowestSampleRate)
              + " to " + describeRate (highestSampleRate) + " Hz are supported): " + name);
    if (layout.frames == 0)
        fail ("the file holds no audio (0 samples): " + name);
}

// Decodes the samples of a file whose layout has been checked.
class PcmReader final : public juce::AudioFormatReader
{
public:
    PcmReader (juce::InputStream* in, const Layout& layoutIn)
        : AudioFormatReader (in, layoutIn.formatName), layout (layoutIn)
    {
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.channels;
        bitsPerSample = (unsigned int) layout.bytesPerSample * 8;
        usesFloatingPointData = layout.isFloat;
        lengthInSamples = layout.frames;
    }

    bool readSamples (int* const* dest, int numDest, int destOffset, juce::int64 startFrame, int numFrames) override
    {
        clearSamplesBeyondAvailableLength (dest, numDest, destOffset, startFrame, numFrames, lengthInSamples);
        const auto bytesPerFrame = layout.bytesPerFrame();

        if (numFrames > 0 && ! input->setPosition (layout.dataStart + startFrame * bytesPerFrame))
            return false;

        while (numFrames > 0)
        {
            const auto frames = juce::jmin (numFrames, (int) sizeof (chunk) / bytesPerFrame);
            if (input->read (chunk, frames * bytesPerFrame) != frames * bytesPerFrame)
                return false; // the file got shorter since it was opened

            if (layout.bigEndian)
                convert<juce::AudioData::BigEndian> (dest, numDest, destOffset, frames);
            else
                convert<juce::AudioData::LittleEndian> (dest, numDest, destOffset, frames);
            destOffset += frames;
            numFrames -= frames;
        }
        return true;
    }

private:
    template <typename T>
    struct Type
    {
        using type = T;
    };

    template <typename Endian>
    void convert (int* const* dest, int numDest, int destOffset, int frames)
    {
        using juce::AudioData;
        const auto channels = layout.channels;
        const auto read = [&] (auto sourceType)
        {
            using Source = typename decltype (sourceType)::type;
            using Dest = std::conditional_t<std::is_same_v<Source, AudioData::Float32>, AudioData::Float32, AudioData::Int32>;
            ReadHelper<Dest, Source, Endian>::read (dest, destOffset, numDest, chunk, channels, frames);
        };

        switch (layout.bytesPerSample)
        {
            case 1: layout.unsignedBytes ? read (Type<AudioData::UInt8>()) : read (Type<AudioData::Int8>()); break;
            case 2: read (Type<AudioData::Int16>()); break;
            case 3: read (Type<AudioData::Int24>()); break;
            case 4: layout.isFloat ? read (Type<AudioData::Float32>()) : read (Type<AudioData::Int32>()); break;
            case 8: // JUCE has no 64-bit sample type; narrowing to float is all the processor needs
                for (int channel = 0; channel < numDest; ++channel)
                    if (auto* out = reinterpret_cast<float*> (dest[channel]))
                        for (int i = 0; i < frames; ++i)
                        {
                            const auto* bytes = chunk + 8 * (i * channels + channel);
                            const auto bits = layout.bigEndian ? juce::ByteOrder::bigEndianInt64 (bytes) : juce::ByteOrder::littleEndianInt64 (bytes);
                            double value;
                            std::memcpy (&value, &bits, sizeof (value));
                            out[destOffset + i] = (float) value;
                        }
                break;
            default: jassertfalse; break; // ruled out when the layout was checked
        }
    }

    Layout layout;
    char chunk[8 * 2 * 1024]; // 1024 frames of the widest format
};
} // namespace

InputFile openInputStream (std::unique_ptr<juce::InputStream> in, const juce::String& name)
{
    char magic[12] {};
    const auto fileSize = in->getTotalLength();
    in->read (magic, sizeof (magic));
    const auto is = [&magic] (const char* tag, int at) { return std::memcmp (magic + at, tag, 4) == 0; };

    Layout layout;
    if ((is ("RIFF", 0) || is ("RF64", 0)) && is ("WAVE", 8))
        layout = readWavLayout (*in, fileSize, is ("RF64", 0), name);
    else if (is ("FORM", 0) && (is ("AIFF", 8) || is ("AIFC", 8)))
        layout = readAiffLayout (*in, fileSize, is ("AIFC", 8), name);
    else
        fail ("not a WAV or AIFF file: " + name);

    checkPlayable (layout, name);
    return { std::make_unique<PcmReader> (in.release(), layout), layout.note };
}

InputFile openInputFile (const juce::File& file)
{
    const auto name = file.getFullPathName();
    struct stat info {};
    if (::stat (name.toRawUTF8(), &info) != 0)
    {
        const auto error = errno;
        fail ((error == ENOENT ? juce::String ("no such file") : "cannot read: " + juce::String (std::strerror (error))) + ": " + name);
    }
    if (S_ISDIR (info.st_mode))
        fail ("the input is a folder, not an audio file: " + name);
    if (! S_ISREG (info.st_mode))
        fail ("the input is not a regular file (a pipe or a device); give a WAV or AIFF file: " + name);

    auto in = std::make_unique<juce::FileInputStream> (file);
    if (in->failedToOpen())
        fail ("cannot read: " + in->getStatus().getErrorMessage() + ": " + name);

    return openInputStream (std::move (in), name);
}
