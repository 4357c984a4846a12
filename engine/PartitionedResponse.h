#pragma once

#include "AlignedFloats.h"
#include "Spectra.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace velmoria
{
// A response cut into uniform segments and transformed into the spectra of
// Kind (RealSpectra or PairedSpectra, Spectra.h), with the FFT that transforms
// them. Read-only once made, and made once per process for each response,
// partitioning and kind: every engine and channel that convolves with the
// same samples the same way shares one, so that many instances keep one copy
// of their response's spectra in the cache, not one each.
template <typename Kind>
class PartitionedResponse
{
public:
    // Segment i holds samples [i * hop, (i + 1) * hop), zero-padded to
    // fftSize. An empty response is a unit impulse (the input passes through).
    static std::shared_ptr<const PartitionedResponse> get (const float* samples, size_t numSamples, size_t fftSize, size_t hop);

    const typename Kind::Fft& getFft() const noexcept   { return fft; }
    size_t getNumSegments() const noexcept               { return numSegments; }
    const float* getSegment (size_t index) const noexcept { return segments + index * Kind::spectrumSize (fftSize); }

    PartitionedResponse (const float* samples, size_t numSamples, size_t fftSize, size_t hop);

private:
    bool isFor (const float* samples, size_t numSamples, size_t fftSize, size_t hop) const noexcept;

    const size_t fftSize, hop;
    const typename Kind::Fft fft;
    const size_t numSegments;
    const std::vector<float> source;
    AlignedFloats segments;
};
} // namespace velmoria
