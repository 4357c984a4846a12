// The benchmark's cost floor does the same work as the plug-in: the same
// partitioning and FFT size at each block size, the same result.

#include "FloorConvolver.h"
#include "ProcessorRig.h"
#include "ReferenceConvolution.h"

#include <gtest/gtest.h>

TEST (Fft, FloorConvolverMatchesThePluginAtItsOwnPartitioning)
{
    struct Case { double rate; int block; };
    const Case cases[] = { { 44100.0, 32 }, { 44100.0, 128 }, { 44100.0, 256 }, { 44100.0, 2048 },
                           { 96000.0, 64 }, { 96000.0, 512 } };
    const auto trimmedLength = expectedResponse().size();

    for (const auto& c : cases)
    {
        // The response exactly as the plug-in holds it at this rate: its answer
        // to a click, as long as the trimmed, resampled response.
        const auto length = (size_t) std::lround ((double) trimmedLength * c.rate / 44100.0);
        std::vector<float> click (length, 0.0f);
        click[0] = 1.0f;
        const auto response = Rig (1, c.block, c.rate).run (click, c.block)[0];

        const auto x = noise (4 * c.block + 3000, 0.5f, c.block);
        const auto plugin = Rig (1, c.block, c.rate).run (x, c.block)[0];

        FloorConvolver floor (response.data(), response.size(), (size_t) c.block);
        auto y = x;
        for (size_t start = 0; start < y.size(); start += (size_t) c.block)
            floor.process (y.data() + start, std::min ((size_t) c.block, y.size() - start));

        EXPECT_LT (maxDifference (y, plugin), 1.0e-5f) << c.rate << " Hz, block " << c.block;
        EXPECT_EQ (floor.getFftSize(), (size_t) (c.block > 128 ? 2 * c.block : 4 * c.block));
    }
}
