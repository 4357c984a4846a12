#include "VelmoriaPluginProcessor.h"
#include "VelmoriaPluginEditor.h"
#include "NonFiniteGuard.h"

#include <BinaryData.h>

VelmoriaPluginProcessor::VelmoriaPluginProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Only queues the load; the convolution decodes, trims and normalises the
    // response on the loader thread (or in prepareToPlay, whichever comes first).
    const juce::SpinLock::ScopedLockType lock (loader->postLock);
    convolution.loadImpulseResponse (BinaryData::impulse_response_wav,
                                     (size_t) BinaryData::impulse_response_wavSize,
                                     juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::yes,
                                     0,
                                     juce::dsp::Convolution::Normalise::yes);

    limiter.setThreshold (-0.1f);
    limiter.setRelease (10.0f);
}

VelmoriaPluginProcessor::~VelmoriaPluginProcessor() = default;

const juce::String VelmoriaPluginProcessor::getName() const { return "VelmoriaPlugin"; }

void VelmoriaPluginProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto pieceSize = juce::jlimit (1, maximumPieceSize, samplesPerBlock);
    const juce::dsp::ProcessSpec spec { sampleRate,
                                        (juce::uint32) pieceSize,
                                        (juce::uint32) getTotalNumOutputChannels() };
    limiter.prepare (spec);
    preparedBlockSize = pieceSize;
    preparedChannels = (int) spec.numChannels;
    resetPending = false;

    // prepare() runs whatever loads are queued, this instance's and any
    // other's, on this thread. It only takes from the queue, which has a lock
    // of its own for that, so postLock is not held: constructors and other
    // instances may post meanwhile.
    convolution.prepare (spec);

    // One silent piece lets the FFT make its scratch buffers now, off the
    // audio thread, which then finds them cached (engine/FftwScratch.cpp). Should
    // the queue have been full when the constructor posted the load, this
    // piece posts it, and a second prepare() runs it: the audio thread never
    // has a load to post or a new engine to fade in.
    juce::AudioBuffer<float> silence ((int) spec.numChannels, pieceSize);
    silence.clear();
    juce::dsp::AudioBlock<float> block (silence);
    {
        const juce::SpinLock::ScopedLockType lock (loader->postLock);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    if (convolution.getCurrentIRSize() <= 1)
        convolution.prepare (spec);

    const juce::SpinLock::ScopedLockType lock (loader->postLock);
    convolution.reset();
    velmoria::Convolver::collectRetired();
}

void VelmoriaPluginProcessor::releaseResources() {}

void VelmoriaPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (! powerOn.load() || preparedBlockSize <= 0)
        return;

    const auto channels = (size_t) juce::jmin (buffer.getNumChannels(), preparedChannels);
    const auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, channels);

    for (size_t start = 0; start < block.getNumSamples(); start += (size_t) preparedBlockSize)
        processChain (block.getSubBlock (start, juce::jmin ((size_t) preparedBlockSize, block.getNumSamples() - start)));
}

void VelmoriaPluginProcessor::processChain (juce::dsp::AudioBlock<float> block)
{
    // Resetting posts to the shared loader queue; the audio thread never waits
    // for it, and stays silent until it gets its turn.
    if (resetPending)
    {
        const juce::SpinLock::ScopedTryLockType lock (loader->postLock);
        if (! lock.isLocked())
        {
            block.clear();
            return;
        }
        convolution.reset();
        resetPending = false;
    }

    // A NaN or infinity would stay in the convolution's memory for good:
    // such samples go in as silence.
    if (! NonFiniteGuard::allFinite (block))
        NonFiniteGuard::silenceNonFinite (block);

    const juce::dsp::ProcessContextReplacing<float> context (block);
    convolution.process (context);

    // Finite but enormous input can still overflow inside the convolution.
    // Checked before the limiter, whose clip would turn NaN into full scale.
    if (! NonFiniteGuard::allFinite (block))
    {
        resetPending = true;
        limiter.reset();
        block.clear();
        return;
    }

    if (limiterOn.load())
        limiter.process (context);
}

double VelmoriaPluginProcessor::getTailLengthSeconds() const { return 0.0; }
bool VelmoriaPluginProcessor::acceptsMidi() const { return false; }
bool VelmoriaPluginProcessor::producesMidi() const { return false; }
bool VelmoriaPluginProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelmoriaPluginProcessor::createEditor() { return new VelmoriaPluginEditor (*this); }
bool VelmoriaPluginProcessor::hasEditor() const { return true; }

int VelmoriaPluginProcessor::getNumPrograms() { return 1; }
int VelmoriaPluginProcessor::getCurrentProgram() { return 0; }
void VelmoriaPluginProcessor::setCurrentProgram (int) {}
const juce::String VelmoriaPluginProcessor::getProgramName (int) { return {}; }
void VelmoriaPluginProcessor::changeProgramName (int, const juce::String&) {}

void VelmoriaPluginProcessor::getStateInformation (juce::MemoryBlock&) {}
void VelmoriaPluginProcessor::setStateInformation (const void*, int) {}

bool VelmoriaPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoriaPluginProcessor();
}
