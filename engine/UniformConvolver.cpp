/*
 * Convolves a stream with a partitioned response by overlap-add, adding no delay. process()
 * gathers input into a block, transforms what has arrived after each piece, and adds the first
 * segment's product to those of older blocks and to the overlap. A full block passes its tail to
 * the overlap and leaves its spectrum in a ring of past inputs. reset() empties all of this for a
 * new stream.
 */
#include "UniformConvolver.h"

#include <algorithm>

namespace velmoria
{
// fftSize has to be a larger multiple of blockSize. For blocks of 16 in a transform of 64, a
// segment spans 48 samples, or 3 hops; 5 segments then need 3 * 4 + 1 = 13 input spectra.
template <typename Kind>
UniformConvolver<Kind>::UniformConvolver (const float* samples, size_t numSamples, size_t blockSizeIn, size_t fftSizeIn)
    : blockSize (blockSizeIn),
      fftSize (fftSizeIn),
      spectrumSize (Kind::spectrumSize (fftSize)),
      response (PartitionedResponse<Kind>::get (samples, numSamples, fftSize, fftSize - blockSize)),
      numSegments (response->getNumSegments()),
      hopsPerSegment ((fftSize - blockSize) / blockSize),
      // The history holds the hops that the response's segments reach, and no more.
      numInputSegments (hopsPerSegment * (numSegments - 1) + 1),
      input (Kind::Fft::bufferSize (fftSize)),
      spectrum (Kind::Fft::bufferSize (fftSize)),
      output (Kind::Fft::bufferSize (fftSize)),
      sum (spectrumSize),
      overlap (lanes * fftSize),
      inputSegments (numInputSegments * spectrumSize),
      inputsToMultiply (numSegments),
      segmentsToMultiply (numSegments)
{
    for (size_t i = 1; i < numSegments; ++i)
        segmentsToMultiply[i - 1] = response->getSegment (i);
}

template <typename Kind>
void UniformConvolver<Kind>::reset() noexcept
{
    input.clear();
    overlap.clear();
    sum.clear();
    spectrum.clear();
    output.clear();
    inputSegments.clear();

    currentSegment = 0;
    inputPosition = 0;
}

template <typename Kind>
void UniformConvolver<Kind>::process (const float* const* in, float* const* out, size_t numSamples) noexcept
{
    const auto& fft = response->getFft();
    auto* inputData = input.get();
    auto* result = output.get();
    auto* sumData = sum.get();
    auto* overlapData = overlap.get();

    for (size_t done = 0; done < numSamples;)
    {
        const bool blockStarts = inputPosition == 0;
        const auto count = std::min (numSamples - done, blockSize - inputPosition);

        for (size_t lane = 0; lane < lanes; ++lane)
            for (size_t i = 0; i < count; ++i)
                inputData[(inputPosition + i) * lanes + lane] = in[lane][done + i];

        auto* newest = inputSegment (currentSegment);
        // Until the block is full, each piece transforms the whole block so far again, into the
        // same slot.
        Kind::forward (fft, inputData, spectrum.get(), newest);

        // The older input's products change only when a block starts.
        if (blockStarts)
        {
            sum.clear();

            // Segment i meets the input i hops of a segment older.
            auto index = currentSegment;

            for (size_t i = 1; i < numSegments; ++i)
            {
                index += hopsPerSegment;

                // With 13 slots, 3 hops per segment and currentSegment 11, segments 1 to 4 meet
                // slots 1, 4, 7 and 10. One subtraction is enough, as hopsPerSegment is below
                // numInputSegments whenever this loop runs.
                if (index >= numInputSegments)
                    index -= numInputSegments;

                inputsToMultiply[i - 1] = inputSegment (index);
            }

            Kind::multiplyAccumulate (inputsToMultiply.data(), segmentsToMultiply.data(), numSegments - 1, sumData, fftSize);
        }

        // Samples of the block still to come are zeros here and cannot change outputs before them,
        // so what is written below is final.
        Kind::inverseWithProduct (fft, sumData, newest, response->getSegment (0), spectrum.get(), result);

        for (size_t lane = 0; lane < lanes; ++lane)
            for (size_t i = 0; i < count; ++i)
            {
                const auto at = (inputPosition + i) * lanes + lane;
                out[lane][done + i] = result[at] + overlapData[at];
            }

        inputPosition += count;

        if (inputPosition == blockSize)
        {
            // Only the block's part is ever written; the rest stays zero.
            std::fill (inputData, inputData + lanes * blockSize, 0.0f);
            inputPosition = 0;

            // What this block's transform leaves for the blocks after it.
            for (size_t i = lanes * blockSize; i < lanes * (fftSize - blockSize); ++i)
                result[i] += overlapData[i];

            // Has to follow the loop, which still reads the old overlap.
            std::copy (result + lanes * blockSize, result + lanes * fftSize, overlapData);

            // The ring runs backwards, so that higher indices, wrapping round, are older; the slot
            // stepped to holds the oldest spectrum, which the next transform overwrites.
            currentSegment = currentSegment > 0 ? currentSegment - 1 : numInputSegments - 1;
        }

        done += count;
    }
}

template class UniformConvolver<RealSpectra>;
template class UniformConvolver<PairedSpectra>;
} // namespace velmoria
