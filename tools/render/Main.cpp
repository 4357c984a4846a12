// velmoria-render: runs the plug-in's processor over a WAV file, or over a
// built-in demo signal, and writes the result as a 32-bit float WAV file.

#include "VelmoriaPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <optional>

namespace
{
struct Options
{
    juce::File input;           // none: render the demo signal
    juce::File output { juce::File::getCurrentWorkingDirectory().getChildFile ("velmoria-render.wav") };
    bool power = true;
    bool limiter = false;
    int blockSize = 512;
};

constexpr auto usage =
    "usage: velmoria-render [INPUT.wav] [--output OUT.wav] [--power on|off] [--limiter on|off] [--block N]\n"
    "Runs the plug-in's processor over INPUT.wav (mono or stereo), or over a built-in demo\n"
    "signal when no input is given, and writes the result as a 32-bit float WAV file.";

int fail (const juce::String& message)
{
    std::cerr << "velmoria-render: error: " << message << std::endl;
    return 1;
}

std::optional<bool> parseSwitch (const juce::String& text)
{
    if (text == "on")  return true;
    if (text == "off") return false;
    return std::nullopt;
}

// Returns an error message, or an empty string when the arguments were fine.
juce::String parseArguments (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needsValue = arg == "--output" || arg == "-o" || arg == "--power" || arg == "--limiter" || arg == "--block";

        if (needsValue && i + 1 >= args.size())
            return arg + " needs a value";

        if (arg == "--output" || arg == "-o")
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        }
        else if (arg == "--power" || arg == "--limiter")
        {
            const auto value = parseSwitch (args[++i]);
            if (! value)
                return arg + " takes on or off, not '" + args[i] + "'";
            (arg == "--power" ? options.power : options.limiter) = *value;
        }
        else if (arg == "--block")
        {
            const auto text = args[++i];
            options.blockSize = text.getIntValue();
            if (! text.containsOnly ("0123456789") || options.blockSize < 1 || options.blockSize > 65536)
                return "--block takes a whole number from 1 to 65536, not '" + text + "'";
        }
        else if (arg.startsWith ("-"))
        {
            return "unknown option " + arg;
        }
        else if (options.input != juce::File())
        {
            return "only one input file may be given";
        }
        else
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        }
    }
    return {};
}

// Four seconds of stereo material with something for the coloration to work
// on: decaying plucked notes, a low thump and a burst of noise.
juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const auto length = (int) (4.0 * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    juce::Random random (20261216);

    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 246.94, 196.0 };
    for (int n = 0; n < 8; ++n)
    {
        const auto start = (int) (n * 0.5 * sampleRate);
        for (int i = start; i < length; ++i)
        {
            const auto t = (i - start) / sampleRate;
            const auto envelope = std::exp (-4.0 * t);
            const auto phase = juce::MathConstants<double>::twoPi * notes[n] * t;
            const auto value = (float) (0.25 * envelope * (std::sin (phase) + 0.3 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase)));
            buffer.addSample (0, i, value * (n % 2 == 0 ? 1.0f : 0.6f));
            buffer.addSample (1, i, value * (n % 2 == 0 ? 0.6f : 1.0f));
        }
    }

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

void printLevels (const char* label, const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
        const auto rms = buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
        sumOfSquares += (double) rms * rms;
    }
    const auto rms = std::sqrt (sumOfSquares / juce::jmax (1, buffer.getNumChannels()));
    std::cout << label << ": peak " << juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 2)
              << " dBFS, RMS " << juce::String (juce::Decibels::gainToDecibels ((float) rms, -200.0f), 2) << " dBFS\n";
}

void render (juce::AudioBuffer<float>& buffer, double sampleRate, const Options& options)
{
    const auto channels = buffer.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    VelmoriaPluginProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor.powerOn = options.power;
    processor.limiterOn = options.limiter;
    processor.prepareToPlay (sampleRate, options.blockSize);

    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += options.blockSize)
    {
        const auto length = juce::jmin (options.blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, start, length);
        processor.processBlock (block, midi);
    }
}

// Writes through a temporary file that only replaces the target once it is
// complete, so a failed run never leaves a truncated file behind.
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (file.isDirectory())
        return "cannot write " + file.getFullPathName() + ": it is a folder";

    juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return "cannot write " + file.getFullPathName();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return "cannot write a WAV file with " + juce::String (buffer.getNumChannels()) + " channels at " + juce::String (sampleRate) + " Hz";
        stream.release();

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) || ! writer->flush())
            return "cannot write " + file.getFullPathName();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName();
    return {};
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage << std::endl;
        return 0;
    }

    Options options;
    if (const auto error = parseArguments (args, options); error.isNotEmpty())
        return fail (error + "\n" + usage);

    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;

    if (options.input == juce::File())
    {
        buffer = makeDemoSignal (sampleRate);
        std::cout << "input: built-in demo signal, 2 channels, " << sampleRate << " Hz, " << buffer.getNumSamples() << " samples\n";
    }
    else
    {
        if (! options.input.existsAsFile())
            return fail ("no such file: " + options.input.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (options.input.createInputStream().release(), true));
        if (reader == nullptr)
            return fail ("not a WAV file: " + options.input.getFullPathName());
        if (reader->numChannels != 1 && reader->numChannels != 2)
            return fail ("unsupported channel count " + juce::String (reader->numChannels) + " (mono or stereo only): " + options.input.getFullPathName());
        if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
            return fail ("file too long: " + options.input.getFullPathName());

        sampleRate = reader->sampleRate;
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
            return fail ("cannot read " + options.input.getFullPathName());

        std::cout << "input: " << options.input.getFullPathName() << ", " << (int) reader->numChannels << " channels, "
                  << sampleRate << " Hz, " << buffer.getNumSamples() << " samples\n";
    }

    std::cout << "power " << (options.power ? "on" : "off") << ", limiter " << (options.limiter ? "on" : "off")
              << ", block " << options.blockSize << "\n";
    printLevels ("input", buffer);
    render (buffer, sampleRate, options);
    printLevels ("output", buffer);

    if (const auto error = writeWav (options.output, buffer, sampleRate); error.isNotEmpty())
        return fail (error);

    std::cout << "wrote " << options.output.getFullPathName() << std::endl;
    return 0;
}
