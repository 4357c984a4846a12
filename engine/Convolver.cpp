#include "Convolver.h"
#include "DeferredTail.h"
#include "UniformConvolver.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace velmoria
{
namespace
{
// Memory waiting for collectRetired(): a lock-free stack that destruction
// pushes onto, from any thread, and that collection takes whole.
struct Retired
{
    Retired* next = nullptr;
    void (*release) (Retired*) = nullptr;
};

std::atomic<Retired*> retired { nullptr };

void retire (Retired* node) noexcept
{
    node->next = retired.load (std::memory_order_relaxed);
    while (! retired.compare_exchange_weak (node->next, node, std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

constexpr size_t numEngineChannels = 2;
} // namespace

// A uniform head and the deferred stages for one Kind of spectra (Spectra.h).
template <typename Kind>
struct Engines
{
    static constexpr auto lanes = Kind::lanes;

    void make (const float* samples, size_t length, const Partitioning& p)
    {
        head = std::make_unique<UniformConvolver<Kind>> (samples, std::min (length, p.headLength), p.blockSize, p.headFftSize);

        for (size_t k = 0; k < p.tails.size(); ++k)
        {
            const auto start = p.tailStart (k);
            const auto end = k + 1 < p.tails.size() ? p.tailStart (k + 1) : length;
            tails.push_back (std::make_unique<DeferredTail<Kind>> (samples + start, end - start, p.tails[k], p.blockSize));
        }
    }

    void reset() noexcept
    {
        if (head == nullptr)
            return;
        head->reset();
        for (auto& tail : tails)
            tail->reset();
    }

    // numSamples: at most the block size, which tailSums hold.
    void process (const float* const* input, float* const* output, float* const* tailSums, size_t numSamples) noexcept
    {
        // The deferred stages read the input first: output may be the same memory.
        if (! tails.empty())
        {
            for (size_t lane = 0; lane < lanes; ++lane)
                std::fill (tailSums[lane], tailSums[lane] + numSamples, 0.0f);
            for (auto& tail : tails)
                tail->process (input, tailSums, numSamples);
        }

        head->process (input, output, numSamples);

        if (! tails.empty())
            for (size_t lane = 0; lane < lanes; ++lane)
                for (size_t i = 0; i < numSamples; ++i)
                    output[lane][i] += tailSums[lane][i];
    }

    std::unique_ptr<UniformConvolver<Kind>> head;
    std::vector<std::unique_ptr<DeferredTail<Kind>>> tails;
};

struct ConvolverState : Retired
{
    ConvolverState (const juce::AudioBuffer<float>& response, int maxBlockSize, int latency, int numChannels)
        : partitioning (choosePartitioning ((size_t) response.getNumSamples(), (size_t) std::max (1, maxBlockSize))),
          // Two channels with the same response go through one complex engine.
          paired (numChannels >= 2
                  && (response.getNumChannels() == 1
                      || std::equal (response.getReadPointer (0), response.getReadPointer (0) + response.getNumSamples(),
                                     response.getReadPointer (1)))),
          tailSums { AlignedFloats (partitioning.blockSize), AlignedFloats (partitioning.blockSize) },
          silence (partitioning.blockSize),
          unused (partitioning.blockSize),
          quietEnough ((size_t) response.getNumSamples() + 2 * partitioning.blockSize
                       + 4 * std::max (partitioning.headFftSize, partitioning.tails.empty() ? 0 : 2 * partitioning.tails.back()))
    {
        release = [] (Retired* self) { delete static_cast<ConvolverState*> (self); };

        const auto length = (size_t) response.getNumSamples();

        if (paired)
            both.make (response.getReadPointer (0), length, partitioning);
        else
            for (size_t c = 0; c < numEngineChannels; ++c)
                each[c].make (response.getReadPointer (std::min (response.getNumChannels() - 1, (int) c)), length, partitioning);

        for (auto& delay : delays)
            delay = AlignedFloats ((size_t) latency);

        reset();
    }

    void reset() noexcept
    {
        both.reset();
        for (auto& engines : each)
            engines.reset();
        for (auto& delay : delays)
            delay.clear();
        delayPosition = 0;
        quiet[0] = quiet[1] = quietEnough;
    }

    // A paired engine's channels share their rounding: a silent channel
    // carries the other's at about -160 dB. Once a channel's input has been
    // silent for longer than anything the engine holds, its convolution is
    // exactly silent, and so is its output.
    // Returns how many of the block's first samples are exactly silent (all
    // of them, or those before its first sound, if the channel was quiet
    // enough as the block began), and counts the quiet on.
    size_t countQuiet (const float* input, size_t lane, size_t numSamples) noexcept
    {
        size_t first = 0;
        while (first < numSamples && input[first] == 0.0f)
            ++first;
        const auto silent = quiet[lane] >= quietEnough ? first : 0;

        auto last = numSamples;
        while (last > first && input[last - 1] == 0.0f)
            --last;
        quiet[lane] = first == numSamples ? std::min (quietEnough, quiet[lane] + numSamples) : numSamples - last;
        return silent;
    }

    // Channels beyond numChannels (at most the engine's two) are not given:
    // a paired engine reads silence for them and writes elsewhere.
    void process (const float* const* input, float* const* output, size_t numChannels, size_t numSamples) noexcept
    {
        float* sums[] = { tailSums[0].get(), tailSums[1].get() };

        if (paired)
        {
            const float* in[] = { input[0], numChannels > 1 ? input[1] : silence.get() };
            float* out[] = { output[0], numChannels > 1 ? output[1] : unused.get() };

            // Before processing: output may be the same memory as input.
            size_t silent[numEngineChannels];
            for (size_t lane = 0; lane < numEngineChannels; ++lane)
                silent[lane] = countQuiet (in[lane], lane, numSamples);

            both.process (in, out, sums, numSamples);

            for (size_t lane = 0; lane < numEngineChannels; ++lane)
                std::fill (out[lane], out[lane] + silent[lane], 0.0f);
        }
        else
        {
            for (size_t c = 0; c < numChannels; ++c)
                each[c].process (input + c, output + c, sums, numSamples);
        }

        if (const auto latency = delays[0].getSize(); latency > 0)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                auto* delay = delays[c].get();
                auto position = delayPosition;
                for (size_t i = 0; i < numSamples; ++i)
                {
                    std::swap (output[c][i], delay[position]);
                    position = position + 1 == latency ? 0 : position + 1;
                }
            }
            delayPosition = (delayPosition + numSamples) % latency;
        }
    }

    const Partitioning partitioning;
    const bool paired;
    Engines<PairedSpectra> both;
    Engines<RealSpectra> each[numEngineChannels];
    AlignedFloats tailSums[numEngineChannels], silence, unused, delays[numEngineChannels];
    size_t delayPosition = 0;

    // Samples since each paired channel's last sound, up to quietEnough.
    const size_t quietEnough;
    size_t quiet[numEngineChannels] {};
};

Convolver::Convolver (const juce::AudioBuffer<float>& response, int maxBlockSize, int maxBufferSize,
                      juce::dsp::Convolution::NonUniform, bool isZeroDelay, int numChannels)
    : state ((collectRetired(), new ConvolverState (response, maxBlockSize, isZeroDelay ? 0 : maxBufferSize, numChannels))),
      responseLength (response.getNumSamples()),
      latency (isZeroDelay ? 0 : maxBufferSize),
      blockSize (maxBlockSize)
{
}

Convolver::Convolver (const juce::AudioBuffer<float>& response, int maxBlockSize, int numChannels)
    : Convolver (response, maxBlockSize, maxBlockSize, {}, true, numChannels)
{
}

Convolver::~Convolver() { retire (state); }

void Convolver::reset() noexcept { state->reset(); }

const Partitioning& Convolver::getPartitioning() const noexcept { return state->partitioning; }

void Convolver::processSamples (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numChannels = std::min ({ numEngineChannels, input.getNumChannels(), output.getNumChannels() });
    const auto numSamples = std::min (input.getNumSamples(), output.getNumSamples());
    const auto piece = state->partitioning.blockSize;

    for (size_t start = 0; start < numSamples; start += piece)
    {
        const float* in[numEngineChannels] {};
        float* out[numEngineChannels] {};
        for (size_t c = 0; c < numChannels; ++c)
        {
            in[c] = input.getChannelPointer (c) + start;
            out[c] = output.getChannelPointer (c) + start;
        }
        state->process (in, out, numChannels, std::min (piece, numSamples - start));
    }

    for (auto c = numChannels; c < output.getNumChannels(); ++c)
        output.getSingleChannelBlock (c).copyFrom (output.getSingleChannelBlock (0));
}

void Convolver::collectRetired()
{
    for (auto* node = retired.exchange (nullptr, std::memory_order_acquire); node != nullptr;)
    {
        auto* next = node->next;
        node->release (node);
        node = next;
    }
}

void* Convolver::operator new (size_t size) { return ::operator new (std::max (size, sizeof (Retired))); }

void Convolver::operator delete (void* memory) noexcept
{
    if (memory == nullptr)
        return;

    auto* node = new (memory) Retired;
    node->release = [] (Retired* self) { ::operator delete (self); };
    retire (node);
}
} // namespace velmoria
