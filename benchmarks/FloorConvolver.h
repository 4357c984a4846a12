#pragma once

// The cost floor for the plug-in's convolution: a minimal zero-latency,
// uniformly partitioned FFTW convolver of one channel. It partitions exactly
// as juce::dsp::Convolution's engine does for the same maximum block size, so
// both do the same number of transforms and spectral multiply-adds per block;
// what remains is the price of the framework's general code around them.
//
// Unlike the framework's engine it uses aligned buffers, plans once with
// FFTW_MEASURE, and keeps spectra in split (real, imaginary) form so that the
// multiply-add is a plain vector loop.

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// FFTW's planner is process-wide and not thread-safe. Programs that make
// plans of their own next to the plug-in's call this first; it also covers
// the plans that any other code in the process makes.
inline void makeFftwPlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

class FloorConvolver
{
public:
    FloorConvolver (const float* response, size_t responseLength, size_t maximumBlockSize)
        : blockSize (nextPowerOfTwo (std::max<size_t> (maximumBlockSize, 1))),
          fftSize (blockSize > 128 ? 2 * blockSize : 4 * blockSize),
          segmentLength (fftSize - blockSize),
          hopsPerSegment (segmentLength / blockSize),
          numSegments (responseLength / segmentLength + 1),
          numBins (fftSize / 2 + 1),
          history (numSegments * hopsPerSegment),
          time (fftSize), spectrum (2 * numBins), overlap (fftSize),
          inputSpectra (history * numBins * 2), responseSpectra (numSegments * numBins * 2),
          older (2 * numBins), sum (2 * numBins)
    {
        makeFftwPlannerThreadSafe();
        forward = fftwf_plan_dft_r2c_1d ((int) fftSize, time.data(), complexOf (spectrum.data()), FFTW_MEASURE);
        inverse = fftwf_plan_dft_c2r_1d ((int) fftSize, complexOf (spectrum.data()), time.data(), FFTW_MEASURE);

        // Each response segment, scaled by 1/N for FFTW's unnormalised inverse.
        for (size_t s = 0; s < numSegments; ++s)
        {
            std::fill (time.begin(), time.end(), 0.0f);
            const auto start = s * segmentLength;
            for (size_t i = 0; i < segmentLength && start + i < responseLength; ++i)
                time[i] = response[start + i] / (float) fftSize;
            fftwf_execute (forward);
            split (spectrum.data(), responseSpectrum (s));
        }

        std::fill (time.begin(), time.end(), 0.0f);
        std::fill (inputSpectra.begin(), inputSpectra.end(), 0.0f);
        std::fill (overlap.begin(), overlap.end(), 0.0f);
        input.assign (fftSize, 0.0f);
    }

    ~FloorConvolver()
    {
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
    }

    FloorConvolver (const FloorConvolver&) = delete;
    FloorConvolver& operator= (const FloorConvolver&) = delete;

    // Replaces samples[0, count) with their convolution with the response,
    // without delay, for any count.
    void process (float* samples, size_t count)
    {
        for (size_t done = 0; done < count;)
        {
            const auto length = std::min (count - done, blockSize - position);
            const bool newHop = position == 0;
            std::copy (samples + done, samples + done + length, input.begin() + (std::ptrdiff_t) position);

            // The spectrum of the current, partly filled hop.
            std::copy (input.begin(), input.end(), time.begin());
            fftwf_execute (forward);
            split (spectrum.data(), inputSpectrum (current));

            // Older hops against later response segments: once per hop.
            if (newHop)
            {
                std::fill (older.begin(), older.end(), 0.0f);
                for (size_t s = 1; s < numSegments; ++s)
                    multiplyAdd (inputSpectrum ((current + s * hopsPerSegment) % history), responseSpectrum (s), older.data());
            }

            std::copy (older.begin(), older.end(), sum.begin());
            multiplyAdd (inputSpectrum (current), responseSpectrum (0), sum.data());
            interleave (sum.data(), spectrum.data());
            fftwf_execute (inverse);

            for (size_t i = 0; i < length; ++i)
                samples[done + i] = time[position + i] + overlap[position + i];

            position += length;
            done += length;

            if (position == blockSize)
            {
                // The part of this hop's result that falls after it.
                for (size_t i = blockSize; i < fftSize; ++i)
                    overlap[i - blockSize] = time[i] + (i + blockSize < fftSize ? overlap[i] : 0.0f);
                std::fill (input.begin(), input.end(), 0.0f);
                position = 0;
                current = current == 0 ? history - 1 : current - 1;
            }
        }
    }

    size_t getFftSize() const { return fftSize; }
    size_t getNumSegments() const { return numSegments; }

private:
    static size_t nextPowerOfTwo (size_t n)
    {
        size_t p = 1;
        while (p < n) p <<= 1;
        return p;
    }

    static fftwf_complex* complexOf (float* p) { return reinterpret_cast<fftwf_complex*> (p); }

    float* inputSpectrum (size_t hop) { return inputSpectra.data() + hop * numBins * 2; }
    float* responseSpectrum (size_t segment) { return responseSpectra.data() + segment * numBins * 2; }

    // Interleaved complex to split: real parts first, then imaginary parts.
    void split (const float* interleaved, float* out) const
    {
        for (size_t k = 0; k < numBins; ++k)
        {
            out[k] = interleaved[2 * k];
            out[numBins + k] = interleaved[2 * k + 1];
        }
    }

    void interleave (const float* in, float* interleaved) const
    {
        for (size_t k = 0; k < numBins; ++k)
        {
            interleaved[2 * k] = in[k];
            interleaved[2 * k + 1] = in[numBins + k];
        }
    }

    void multiplyAdd (const float* __restrict x, const float* __restrict h, float* __restrict y) const
    {
        const auto* xr = x; const auto* xi = x + numBins;
        const auto* hr = h; const auto* hi = h + numBins;
        auto* yr = y; auto* yi = y + numBins;
        for (size_t k = 0; k < numBins; ++k)
        {
            yr[k] += xr[k] * hr[k] - xi[k] * hi[k];
            yi[k] += xr[k] * hi[k] + xi[k] * hr[k];
        }
    }

    template <typename T>
    struct FftwAllocator
    {
        using value_type = T;
        FftwAllocator() = default;
        template <typename U> FftwAllocator (const FftwAllocator<U>&) {}
        T* allocate (size_t n) { return static_cast<T*> (fftwf_malloc (n * sizeof (T))); }
        void deallocate (T* p, size_t) { fftwf_free (p); }
        bool operator== (const FftwAllocator&) const { return true; }
        bool operator!= (const FftwAllocator&) const { return false; }
    };
    using Buffer = std::vector<float, FftwAllocator<float>>;

    const size_t blockSize, fftSize, segmentLength, hopsPerSegment, numSegments, numBins, history;
    Buffer time, spectrum, overlap, inputSpectra, responseSpectra, older, sum, input;
    fftwf_plan forward = nullptr, inverse = nullptr;
    size_t position = 0, current = 0;
};
