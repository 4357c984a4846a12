#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <engine/Convolver.h>

#include <atomic>

// Colours the signal by convolving it with the compiled-in impulse response,
// optionally followed by a brick-wall limiter. Two switches, flipped only from
// the editor on the message thread and read by the audio thread once a block.
class VelmoriaPluginProcessor : public juce::AudioProcessor
{
public:
    VelmoriaPluginProcessor();
    ~VelmoriaPluginProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The switches are deliberately not saved with the project: a new
    // instance always starts with power on and the limiter off.
    std::atomic<bool> powerOn { true };
    std::atomic<bool> limiterOn { false };

private:
    void processChain (juce::dsp::AudioBlock<float> block);

    // The convolution's engines free nothing where they are destroyed, which
    // may be the audio thread; what they held is freed here when the instance
    // goes, after the shared loader (which may hold the last of them), and
    // in prepareToPlay.
    struct FreesRetiredEngines
    {
        ~FreesRetiredEngines() { velmoria::Convolver::collectRetired(); }
    } retiredEngines;

    // Every instance in the process shares one loader thread. Its queue takes
    // one writer at a time, so whatever may post to it (loading, reset, a
    // block that installs a new engine) holds postLock.
    struct SharedLoader
    {
        juce::dsp::ConvolutionMessageQueue queue;
        juce::SpinLock postLock;
    };
    // Declared before the convolution, which must not outlive the queue.
    juce::SharedResourcePointer<SharedLoader> loader;
    juce::dsp::Convolution convolution { loader->queue };
    juce::dsp::Limiter<float> limiter;

    // The stages are prepared for at most this many samples a call: larger
    // engines cost memory and, on JUCE's own FFT, allocate on every block.
    static constexpr int maximumPieceSize = 4096;

    // What the stages were prepared for: host blocks are cut into pieces of
    // at most preparedBlockSize, and channels beyond preparedChannels are
    // never handed to them. 0 until the first prepareToPlay.
    int preparedBlockSize = 0;
    int preparedChannels = 0;

    // Set when the audio thread could not reset the convolution at once (the
    // loader queue was busy): the output stays silent until it has.
    bool resetPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoriaPluginProcessor)
};
