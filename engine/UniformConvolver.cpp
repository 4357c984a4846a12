#include "UniformConvolver.h"
#include "HalfSpectra.h"

#include <algorithm>

namespace velmoria
{
UniformConvolver::UniformConvolver (const float* samples, size_t numSamples, size_t blockSizeIn, size_t fftSizeIn)
    : blockSize (blockSizeIn),
      fftSize (fftSizeIn),
      response (PartitionedResponse::get (samples, numSamples, fftSize, fftSize - blockSize)),
      numSegments (response->getNumSegments()),
      hopsPerSegment ((fftSize - blockSize) / blockSize),
      // The history holds the hops that the response's segments reach, and no more.
      numInputSegments (hopsPerSegment * (numSegments - 1) + 1),
      input (RealFft::bufferSize (fftSize)),
      spectrum (RealFft::bufferSize (fftSize)),
      output (RealFft::bufferSize (fftSize)),
      sum (fftSize),
      overlap (fftSize),
      inputSegments (numInputSegments * fftSize),
      inputsToMultiply (numSegments),
      segmentsToMultiply (numSegments)
{
    for (size_t i = 1; i < numSegments; ++i)
        segmentsToMultiply[i - 1] = response->getSegment (i);
}

void UniformConvolver::reset() noexcept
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

void UniformConvolver::process (const float* in, float* out, size_t numSamples) noexcept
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

        std::copy (in + done, in + done + count, inputData + inputPosition);

        auto* newest = inputSegment (currentSegment);
        HalfSpectra::forwardTransform (fft, inputData, spectrum.get(), newest);

        // The older input's products change only when a block starts.
        if (blockStarts)
        {
            sum.clear();

            // Segment i meets the input i hops of a segment older.
            auto index = currentSegment;

            for (size_t i = 1; i < numSegments; ++i)
            {
                index += hopsPerSegment;

                if (index >= numInputSegments)
                    index -= numInputSegments;

                inputsToMultiply[i - 1] = inputSegment (index);
            }

            HalfSpectra::multiplyAccumulate (inputsToMultiply.data(), segmentsToMultiply.data(), numSegments - 1, sumData, fftSize);
        }

        HalfSpectra::inverseTransformWithProduct (fft, sumData, newest, response->getSegment (0), spectrum.get(), result);

        for (size_t i = 0; i < count; ++i)
            out[done + i] = result[inputPosition + i] + overlapData[inputPosition + i];

        inputPosition += count;

        if (inputPosition == blockSize)
        {
            // Only the block's part is ever written; the rest stays zero.
            std::fill (inputData, inputData + blockSize, 0.0f);
            inputPosition = 0;

            // What this block's transform leaves for the blocks after it.
            for (size_t i = blockSize; i < fftSize - blockSize; ++i)
                result[i] += overlapData[i];

            std::copy (result + blockSize, result + fftSize, overlapData);

            currentSegment = currentSegment > 0 ? currentSegment - 1 : numInputSegments - 1;
        }

        done += count;
    }
}
} // namespace velmoria
