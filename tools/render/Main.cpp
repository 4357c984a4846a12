// velmoria-render: runs the plug-in's processor over an audio file, or over a
// built-in demo signal, and writes the result as a 32-bit float WAV file,
// reading, processing and writing one block at a time.

#include "Fail.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "VelmoriaPluginProcessor.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <functional>
#include <iostream>

namespace
{
// Control enters at main, which picks between printing this text and calling render with the
// Options that parseArguments builds. render opens a Source, works out the output length from it
// before a single sample is processed, and passes that length to OutputFile. Each block is then
// read, padded with zeros, measured, processed in place, measured again and written, so one buffer
// carries the audio from end to end. Errors travel as the exception thrown by fail(), so
// destructors run on the way back to main, where the exception becomes the exit status.
constexpr auto helpText = R"(usage: velmoria-render [INPUT] [--output OUT.wav] [--power on|off] [--limiter on|off] [--block N] [--no-tail]

Runs the plug-in's processor over INPUT, a mono or stereo WAV file (8/16/24/32-bit
integer or 32/64-bit float samples) or AIFF/AIFF-C file (integer samples of 1 to 32
bits, big- or little-endian, or 32/64-bit float) at 2000 to 768000 Hz, or over a
built-in four-second stereo demo signal when no input is given, and writes the
result as a 32-bit float WAV file. It reads, processes and writes one block at a time, so memory use does
not grow with the file's length.

  -o, --output OUT.wav  where to write (default: velmoria-render.wav). A regular file
                        is replaced only once the render is complete; a symlink is
                        written through to its target; a pipe or /dev/stdout is
                        written directly.
  --power on|off        the POWER switch (default on); off passes the audio through
  --limiter on|off      the LIMITER switch (default off)
  --block N             samples per processBlock call, 1 to 65536 (default 512)
  --no-tail             end the output where the input ends
  -h, --help            print this text

With power on, the output runs on after the input ends until the response's tail
has died away: its length is the input's length plus the response's length (about
119 ms, scaled to the file's sample rate) minus one sample. --no-tail keeps the
input's length, as does power off.

A WAV header whose data size is 0 or 0xFFFFFFFF (left by a recorder that stopped
early, or written by a tool streaming into a pipe) is read to the end of the file;
a size of 0 followed by nothing but other chunks means the file holds no audio.
INPUT must be a file, not a pipe. Any error ends with one "velmoria-render: error: ..."
line and exit status 1, and nothing is written.)";

struct Options
{
    juce::File input; // none: render the demo signal
    juce::File output { juce::File::getCurrentWorkingDirectory().getChildFile ("velmoria-render.wav") };
    bool power = true;
    bool limiter = false;
    bool tail = true;
    int blockSize = 512;
};

[[noreturn]] void failArgument (const juce::String& message)
{
    fail (message + " (see --help)");
}

// Matches "--output" and "--output=x" alike, since isLongOption compares the part before the "=".
// The short name must be the whole argument, so "-o=x" does not match and ends up as an unknown
// option.
bool is (const juce::ArgumentList::Argument& arg, const char* longName, const char* shortName = nullptr)
{
    return arg.isLongOption (longName) || (shortName != nullptr && arg.text == shortName);
}

// The comparison is exact: "ON" or "1" is refused. No return is needed after the failure because
// failArgument throws.
bool parseSwitch (const juce::String& name, const juce::String& text)
{
    if (text == "on")  return true;
    if (text == "off") return false;
    failArgument (name + " takes on or off, not '" + text + "'");
}

int parseBlockSize (const juce::String& text)
{
    // from_chars reports overflow rather than wrapping round.
    const auto utf8 = text.toStdString();
    long long value = 0;
    // The whole text has to be consumed: for "512x" `end` stops at the x, and "+5" or " 5" fails
    // at once because from_chars takes neither a plus sign nor leading space.
    const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
    if (error != std::errc() || end != utf8.data() + utf8.size() || value < 1 || value > 65536)
        failArgument ("--block takes a whole number from 1 to 65536, not '" + text + "'");
    return (int) value;
}

// Reads the arguments from left to right, so a repeated option overrides the earlier one, while a
// second input file is refused.
Options parseArguments (const juce::ArgumentList& args)
{
    Options options;
    bool haveInput = false;

    for (int i = 0; i < args.size(); ++i)
    {
        // A copy, so it still names the option after value() has moved `i` on to the next
        // argument.
        const auto arg = args[i];

        // Both "--name value" and "--name=value".
        const auto value = [&]
        {
            const auto name = arg.text.upToFirstOccurrenceOf ("=", false, false);
            // For "--block 64" this advances the loop's own index, so the loop does not meet "64"
            // again as an input file. Each branch below must therefore call value() at most once.
            // An option at the end of the line, or one like "--block=", yields an empty string and
            // fails below.
            const auto text = arg.isLongOption() && arg.text.containsChar ('=') ? arg.getLongOptionValue()
                            : i + 1 < args.size()                            ? args[++i].text
                                                                             : juce::String();
            if (text.isEmpty())
                failArgument (name + " needs a value");
            return text;
        };

        if (is (arg, "--output", "-o"))
        {
            // getChildFile keeps an absolute path as it is and resolves a relative one against the
            // working directory.
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        }
        else if (is (arg, "--power") || is (arg, "--limiter"))
        {
            const auto name = arg.text.upToFirstOccurrenceOf ("=", false, false);
            (name == "--power" ? options.power : options.limiter) = parseSwitch (name, value());
        }
        else if (is (arg, "--block"))
        {
            options.blockSize = parseBlockSize (value());
        }
        else if (arg.text == "--no-tail")
        {
            // Compared as a whole, so "--no-tail=off" is not taken for the flag but falls through
            // to the unknown options.
            options.tail = false;
        }
        else if (arg.isOption())
        {
            // Has to follow the known options, as it catches whatever still starts with a dash. An
            // input file with such a name can be given as "./-name.wav".
            failArgument ("unknown option " + arg.text);
        }
        else if (haveInput)
        {
            failArgument ("only one input file may be given, not also '" + arg.text + "'");
        }
        else
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (arg.text);
            haveInput = true;
        }
    }
    return options;
}

// Four seconds of stereo material with something for the coloration to work
// on: decaying plucked notes, a low thump and a burst of noise.
juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const auto length = (int) (4.0 * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    // The fixed seed gives the same noise on each run, so demo renders can be compared with one
    // another.
    juce::Random random (20261216);

    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 246.94, 196.0 };
    for (int n = 0; n < 8; ++n)
    {
        const auto start = (int) (n * 0.5 * sampleRate);
        // Each note rings on to the end of the buffer and is added to those already there; the
        // last one starts at 3.5 s.
        for (int i = start; i < length; ++i)
        {
            const auto t = (i - start) / sampleRate;
            // Falls to about 14% (e^-2) by the time the next note starts half a second later.
            const auto envelope = std::exp (-4.0 * t);
            const auto phase = juce::MathConstants<double>::twoPi * notes[n] * t;
            const auto value = (float) (0.25 * envelope * (std::sin (phase) + 0.3 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase)));
            // Even notes lean to the left and odd ones to the right, so the two channels differ.
            buffer.addSample (0, i, value * (n % 2 == 0 ? 1.0f : 0.6f));
            buffer.addSample (1, i, value * (n % 2 == 0 ? 0.6f : 1.0f));
        }
    }

    // Both bursts last 0.3 s, one starting at 2 s and the other at 3 s, so the last index stays
    // well inside the four-second buffer.
    for (int i = 0; i < (int) (0.3 * sampleRate); ++i)
    {
        const auto t = i / sampleRate;
        const auto thump = (float) (0.5 * std::exp (-12.0 * t) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t));
        const auto noise = (float) (0.2 * std::exp (-20.0 * t)) * (random.nextFloat() * 2.0f - 1.0f);
        for (int channel = 0; channel < 2; ++channel)
        {
            buffer.addSample (channel, i + (int) (2.0 * sampleRate), thump);
            buffer.addSample (channel, i + (int) (3.0 * sampleRate), noise);
        }
    }
    return buffer;
}

// Where the samples come from: a file, or the demo signal in memory.
struct Source
{
    juce::String description;
    int channels = 0;
    double sampleRate = 0;
    juce::int64 frames = 0;
    // Fills `count` frames per channel from frame `start` and returns false if they cannot be
    // read. The range must lie within `frames`; the callable keeps its buffer or reader alive.
    std::function<bool (float* const*, juce::int64 start, int count)> read;
};

// The length of the compiled-in response as the convolution will use it at
// this rate. juce::dsp::Convolution trims the response where it stays below
// -80 dB at either end and resamples it to roundToInt (length * rate ratio)
// samples (juce_Convolution.cpp); repeating that arithmetic here gives the
// exact length of the full result, which reading the processor's output until
// it falls silent could only approximate.
int responseLength (double sampleRate)
{
    juce::WavAudioFormat wav;
    // The stream refers to the embedded bytes without copying them. The reader owns the stream,
    // and the final `true` deletes it if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        new juce::MemoryInputStream (BinaryData::impulse_response_wav, (size_t) BinaryData::impulse_response_wavSize, false), true));
    jassert (reader != nullptr);

    juce::AudioBuffer<float> response ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&response, 0, response.getNumSamples(), 0, true, true);

    const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
    // Starting values that cross over: the first sample at or above the threshold sets both, and a
    // silent response leaves `last` below `first`.
    int first = response.getNumSamples(), last = -1;
    // One range is shared by the channels: from the earliest loud sample in either to the latest
    // in either, so the channels stay aligned.
    for (int channel = 0; channel < response.getNumChannels(); ++channel)
        for (int i = 0; i < response.getNumSamples(); ++i)
            if (std::abs (response.getSample (channel, i)) >= threshold)
            {
                first = juce::jmin (first, i);
                last = juce::jmax (last, i);
            }

    // A silent response counts as one sample, which makes the tail 0.
    const auto trimmed = last < first ? 1 : last - first + 1;
    // For example, 5000 trimmed samples at 48000 Hz become 10000 at 96000 Hz.
    return juce::roundToInt (juce::jmax (1.0, trimmed * sampleRate / reader->sampleRate));
}

// Peak and RMS over all channels. Non-finite samples are counted apart, so a
// NaN can never pass for silence.
struct Levels
{
    float peak = 0.0f;
    // Summed in double, since a float total would stop registering small squares over a long file.
    double sumOfSquares = 0.0;
    juce::int64 samples = 0, nonFinite = 0;

    void add (const juce::AudioBuffer<float>& buffer, int frames)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto* x = buffer.getReadPointer (channel), * end = x + frames; x != end; ++x)
            {
                // Skipped before the sums, because a single NaN would turn the total into NaN for
                // good.
                if (! std::isfinite (*x))
                {
                    ++nonFinite;
                    continue;
                }
                peak = juce::jmax (peak, std::abs (*x));
                sumOfSquares += (double) *x * *x;
            }
        samples += (juce::int64) frames * buffer.getNumChannels();
    }

    juce::String describe() const
    {
        // One non-finite sample is enough to withhold both figures, as they would describe only
        // the remaining samples.
        if (nonFinite > 0)
            return "peak and RMS not finite (" + juce::String (nonFinite) + " NaN or infinite samples)";
        const auto rms = samples > 0 ? std::sqrt (sumOfSquares / (double) samples) : 0.0;
        // The -200 dB floor makes silence print as -200.00 rather than minus infinity.
        return "peak " + juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 2) + " dBFS, RMS "
             + juce::String (juce::Decibels::gainToDecibels ((float) rms, -200.0f), 2) + " dBFS";
    }
};

// A percentage on stderr for renders long enough to wait for, and only when
// someone is watching: a log file or a pipe gets none of it.
class Progress
{
public:
    // The threshold looks at the input alone, while the percentage runs over `totalIn`, which
    // includes the tail. The four-second demo stays below it.
    Progress (juce::int64 inputFrames, double sampleRate, juce::int64 totalIn)
        : enabled (::isatty (STDERR_FILENO) && inputFrames > 5.0 * sampleRate), total (totalIn) {}

    ~Progress() { end(); } // a failed render ends the line before its error

    void update (juce::int64 done)
    {
        const auto now = juce::Time::getMillisecondCounter();
        // At most one update per 200 ms, except that the last block gets through so the line ends
        // on 100%. The unsigned subtraction stays right when the millisecond counter wraps.
        if (! enabled || (now - lastShown < 200 && done < total))
            return;
        lastShown = now;
        std::cerr << "\rvelmoria-render: rendering " << (int) (100 * done / total) << "%" << std::flush;
        shown = true;
    }

    // Can be called repeatedly: after a successful render the destructor finds `shown` already
    // cleared and prints nothing.
    void end()
    {
        if (shown)
            std::cerr << std::endl;
        shown = false;
    }

private:
    const bool enabled;
    const juce::int64 total;
    juce::uint32 lastShown = 0;
    bool shown = false;
};

Source openSource (const Options& options, juce::String& note)
{
    if (options.input == juce::File())
    {
        // Shared ownership lets the lambda below keep the buffer alive after this function
        // returns.
        auto demo = std::make_shared<juce::AudioBuffer<float>> (makeDemoSignal (44100.0));
        return { "built-in demo signal", 2, 44100.0, demo->getNumSamples(),
                 [demo] (float* const* dest, juce::int64 start, int count)
                 {
                     for (int channel = 0; channel < 2; ++channel)
                         juce::FloatVectorOperations::copy (dest[channel], demo->getReadPointer (channel, (int) start), count);
                     return true;
                 } };
    }

    auto input = openInputFile (options.input);
    note = input.note;
    // std::function needs a copyable callable, which a lambda holding a unique_ptr is not.
    std::shared_ptr<juce::AudioFormatReader> reader (std::move (input.reader));
    // The bit count is that of the container, so a 12-bit AIFF is described as 16-bit.
    return { options.input.getFullPathName() + " (" + reader->getFormatName() + ", "
                 + juce::String (reader->bitsPerSample) + "-bit " + (reader->usesFloatingPointData ? "float" : "integer") + ")",
             (int) reader->numChannels, reader->sampleRate, reader->lengthInSamples,
             [reader] (float* const* dest, juce::int64 start, int count)
             {
                 // This overload of read converts integer samples to float.
                 return reader->read (dest, (int) reader->numChannels, start, count);
             } };
}

void render (const Options& options)
{
    juce::String note;
    auto source = openSource (options, note);
    // Convolving N samples with a response of L gives N + L - 1, hence the minus one: 44100
    // samples and a response of 5000 make 49099.
    const auto tail = options.power && options.tail && source.frames > 0 ? responseLength (source.sampleRate) - 1 : 0;
    const auto total = source.frames + tail;

    OutputFile output (options.output, source.channels, source.sampleRate, total);
    // When the audio itself goes to standard output, the report moves to stderr so that its text
    // does not end up among the WAV bytes.
    auto& report = output.isStandardOutput() ? std::cerr : std::cout;

    report << "input: " << source.description << ", " << source.channels << " channels, " << source.sampleRate
           << " Hz, " << source.frames << " samples\n"
           << "power " << (options.power ? "on" : "off") << ", limiter " << (options.limiter ? "on" : "off")
           << ", block " << options.blockSize << ", tail " << tail << " samples\n";

    VelmoriaPluginProcessor processor;
    const auto set = source.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    // Channel layout, rate, block size and switches are all set before prepareToPlay, so the
    // processor can read them while it prepares.
    processor.setRateAndBufferSizeDetails (source.sampleRate, options.blockSize);
    processor.powerOn = options.power;
    processor.limiterOn = options.limiter;
    processor.prepareToPlay (source.sampleRate, options.blockSize);

    juce::AudioBuffer<float> block (source.channels, options.blockSize);
    juce::MidiBuffer midi;
    Levels inputLevels, outputLevels;
    // Declared after `output`, so it is destroyed first when an error unwinds the stack.
    Progress progress (source.frames, source.sampleRate, total);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 done = 0; done < total;)
    {
        const auto frames = (int) juce::jmin ((juce::int64) options.blockSize, total - done);
        // With 1000 input frames, a tail of 200 and blocks of 512, the three passes take 512, 488
        // and 0 frames from the input, out of blocks of 512, 512 and 176. The clamp covers the
        // last pass, where the difference is -24.
        const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, source.frames - done);
        // Borrows the memory of `block` at the length of this pass, so the last, shorter block
        // reaches the processor at its true size.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), source.channels, frames);

        if (fromInput > 0 && ! source.read (view.getArrayOfWritePointers(), done, fromInput))
            fail ("cannot read " + options.input.getFullPathName() + ": it ended early (did it change during the render?)");
        // The buffer still holds the previous block's output; without clearing, that would be fed
        // back in as input during the tail.
        for (int channel = 0; channel < source.channels; ++channel)
            view.clear (channel, fromInput, frames - fromInput);

        // Must come before processBlock, which overwrites the view. Only real input is counted, so
        // the padding does not lower the RMS.
        inputLevels.add (view, fromInput);
        processor.processBlock (view, midi);
        outputLevels.add (view, frames);
        output.write (view, frames);

        done += frames;
        progress.update (done);
    }
    // Comes before the summary, so "wrote" is not reported until this call has returned.
    output.finish();
    progress.end();

    // Only now: a render that fails says so in one line and nothing else.
    if (note.isNotEmpty())
        std::cerr << "velmoria-render: note: " << note << ": " << source.frames << " samples" << std::endl;
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // Counts the tail as well, so it can exceed the input's duration.
    const auto audioSeconds = (double) total / source.sampleRate;

    for (auto [label, levels] : { std::pair { "input", &inputLevels }, std::pair { "output", &outputLevels } })
    {
        report << label << ": " << levels->describe() << "\n";
        if (levels->nonFinite > 0)
            std::cerr << "velmoria-render: warning: the " << label << " holds " << levels->nonFinite
                      << " non-finite samples (NaN or infinity)" << std::endl;
    }
    // The lower bound on the time keeps the speed from dividing by zero.
    report << "rendered " << juce::String (audioSeconds, 2) << " s of audio in " << juce::String (seconds, 2) << " s ("
           << juce::String (audioSeconds / juce::jmax (seconds, 1.0e-6), 1) << " s of audio per second)\n"
           << "wrote " << output.getTarget().getFullPathName() << ", " << total << " samples" << std::endl;
}
} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message manager and has to outlive the processor that render creates.
    juce::ScopedJuceInitialiser_GUI juce;

    // A reader that goes away closes the pipe: report that as a write error
    // rather than dying of SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);

    // Arguments are taken verbatim (ArgumentList's own constructors trim and
    // unquote them, which would change file names).
    juce::ArgumentList args (argv[0], juce::StringArray());
    for (int i = 1; i < argc; ++i)
        args.arguments.add ({ juce::String::fromUTF8 (argv[i]) });

    juce::ConsoleApplication app;
    // The option is looked for anywhere in the list, so "in.wav -h" prints the help and
    // parseArguments does not run.
    app.addCommand ({ "--help|-h", "--help", "prints the options", {},
                      [] (const juce::ArgumentList&) { std::cout << helpText << std::endl; } });
    app.addDefaultCommand ({ {}, "[INPUT] [options]", "renders INPUT", {},
                             [] (const juce::ArgumentList& arguments)
                             {
                                 // Only running out of memory is translated here. The exception
                                 // from fail() passes through to findAndRunCommand, which prints
                                 // its message and returns its exit status.
                                 try
                                 {
                                     render (parseArguments (arguments));
                                 }
                                 catch (const std::bad_alloc&)
                                 {
                                     fail ("out of memory");
                                 }
                             } });
    return app.findAndRunCommand (args);
}
