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

struct ConvolverState : Retired
{
    struct Channel
    {
        std::unique_ptr<UniformConvolver> head;
        std::vector<std::unique_ptr<DeferredTail>> tails;
        AlignedFloats delay;
        size_t delayPosition = 0;
    };

    ConvolverState (const juce::AudioBuffer<float>& response, int maxBlockSize, int latency)
        : partitioning (choosePartitioning ((size_t) response.getNumSamples(), (size_t) std::max (1, maxBlockSize))),
          tailSum (partitioning.blockSize)
    {
        release = [] (Retired* self) { delete static_cast<ConvolverState*> (self); };

        const auto length = (size_t) response.getNumSamples();
        const auto block = partitioning.blockSize;

        for (size_t c = 0; c < numEngineChannels; ++c)
        {
            const auto* samples = response.getReadPointer (std::min (response.getNumChannels() - 1, (int) c));
            auto& channel = channels[c];
            channel.head = std::make_unique<UniformConvolver> (samples, std::min (length, partitioning.headLength),
                                                               block, partitioning.headFftSize);

            const auto& tails = partitioning.tails;
            for (size_t k = 0; k < tails.size(); ++k)
            {
                const auto start = partitioning.tailStart (k);
                const auto end = k + 1 < tails.size() ? partitioning.tailStart (k + 1) : length;
                channel.tails.push_back (std::make_unique<DeferredTail> (samples + start, end - start, tails[k], block));
            }

            channel.delay = AlignedFloats ((size_t) latency);
        }

        reset();
    }

    void reset() noexcept
    {
        for (auto& channel : channels)
        {
            channel.head->reset();
            for (auto& tail : channel.tails)
                tail->reset();
            channel.delay.clear();
            channel.delayPosition = 0;
        }
    }

    // numSamples: at most the block size.
    void process (Channel& channel, const float* input, float* output, size_t numSamples) noexcept
    {
        // The deferred stages read the input first: output may be the same memory.
        const auto deferred = ! channel.tails.empty();
        if (deferred)
        {
            std::fill (tailSum.get(), tailSum + numSamples, 0.0f);
            for (auto& tail : channel.tails)
                tail->process (input, tailSum.get(), numSamples);
        }

        channel.head->process (input, output, numSamples);

        if (deferred)
            for (size_t i = 0; i < numSamples; ++i)
                output[i] += tailSum.get()[i];

        if (const auto latency = channel.delay.getSize(); latency > 0)
        {
            auto* delay = channel.delay.get();
            for (size_t i = 0; i < numSamples; ++i)
            {
                std::swap (output[i], delay[channel.delayPosition]);
                channel.delayPosition = channel.delayPosition + 1 == latency ? 0 : channel.delayPosition + 1;
            }
        }
    }

    const Partitioning partitioning;
    Channel channels[numEngineChannels];
    AlignedFloats tailSum;
};

Convolver::Convolver (const juce::AudioBuffer<float>& response, int maxBlockSize, int maxBufferSize,
                      juce::dsp::Convolution::NonUniform, bool isZeroDelay)
    : state ((collectRetired(), new ConvolverState (response, maxBlockSize, isZeroDelay ? 0 : maxBufferSize))),
      responseLength (response.getNumSamples()),
      latency (isZeroDelay ? 0 : maxBufferSize),
      blockSize (maxBlockSize)
{
}

Convolver::Convolver (const juce::AudioBuffer<float>& response, int maxBlockSize)
    : Convolver (response, maxBlockSize, maxBlockSize, {}, true)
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
        const auto count = std::min (piece, numSamples - start);
        for (size_t c = 0; c < numChannels; ++c)
            state->process (state->channels[c], input.getChannelPointer (c) + start, output.getChannelPointer (c) + start, count);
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
