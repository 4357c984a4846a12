#include "ProcessorRig.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

// Gives the largest absolute sample, or 0 for an empty vector. A NaN is skipped, because std::max
// keeps its first argument when the comparison is false, so a bound on the peak does not rule out
// NaN.
float peak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (auto v : x) p = std::max (p, std::abs (v));
    return p;
}
} // namespace

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    struct Case { const char* name; Set in; Set out; bool accepted; };
    // The channel count alone does not decide: two discrete channels are as many as stereo, yet
    // they are refused, even when only the output differs in kind.
    const Case cases[] = {
        { "mono to mono",           Set::mono(),            Set::mono(),            true },
        { "stereo to stereo",       Set::stereo(),          Set::stereo(),          true },
        { "mono to stereo",         Set::mono(),            Set::stereo(),          false },
        { "stereo to mono",         Set::stereo(),          Set::mono(),            false },
        { "disabled input",         Set::disabled(),        Set::stereo(),          false },
        { "disabled input, mono",   Set::disabled(),        Set::mono(),            false },
        { "disabled output",        Set::stereo(),          Set::disabled(),        false },
        { "5.1 to 5.1",             Set::create5point1(),   Set::create5point1(),   false },
        { "LCR to LCR",             Set::createLCR(),       Set::createLCR(),       false },
        { "quadraphonic",           Set::quadraphonic(),    Set::quadraphonic(),    false },
        { "two discrete channels",  Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "stereo to discrete pair", Set::stereo(),         Set::discreteChannels (2), false },
    };

    // One processor can answer for the whole table, since the check only asks about a layout and
    // does not apply it.
    VelmoriaPluginProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    // Unlike the disabled input above, which is a bus with no channels, here the list of input
    // buses is empty. JUCE refuses that on the number of buses, before it asks the processor's own
    // rule.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus)) << "no input bus at all";
}

TEST (Processor, StartsWithPowerOnLimiterOffAndDefaultBuses)
{
    VelmoriaPluginProcessor processor;
    EXPECT_TRUE (processor.powerOn.load());
    EXPECT_FALSE (processor.limiterOn.load());
    // These two must be assertions that stop the test: getBus returns a null pointer for a missing
    // bus, and the lines below dereference it.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getName(), "VelmoriaPlugin");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // The switches are plain members of the processor, so a host sees no parameters for them.
    EXPECT_TRUE (processor.getParameters().isEmpty());
}

TEST (Processor, PowerOffIsBitExactPassThroughWhateverTheLimiterSays)
{
    for (const bool limiter : { false, true })
    {
        Rig rig;
        rig.processor.powerOn = false;
        rig.processor.limiterOn = limiter;
        const auto x = noise (4096, 100.0f, 7);   // far over full scale: a limiter would show
        const auto out = rig.run (x);
        for (const auto& channel : out)
            EXPECT_EQ (channel, x) << "limiter " << limiter;
    }
}

TEST (Processor, PowerOnConvolvesWithTheTrimmedNormalisedResponseWithoutDelay)
{
    const auto h = expectedResponse();
    ASSERT_GT (h.size(), 1000u);

    // Small blocks are convolved in partitions of several sizes, the long
    // ones' work spread over many blocks: the noise runs on past the
    // response several times over, so every block of that cycle is checked.
    struct Case { const char* name; int channels; int preparedBlock; std::vector<int> calls; std::vector<float> input; };
    std::vector<float> click (4096, 0.0f);
    click[0] = 1.0f;
    const Case cases[] = {
        { "stereo click, one block",        2, 4096, { 4096 },                       click },
        { "mono noise, 256 blocks",         1, 256,  { 256 },                        noise (8192, 0.5f, 1) },
        { "stereo noise, odd blocks",       2, 100,  { 100 },                        noise (8192, 0.5f, 2) },
        { "mono noise, single samples",     1, 1,    { 1 },                          noise (8192, 0.5f, 6) },
        { "stereo noise, 32 blocks",        2, 32,   { 32 },                         noise (16384, 0.5f, 7) },
        { "mono noise, 64 blocks",          1, 64,   { 64 },                         noise (16384, 0.5f, 8) },
        { "stereo noise, 128 blocks",       2, 128,  { 128 },                        noise (16384, 0.5f, 9) },
        { "stereo noise, 64 in short calls", 2, 64,  { 64, 1, 63, 17, 40, 24, 64 },  noise (16384, 0.5f, 10) },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.channels, c.preparedBlock);
        const auto expected = convolve (c.input, h);
        const auto out = rig.run (c.input, c.calls);
        for (const auto& channel : out)
            EXPECT_LT (maxDifference (channel, expected), 1.0e-4f) << c.name;
    }

    // The onset leaves in the same block as the click: latency 0.
    for (const auto block : { 1, 32, 64, 128, 512 })
    {
        Rig rig (2, block);
        std::vector<float> shortClick ((size_t) std::max (block, 64), 0.0f);
        shortClick[0] = 1.0f;
        const auto out = rig.run (shortClick, block);
        const std::vector<float> onset (h.begin(), h.begin() + (long) shortClick.size());
        EXPECT_LT (maxDifference (out[0], onset), 1.0e-5f) << "block " << block;
        EXPECT_GT (peak (out[0]), 0.01f) << "block " << block;
    }
}

TEST (Processor, LimiterHoldsFullScaleOnlyWhenSwitchedOn)
{
    const auto x = noise (44100, 100.0f, 3);   // 40 dB over full scale
    for (const bool limiter : { false, true })
    {
        // Power stays on by default, so the limiter receives the convolved noise. The switch is
        // set after prepareToPlay and has to work without preparing again.
        Rig rig;
        rig.processor.limiterOn = limiter;
        const auto out = rig.run (x);
        for (const auto& channel : out)
        {
            if (limiter)
                EXPECT_LE (peak (channel), 1.0f);
            else
                EXPECT_GT (peak (channel), 1.5f);
        }
    }
}

TEST (Processor, HeldConvolutionTailReturnsWhenPowerComesBack)
{
    const auto h = expectedResponse();
    Rig rig (1, 64);
    std::vector<float> click (64, 0.0f);
    click[0] = 1.0f;
    rig.run (click, 64);                 // first 64 samples of the response come out

    // The silent block must not reach the convolution while power is off. If it did, the response
    // would move on by 64 samples and the next block would start at h[128] instead of h[64].
    rig.processor.powerOn = false;
    const std::vector<float> silence (64, 0.0f);
    EXPECT_EQ (rig.run (silence, 64)[0], silence);

    rig.processor.powerOn = true;
    const auto out = rig.run (silence, 64)[0];
    // The convolution carries on where it stopped: the response continues from sample 64.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR (out[i], h[64 + i], 1.0e-5f) << i;
    // Matching a response that had already died away would prove little, so the continued tail
    // must carry signal. The loop above compares it with h[64] to h[127].
    EXPECT_GT (peak (out), 1.0e-3f);
}

TEST (Processor, BlocksLargerThanPreparedAreProcessedInPieces)
{
    const auto h = expectedResponse();
    Rig rig (2, 64);                     // the host announced 64 ...
    const auto x = noise (3000, 0.5f, 4);
    // Three calls of 1000 samples: cut at the prepared size, each makes 15 pieces of 64 and a rest
    // of 40, so history must also carry across a short piece.
    const auto out = rig.run (x, 1000); // ... then hands over 1000 at a time
    const auto expected = convolve (x, h);
    for (const auto& channel : out)
        EXPECT_LT (maxDifference (channel, expected), 1.0e-4f);
}

TEST (Processor, ClearsOutputChannelsThatHaveNoInput)
{
    // No accepted layout has more outputs than inputs; a processor that allows
    // mono in, stereo out shows that the extra channel is cleared anyway.
    struct MonoToStereo : VelmoriaPluginProcessor
    {
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    };

    for (const bool power : { false, true })
    {
        // Rig cannot be used here because it gives input and output the same channel set.
        // setBusesLayout succeeds only through the override above.
        MonoToStereo processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::mono());
        layout.outputBuses.add (Set::stereo());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (sampleRate, blockSize);
        processor.powerOn = power;

        // Both channels start at 0.5, so anything left uncleared in the second shows up as a
        // magnitude above zero.
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (1, 0, blockSize), 0.0f) << "power " << power;
        // Clearing the whole buffer would satisfy the check above, so the channel that has an
        // input must still carry signal.
        EXPECT_GT (buffer.getMagnitude (0, 0, blockSize), 0.0f) << "power " << power;
    }
}

TEST (Processor, ProgramsAndStateAreInertAndLeaveTheSwitchesAlone)
{
    VelmoriaPluginProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    for (const int index : { 0, 1, -1, 42 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0) << index;
        EXPECT_EQ (processor.getProgramName (index), juce::String()) << index;
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getProgramName (index), juce::String()) << index;
    }

    // Off is not the starting value, so a restore that reset the switches to their defaults would
    // be noticed.
    processor.powerOn = false;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);

    const char junk[] = "any saved bytes at all";
    processor.setStateInformation (junk, (int) sizeof (junk));
    processor.setStateInformation (nullptr, 0);
    EXPECT_FALSE (processor.powerOn.load()) << "restoring a project leaves the switches as they are";

    VelmoriaPluginProcessor restored;
    // The saved block is empty although power was off when it was written, so nothing of that
    // switch can reach the new instance.
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (restored.powerOn.load()) << "a new instance starts with power on";
    EXPECT_FALSE (restored.limiterOn.load());
}

TEST (Processor, TwoInstancesKeepTheirOwnSwitchesAndSignal)
{
    // The two get opposite settings, so a switch or stage shared between instances would change
    // the other's result.
    Rig a, b;
    a.processor.powerOn = false;
    b.processor.limiterOn = true;
    EXPECT_TRUE (b.processor.powerOn.load());
    EXPECT_FALSE (a.processor.limiterOn.load());

    const auto x = noise (2048, 100.0f, 5);
    EXPECT_EQ (a.run (x)[0], x);
    EXPECT_LE (peak (b.run (x)[0]), 1.0f);
}

TEST (Processor, InstancesPlayingTogetherSoundBitForBitAsTheyWouldAlone)
{
    // Instances with the same response may share what they hold of it; each
    // must still sound exactly as it would on its own, whatever the others
    // play meanwhile, and so must one made while they play.
    for (const auto block : { 32, 64, 128, 512 })
    {
        const auto x = noise (8192, 0.5f, 11);
        const auto alone = Rig (2, block).run (x, block);

        Rig first (2, block);
        std::vector<std::unique_ptr<Rig>> others;
        std::vector<std::vector<float>> together (2);
        std::vector<float> otherSignal = noise (block, 0.7f, 12);
        for (size_t start = 0; start < x.size(); start += (size_t) block)
        {
            const std::vector<float> piece (x.begin() + (long) start, x.begin() + (long) start + block);
            const auto out = first.run (piece, block);
            for (size_t c = 0; c < out.size(); ++c)
                together[c].insert (together[c].end(), out[c].begin(), out[c].end());

            if (start % (size_t) (8 * block) == 0)
                others.push_back (std::make_unique<Rig> (2, block));
            for (auto& other : others)
                other->run (otherSignal, block);
        }

        EXPECT_EQ (together, alone) << "block " << block;
        EXPECT_EQ (Rig (2, block).run (x, block), alone) << "an instance made while others play, block " << block;
    }
}

TEST (Processor, NonFiniteOrOverflowingInputNeverBreaksTheOutput)
{
    // One bad sample in a second of noise. NaN and infinities go in as
    // silence; an overflow inside the convolution resets both stages. Either
    // way every output sample is finite, and once the response has passed
    // over the bad sample the output is the clean signal's convolution again:
    // no lasting NaN, no full-scale DC from the limiter.
    const auto h = expectedResponse();
    // With blocks of 256 the bad sample is number 232 of the fourth block, with blocks of 100 it
    // is the very first of the eleventh.
    constexpr int badIndex = 1000;
    const auto clean = noise (44100, 0.5f, 21);
    auto cleanWithGap = clean;
    cleanWithGap[badIndex] = 0.0f;
    const auto expected = convolve (cleanWithGap, h);

    // The last two values are finite, just below the largest float of about 3.4e38. A test for
    // finite input lets them through, and they can overflow only once the convolution scales and
    // sums them.
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f };
    for (const auto bad : badValues)
        for (const bool limiter : { false, true })
            for (const int block : { 256, 100 })
            {
                Rig rig (2, block);
                rig.processor.limiterOn = limiter;
                auto x = clean;
                x[badIndex] = bad;
                const auto out = rig.run (x, block);

                // From here the response no longer reaches back to the bad sample, with two blocks
                // to spare for a reset. At a block of 256 this is 1512 plus the response's length,
                // which must stay below 44100 for the comparison to have samples left.
                const auto settled = (size_t) (badIndex + (int) h.size() + 2 * block);
                for (const auto& channel : out)
                {
                    // Searched for explicitly because peak() passes over NaN.
                    const auto firstNonFinite = std::find_if (channel.begin(), channel.end(), [] (float v) { return ! std::isfinite (v); });
                    EXPECT_EQ (firstNonFinite, channel.end()) << bad << ", limiter " << limiter << ", block " << block;
                    if (limiter)
                        EXPECT_LE (peak (channel), 1.0f);
                    else
                        EXPECT_LT (maxDifference ({ channel.begin() + (long) settled, channel.end() },
                                                  { expected.begin() + (long) settled, expected.end() }), 1.0e-4f)
                            << bad << ", block " << block;
                }
                if (limiter)   // still limiting ordinary audio, not stuck at full scale
                    EXPECT_LT (std::abs (out[0].back()), 0.99f) << bad << ", block " << block;
            }
}

TEST (Processor, PowerOffPassesEvenNonFiniteSamplesUntouched)
{
    Rig rig;
    rig.processor.powerOn = false;
    auto x = noise (512, 0.5f, 22);
    x[3] = std::numeric_limits<float>::quiet_NaN();
    x[4] = std::numeric_limits<float>::infinity();
    x[5] = 3.0e38f;
    const auto out = rig.run (x);
    // Compares bytes because NaN is unequal even to itself: comparing the vectors with == would
    // fail on an untouched copy.
    for (const auto& channel : out)
        EXPECT_EQ (std::memcmp (channel.data(), x.data(), x.size() * sizeof (float)), 0);
}

TEST (Processor, LargePreparedBlocksAndExtraChannelsAreProcessedWithinWhatWasPrepared)
{
    const auto h = expectedResponse();
    const auto x = noise (40000, 0.5f, 23);
    const auto expected = convolve (x, h);

    // Hosts that announce enormous blocks get the same convolution.
    for (const int prepared : { 16384, 32768 })
    {
        Rig rig (1, prepared);
        // The 40000 samples end in a short block both times: two blocks of 16384 or one of 32768,
        // then 7232 samples.
        EXPECT_LT (maxDifference (rig.run (x, prepared)[0], expected), 1.0e-4f) << prepared;
    }

    // A buffer with more channels than were prepared: the stages only ever
    // see the prepared ones, the rest pass as they came.
    Rig rig (2, 256);
    rig.processor.limiterOn = true;
    juce::AudioBuffer<float> buffer (4, 256);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 50.0f * x[(size_t) i]);
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    EXPECT_LE (buffer.getMagnitude (0, 0, 256), 1.0f);
    EXPECT_LE (buffer.getMagnitude (1, 0, 256), 1.0f);
    // The factor of 50 brings the noise to as much as 25 times full scale, so a limiter touching
    // these channels would alter them. Exact equality is right, as both sides come from the same
    // product.
    for (int c = 2; c < 4; ++c)
        EXPECT_EQ (buffer.getSample (c, 100), 50.0f * x[100]) << c;
}

TEST (Processor, ColouredLevelRisesWithTheSampleRateAsTheNormalisationMakesIt)
{
    // The convolution resamples the response to the host's rate and then
    // normalises its energy, which now spreads over a wider band: a tone in the
    // passband comes out louder by about the ratio of the rates. Saved sessions
    // rely on this sound, so it is kept and documented; this pins it down.
    const auto levelAt = [] (double rate)
    {
        const auto length = (int) rate;  // one second
        std::vector<float> x ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 770.0 * i / rate);
        // The Rig and the vectors run() returns are temporaries that end with this statement, so y
        // has to be a copy of the channel, not a reference.
        const auto y = Rig (1, 512, rate).run (x, 512)[0];
        double sum = 0.0;
        // Only the second half second is measured, once the tone's abrupt start has passed. It
        // holds 385 whole cycles of 770 Hz, so no partial cycle skews the mean square.
        for (auto i = (size_t) length / 2; i < (size_t) length; ++i)
            sum += (double) y[i] * y[i];
        return 10.0 * std::log10 (sum / (length / 2));
    };

    const auto reference = levelAt (44100.0);
    for (const double rate : { 48000.0, 96000.0, 192000.0 })
    {
        const auto rise = levelAt (rate) - reference;
        std::cout << "770 Hz at " << rate << " Hz: " << juce::String (rise, 2) << " dB relative to 44.1 kHz\n";
        // Normalised energy makes the passband gain grow with the square root of the rate, hence
        // the power with the rate itself: about 0.37 dB at 48 kHz, 3.38 dB at 96 kHz and 6.39 dB
        // at 192 kHz.
        EXPECT_NEAR (rise, 10.0 * std::log10 (rate / 44100.0), 0.5) << rate;
    }
}
