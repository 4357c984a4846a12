#include "OutputFile.h"
#include "Fail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace
{
// JUCE's FileOutputStream appends to an existing file after seeking to its end,
// which a pipe or terminal refuses, so devices get this plain one.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int fdIn) : fd (fdIn) {}
    ~DescriptorOutputStream() override { ::close (fd); }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t bytes) override
    {
        for (auto* next = static_cast<const char*> (data); bytes > 0;)
        {
            const auto written = ::write (fd, next, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = juce::String (std::strerror (errno));
                return false;
            }
            next += written;
            bytes -= (size_t) written;
            position += written;
        }
        return true;
    }

    juce::String error;

private:
    const int fd;
    juce::int64 position = 0;
};

[[noreturn]] void failWithErrno (const juce::String& path)
{
    const auto reason = juce::String (std::strerror (errno));
    fail ("cannot write " + path + ": " + reason);
}

// A render stopped by Ctrl-C, a hang-up or a kill takes its unfinished
// temporary file with it. unlink() may be called from a signal handler; the
// path is copied where the handler can read it before the handler is set.
char unfinishedPath[PATH_MAX] {};

void removeUnfinishedAndStop (int signal)
{
    if (unfinishedPath[0] != 0)
        ::unlink (unfinishedPath);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

void removeOnInterruption (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.getNumBytesAsUTF8() >= sizeof (unfinishedPath))
        return;
    std::strcpy (unfinishedPath, path.toRawUTF8());
    for (auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, removeUnfinishedAndStop);
}

void forgetUnfinished() { unfinishedPath[0] = 0; }

bool isSameFileAsStandardOutput (const struct stat& info)
{
    struct stat out {};
    return ::fstat (STDOUT_FILENO, &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino;
}

// The header is written first and never revisited, so pipes get a correct one
// too. Over 4 GiB it is RF64, with the sizes in the ds64 chunk.
bool writeHeader (juce::OutputStream& out, int channels, double sampleRate, juce::int64 frames)
{
    const auto bytesPerFrame = channels * 4;
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) bytesPerFrame;
    const auto isRF64 = dataBytes > 0xffffffffu - 36;

    bool ok = out.write (isRF64 ? "RF64" : "RIFF", 4)
           && out.writeInt (isRF64 ? -1 : (int) (juce::uint32) (36 + dataBytes))
           && out.write ("WAVE", 4);
    if (isRF64)
        ok = ok && out.write ("ds64", 4) && out.writeInt (28)
                && out.writeInt64 ((juce::int64) (72 + dataBytes)) // RIFF size
                && out.writeInt64 ((juce::int64) dataBytes)
                && out.writeInt64 (frames)
                && out.writeInt (0); // no table
    return ok
        && out.write ("fmt ", 4) && out.writeInt (16)
        && out.writeShort (3) // WAVE_FORMAT_IEEE_FLOAT
        && out.writeShort ((short) channels)
        && out.writeInt ((int) sampleRate)
        && out.writeInt ((int) (juce::uint32) ((juce::uint64) sampleRate * (juce::uint64) bytesPerFrame))
        && out.writeShort ((short) bytesPerFrame)
        && out.writeShort (32)
        && out.write ("data", 4)
        && out.writeInt (isRF64 ? -1 : (int) (juce::uint32) dataBytes);
}
} // namespace

OutputFile::OutputFile (const juce::File& requested, int channelsIn, double sampleRate, juce::int64 frames)
    : target (requested), channels (channelsIn)
{
    const auto path = requested.getFullPathName();
    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) == 0) // follows symlinks
    {
        if (S_ISDIR (info.st_mode))
            fail ("cannot write " + path + ": it is a folder");

        standardOutput = isSameFileAsStandardOutput (info);

        if (S_ISREG (info.st_mode))
        {
            char real[PATH_MAX];
            if (::realpath (path.toRawUTF8(), real) != nullptr)
                target = juce::File (juce::String::fromUTF8 (real));
            keepMode = (int) (info.st_mode & 07777);
        }
        else
        {
            const auto fd = ::open (path.toRawUTF8(), O_WRONLY);
            if (fd < 0)
                failWithErrno (path);
            stream = std::make_unique<DescriptorOutputStream> (fd);
        }
    }
    else if (errno == ENOENT)
    {
        // A new file, or a dangling symlink whose target is to be created.
        while (target.isSymbolicLink())
            target = target.getLinkedTarget();
    }
    else
    {
        failWithErrno (path);
    }

    if (stream == nullptr)
    {
        temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        // Armed before the file exists: a signal that comes the moment it is
        // created must still find its path.
        removeOnInterruption (temporary->getFile());
        auto file = std::make_unique<juce::FileOutputStream> (temporary->getFile());
        if (file->failedToOpen())
            fail ("cannot write " + target.getFullPathName() + ": " + file->getStatus().getErrorMessage());
        stream = std::move (file);
    }

    if (! writeHeader (*stream, channels, sampleRate, frames))
        failWriting ("");
}

OutputFile::~OutputFile()
{
    stream.reset(); // closed before the temporary file's destructor deletes it
}

OutputFile::ForgetUnfinishedOnExit::~ForgetUnfinishedOnExit() { forgetUnfinished(); }

void OutputFile::write (const juce::AudioBuffer<float>& block, int frames)
{
    using Source = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
    using Dest = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::LittleEndian>;

    if (frames * channels > interleavedSize)
        interleaved.realloc ((size_t) (interleavedSize = frames * channels));
    juce::AudioData::interleaveSamples (juce::AudioData::NonInterleavedSource<Source> { block.getArrayOfReadPointers(), channels },
                                        juce::AudioData::InterleavedDest<Dest> { interleaved.get(), channels },
                                        frames);
    if (! stream->write (interleaved.get(), (size_t) (frames * channels) * sizeof (float)))
        failWriting ("");
}

void OutputFile::finish()
{
    stream->flush();
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (stream.get()); file != nullptr && file->getStatus().failed())
        failWriting (file->getStatus().getErrorMessage());
    stream.reset();

    if (temporary != nullptr)
    {
        const auto from = temporary->getFile().getFullPathName();
        if (keepMode >= 0)
            ::chmod (from.toRawUTF8(), (mode_t) keepMode);
        // rename() replaces the target in one step; JUCE's TemporaryFile
        // deletes the target first, leaving a moment with no file at all.
        if (::rename (from.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            failWriting (juce::String (std::strerror (errno)));
        forgetUnfinished();
    }
}

void OutputFile::failWriting (const juce::String& reason) const
{
    auto why = reason;
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (stream.get()); why.isEmpty() && file != nullptr)
        why = file->getStatus().getErrorMessage();
    if (auto* device = dynamic_cast<DescriptorOutputStream*> (stream.get()); why.isEmpty() && device != nullptr)
        why = device->error;
    fail ("cannot write " + target.getFullPathName() + (why.isNotEmpty() ? ": " + why : juce::String()));
}
