#include "DeferredTail.h"
#include "HalfSpectra.h"

#include <algorithm>
#include <cassert>

namespace velmoria
{
DeferredTail::DeferredTail (const float* samples, size_t numSamples, size_t partitionSizeIn, size_t blockSizeIn)
    : partitionSize (partitionSizeIn),
      blockSize (blockSizeIn),
      fftSize (2 * partitionSize),
      blocksPerPartition (partitionSize / blockSize),
      response (PartitionedResponse::get (samples, numSamples, fftSize, partitionSize)),
      numSegments (response->getNumSegments()),
      history (fftSize),
      transform (RealFft::bufferSize (fftSize)),
      spectrum (RealFft::bufferSize (fftSize)),
      inputSpectra (numSegments * fftSize),
      sums { AlignedFloats (fftSize), AlignedFloats (fftSize) },
      outputRing (fftSize),
      inputsToMultiply (numSegments),
      segmentsToMultiply (numSegments)
{
    // The first two blocks of a partition do its transforms, the others share its products.
    assert (blocksPerPartition >= 3 && partitionSize % blockSize == 0);
}

void DeferredTail::reset() noexcept
{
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

void DeferredTail::process (const float* input, float* output, size_t numSamples) noexcept
{
    auto* newestInput = history + partitionSize;
    const auto* ring = outputRing.get();

    for (size_t done = 0; done < numSamples;)
    {
        const auto inBlock = position % blockSize;

        if (inBlock == 0)
            doBlockShare ((position % partitionSize) / blockSize);

        // Within one block: neither the input partition nor the output ring wraps.
        const auto count = std::min (numSamples - done, blockSize - inBlock);
        std::copy (input + done, input + done + count, newestInput + position % partitionSize);
        for (size_t i = 0; i < count; ++i)
            output[done + i] += ring[position % fftSize + i];

        position += count;
        done += count;

        if (position % partitionSize == 0)
        {
            // A partition of input is complete: the next block transforms the last two.
            auto* older = history.get();
            std::copy (older, older + fftSize, transform.get());
            std::copy (newestInput, newestInput + partitionSize, older);
        }
    }
}

void DeferredTail::doBlockShare (size_t block) noexcept
{
    const auto& fft = response->getFft();

    if (block == 0)
    {
        // The sum built over the last partition's blocks is finished with
        // the newest input's product; the other starts again.
        finishing ^= 1;
        newestSpectrum = (newestSpectrum + 1) % numSegments;

        auto* newest = inputSpectrum (newestSpectrum);
        HalfSpectra::forwardTransform (fft, transform.get(), spectrum.get(), newest);
        HalfSpectra::multiplyAccumulate (newest, response->getSegment (0), sums[finishing].get(), fftSize);
        sums[finishing ^ 1].clear();
    }
    else if (block == 1)
    {
        auto* result = transform.get();
        HalfSpectra::inverseTransform (fft, sums[finishing].get(), spectrum.get(), result);

        // Due from the next block on, for a partition's length.
        auto* ring = outputRing.get();
        const auto start = (position + blockSize) % fftSize;
        const auto first = std::min (partitionSize, fftSize - start);
        std::copy (result + partitionSize, result + partitionSize + first, ring + start);
        std::copy (result + partitionSize + first, result + 2 * partitionSize, ring);
    }
    else
    {
        // Segment m meets the input m - 1 partitions older than the newest.
        const auto shares = blocksPerPartition - 2;
        const auto share = block - 2;
        const auto begin = 1 + share * (numSegments - 1) / shares;
        const auto end   = 1 + (share + 1) * (numSegments - 1) / shares;
        for (auto m = begin; m < end; ++m)
        {
            inputsToMultiply[m - begin] = inputSpectrum ((newestSpectrum + numSegments + 1 - m) % numSegments);
            segmentsToMultiply[m - begin] = response->getSegment (m);
        }

        HalfSpectra::multiplyAccumulate (inputsToMultiply.data(), segmentsToMultiply.data(), end - begin,
                                         sums[finishing ^ 1].get(), fftSize);
    }
}
} // namespace velmoria
