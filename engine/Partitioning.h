#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmoria
{
// How a response is cut up for a block size: a uniform engine at the block
// size convolves its start, and deferred stages, in partitions several blocks
// long, the rest. Stage k starts DeferredTail::delayFor (tails[k], blockSize)
// samples into the response and ends where the next one starts.
struct Partitioning
{
    size_t blockSize = 0;      // the prepared block size, rounded up to a power of two
    size_t headFftSize = 0;    // the uniform engine's transform size
    size_t headLength = 0;     // the samples it convolves
    std::vector<size_t> tails; // the deferred stages' partition sizes, ascending

    size_t tailStart (size_t stage) const noexcept { return tails[stage] + 2 * blockSize; }

    // For example "block 64: 704 samples in FFT 128, then partitions of 512".
    std::string describe() const;
};

// The partitioning for a response of responseLength samples played in
// blocks of at most maxBlockSize.
Partitioning choosePartitioning (size_t responseLength, size_t maxBlockSize);
} // namespace velmoria
