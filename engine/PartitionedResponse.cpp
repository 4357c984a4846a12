#include "PartitionedResponse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace velmoria
{
template <typename Kind>
std::shared_ptr<const PartitionedResponse<Kind>> PartitionedResponse<Kind>::get (const float* samples, size_t numSamples,
                                                                                  size_t fftSize, size_t hop)
{
    // Entries do not keep their responses alive; lapsed ones are dropped
    // here, on the threads that build engines, so that releasing a response
    // never takes this lock.
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const PartitionedResponse>> made;

    const std::lock_guard<std::mutex> lock (mutex);

    made.erase (std::remove_if (made.begin(), made.end(), [] (const auto& p) { return p.expired(); }), made.end());

    for (const auto& entry : made)
        if (auto response = entry.lock())
            if (response->isFor (samples, numSamples, fftSize, hop))
                return response;

    auto response = std::make_shared<const PartitionedResponse> (samples, numSamples, fftSize, hop);
    made.push_back (response);
    return response;
}

template <typename Kind>
PartitionedResponse<Kind>::PartitionedResponse (const float* samples, size_t numSamples, size_t fftSizeIn, size_t hopIn)
    : fftSize (fftSizeIn),
      hop (hopIn),
      fft ((int) std::lround (std::log2 ((double) fftSize))),
      numSegments (std::max ((size_t) 1, (numSamples + hop - 1) / hop)),
      source (samples, samples + numSamples),
      segments (numSegments * Kind::spectrumSize (fftSize))
{
    AlignedFloats transform (Kind::Fft::bufferSize (fftSize)), work (Kind::Fft::bufferSize (fftSize));
    auto* data = transform.get();
    const auto scale = fft.inverseScale();

    for (size_t i = 0; i < numSegments; ++i)
    {
        transform.clear();

        // The response is real: lane 0 of a paired signal. Scaled for the
        // inverse transform (see Fft.h).
        const auto start = std::min (numSamples, i * hop), end = std::min (numSamples, start + hop);
        for (size_t n = start; n < end; ++n)
            data[(n - start) * Kind::lanes] = samples[n] * scale;
        if (i == 0 && numSamples == 0)
            data[0] = scale;

        Kind::forward (fft, data, work.get(), segments + i * Kind::spectrumSize (fftSize));
    }

    // One inverse transform too, so that whatever scratch memory FFTW asks
    // for in either direction has been asked for once here, off the audio
    // thread, before any audio thread transforms.
    work.clear();
    fft.inverse (work.get(), data);
}

template <typename Kind>
bool PartitionedResponse<Kind>::isFor (const float* samples, size_t numSamples, size_t fftSizeIn, size_t hopIn) const noexcept
{
    return fftSize == fftSizeIn && hop == hopIn && source.size() == numSamples
           && (numSamples == 0 || std::memcmp (source.data(), samples, numSamples * sizeof (float)) == 0);
}

template class PartitionedResponse<RealSpectra>;
template class PartitionedResponse<PairedSpectra>;
} // namespace velmoria
