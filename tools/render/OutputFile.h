#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// The rendered result, written block by block as a 32-bit float WAV file
// whose length is known before the first sample.
//
// A regular file (new, existing, or reached through a symlink) is written to a
// hidden temporary file beside it and renamed over it only when complete, so a
// failed render leaves it untouched and a symlink stays a symlink. Anything else
// (a pipe, a terminal, /dev/stdout) is written in place: renaming over it would
// replace the device node rather than feed it.
class OutputFile
{
public:
    // Opens the target; fails with one line if it is a folder or cannot be written.
    OutputFile (const juce::File& requested, int channels, double sampleRate, juce::int64 frames);
    ~OutputFile();

    void write (const juce::AudioBuffer<float>& block, int frames);
    void finish();

    // The file this process's standard output goes to is the target itself,
    // so nothing else may be printed there.
    bool isStandardOutput() const { return standardOutput; }

    // The file written in the end, with symlinks followed.
    const juce::File& getTarget() const { return target; }

private:
    void failWriting (const juce::String& reason) const;

    juce::File target;
    // Stops the signal handlers from deleting the temporary file. Declared
    // before it, so this runs after the file is deleted, on every way out,
    // a throw from the constructor included.
    struct ForgetUnfinishedOnExit { ~ForgetUnfinishedOnExit(); } forgetOnExit;
    std::unique_ptr<juce::TemporaryFile> temporary; // regular files only
    std::unique_ptr<juce::OutputStream> stream;
    int keepMode = -1;                               // permissions of a file being replaced
    bool standardOutput = false;
    juce::HeapBlock<float> interleaved;
    int interleavedSize = 0;
    int channels;
};
