#pragma once

#include "AlignedFloats.h"
#include "PartitionedResponse.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace velmoria
{
// Zero-latency overlap-add convolution in uniform partitions: every block's
// input is transformed with the blocks before it (fftSize samples, a power
// of two at least twice the block), multiplied with the response's segments,
// which hop fftSize - blockSize, and transformed back. Calls of any length
// are fine; a call that completes a block does that block's products. Kind
// (Spectra.h) says how many channels, `lanes`, one engine convolves.
template <typename Kind>
class UniformConvolver
{
public:
    UniformConvolver (const float* samples, size_t numSamples, size_t blockSize, size_t fftSize);

    void reset() noexcept;

    // Writes the convolution of each lane's input with the response to its output.
    void process (const float* const* input, float* const* output, size_t numSamples) noexcept;

private:
    static constexpr auto lanes = Kind::lanes;
    float* inputSegment (size_t index) noexcept { return inputSegments + index * spectrumSize; }

    const size_t blockSize, fftSize, spectrumSize;
    const std::shared_ptr<const PartitionedResponse<Kind>> response;
    const size_t numSegments, hopsPerSegment, numInputSegments;
    size_t currentSegment = 0, inputPosition = 0;

    // input: the current block and those before it, as the transform reads
    // them; spectrum: the FFT's interleaved spectra; output: what the inverse
    // transform gives back; sum: the products of the older input; overlap:
    // what earlier blocks' transforms left for later; inputSegments: the
    // input's spectra, a ring. Time-domain buffers interleave the lanes.
    AlignedFloats input, spectrum, output, sum, overlap, inputSegments;

    // The pairs of spectra whose products a block adds up.
    std::vector<const float*> inputsToMultiply, segmentsToMultiply;
};
} // namespace velmoria
