/*
 * Runs overlap-save convolution as a sequence of steps, one per block. process() stores samples in
 * history, adds what outputRing holds for the same position, and calls doBlockShare() at each
 * block's first sample. The running position alone picks the step, so the way callers cut up their
 * calls does not matter. Steps hand data on through transform, inputSpectra and the two sums, so
 * each relies on the earlier ones having run.
 */
#include "DeferredTail.h"

#include <algorithm>
#include <cassert>

namespace velmoria
{
template <typename Kind>
DeferredTail<Kind>::DeferredTail (const float* samples, size_t numSamples, size_t partitionSizeIn, size_t blockSizeIn)
    : partitionSize (partitionSizeIn),
      blockSize (blockSizeIn),
      fftSize (2 * partitionSize),
      spectrumSize (Kind::spectrumSize (fftSize)),
      blocksPerPartition (partitionSize / blockSize),
      response (PartitionedResponse<Kind>::get (samples, numSamples, fftSize, partitionSize)),
      numSegments (response->getNumSegments()),
      history (lanes * fftSize),
      transform (Kind::Fft::bufferSize (fftSize)),
      spectrum (Kind::Fft::bufferSize (fftSize)),
      inputSpectra (numSegments * spectrumSize),
      sums { AlignedFloats (spectrumSize), AlignedFloats (spectrumSize) },
      outputRing (lanes * fftSize),
      inputsToMultiply (numSegments),
      segmentsToMultiply (numSegments)
{
    // The first two blocks of a partition do its transforms, the others share its products.
    assert (blocksPerPartition >= 3 && partitionSize % blockSize == 0);
}

template <typename Kind>
void DeferredTail<Kind>::reset() noexcept
{
    // The first block transforms what is in transform, and the first two blocks play outputRing
    // before anything is written to it, so both must hold silence here.
    history.clear();
    transform.clear();
    spectrum.clear();
    inputSpectra.clear();
    sums[0].clear();
    sums[1].clear();
    outputRing.clear();

    position = 0;
    newestSpectrum = 0;
    finishing = 1;
}

template <typename Kind>
void DeferredTail<Kind>::process (const float* const* input, float* const* output, size_t numSamples) noexcept
{
    auto* newestInput = history + lanes * partitionSize;
    const auto* ring = outputRing.get();

    for (size_t done = 0; done < numSamples;)
    {
        const auto inBlock = position % blockSize;

        if (inBlock == 0)
            doBlockShare ((position % partitionSize) / blockSize);

        // Within one block: neither the input partition nor the output ring wraps.
        const auto count = std::min (numSamples - done, blockSize - inBlock);
        const auto inPartition = position % partitionSize, inRing = position % fftSize;

        for (size_t lane = 0; lane < lanes; ++lane)
            for (size_t i = 0; i < count; ++i)
            {
                newestInput[(inPartition + i) * lanes + lane] = input[lane][done + i];
                output[lane][done + i] += ring[(inRing + i) * lanes + lane];
            }

        position += count;
        done += count;

        if (position % partitionSize == 0)
        {
            // A partition of input is complete: the next block transforms the last two.
            auto* older = history.get();
            // Take this copy before the shift below: the shift replaces the older half, and the
            // next samples overwrite the newer half before the transform has been played out.
            std::copy (older, older + lanes * fftSize, transform.get());
            std::copy (newestInput, newestInput + lanes * partitionSize, older);
        }
    }
}

template <typename Kind>
void DeferredTail<Kind>::doBlockShare (size_t block) noexcept
{
    const auto& fft = response->getFft();

    if (block == 0)
    {
        // The sum built over the last partition's blocks is finished with
        // the newest input's product; the other starts again.
        finishing ^= 1;
        newestSpectrum = (newestSpectrum + 1) % numSegments;

        auto* newest = inputSpectrum (newestSpectrum);
        Kind::forward (fft, transform.get(), spectrum.get(), newest);
        Kind::multiplyAccumulate (newest, response->getSegment (0), sums[finishing].get(), fftSize);
        sums[finishing ^ 1].clear();
    }
    else if (block == 1)
    {
        // transform is free again: block 0 has read it, and process() refills it only at the end
        // of the partition's last block.
        auto* result = transform.get();
        Kind::inverse (fft, sums[finishing].get(), spectrum.get(), result);

        // Due from the next block on, for a partition's length.
        auto* ring = outputRing.get();
        // With blocks of 64 and partitions of 256, position 320 gives start 384: 128 frames fill
        // the ring's end and 128 wrap to its beginning. Slots 320 to 383, which this block still
        // plays, stay untouched.
        const auto start = (position + blockSize) % fftSize;
        const auto first = std::min (partitionSize, fftSize - start);
        std::copy (result + lanes * partitionSize, result + lanes * (partitionSize + first), ring + lanes * start);
        std::copy (result + lanes * (partitionSize + first), result + lanes * 2 * partitionSize, ring);
    }
    else
    {
        // Segment m meets the input m - 1 partitions older than the newest.
        const auto shares = blocksPerPartition - 2;
        const auto share = block - 2;
        // With 8 segments and 4 blocks per partition, the two shares take segments 1 to 3 and 4 to
        // 7. Neighbouring shares compute the same boundary, so no segment is missed or added
        // twice.
        const auto begin = 1 + share * (numSegments - 1) / shares;
        const auto end   = 1 + (share + 1) * (numSegments - 1) / shares;

        for (auto m = begin; m < end; ++m)
        {
            // Adding numSegments keeps the unsigned index from wrapping below zero. m = 1 picks
            // the newest spectrum, which will be one partition old when this sum is finished.
            inputsToMultiply[m - begin] = inputSpectrum ((newestSpectrum + numSegments + 1 - m) % numSegments);
            segmentsToMultiply[m - begin] = response->getSegment (m);
        }

        Kind::multiplyAccumulate (inputsToMultiply.data(), segmentsToMultiply.data(), end - begin,
                                  sums[finishing ^ 1].get(), fftSize);
    }
}

// The template's bodies are only in this file, so another Kind needs its own line here to link.
template class DeferredTail<RealSpectra>;
template class DeferredTail<PairedSpectra>;
} // namespace velmoria
