#pragma once

#include "AlignedFloats.h"
#include "PartitionedResponse.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace velmoria
{
// Convolves with a later part of a response, in uniform partitions several
// host blocks long, with no latency of its own: the part must start
// delayFor() samples into the response, and a shorter engine convolves what
// comes before it.
//
// Each partition's work is spread over the blocks of the partition after
// it: the input's transform in the first block, the inverse transform of the
// products' sum in the second (its output is due from the third), and, in
// each of the others, a share of the products of the older input with the
// later segments, which make up the next partition's sum. So no block does
// more than one of the long transforms. Overlap-save: a transform covers the
// last two partitions of input, and its second half is the output. Kind
// (Spectra.h) says how many channels, `lanes`, one engine convolves.
template <typename Kind>
class DeferredTail
{
public:
    static size_t delayFor (size_t partitionSize, size_t blockSize) noexcept { return partitionSize + 2 * blockSize; }

    // partitionSize: a multiple of blockSize (a power of two), at least three blocks.
    DeferredTail (const float* samples, size_t numSamples, size_t partitionSize, size_t blockSize);

    void reset() noexcept;

    // Adds this part of the response's contribution to each lane's output.
    // Calls of any length are fine; each block does at most one block's share.
    void process (const float* const* input, float* const* output, size_t numSamples) noexcept;

private:
    static constexpr auto lanes = Kind::lanes;
    float* inputSpectrum (size_t index) noexcept { return inputSpectra + index * spectrumSize; }
    void doBlockShare (size_t block) noexcept;

    const size_t partitionSize, blockSize, fftSize, spectrumSize, blocksPerPartition;
    const std::shared_ptr<const PartitionedResponse<Kind>> response;
    const size_t numSegments;

    // history: the last two partitions of input, the newest being filled;
    // transform: what the next transform reads, then what it gives back;
    // spectrum: the FFT's interleaved spectra; inputSpectra: the input's
    // partitions, newest at newestSpectrum, older ones before it; sums: the
    // sum being finished and the one being built; outputRing: output by
    // position modulo fftSize. Time-domain buffers interleave the lanes.
    AlignedFloats history, transform, spectrum, inputSpectra, sums[2], outputRing;
    size_t position = 0, newestSpectrum = 0;
    int finishing = 1;

    // The pairs of spectra whose products a block's share adds up.
    std::vector<const float*> inputsToMultiply, segmentsToMultiply;
};
} // namespace velmoria
