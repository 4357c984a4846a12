#include "Partitioning.h"

#include <algorithm>
#include <cmath>

namespace velmoria
{
namespace
{
size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

size_t divideRoundingUp (size_t a, size_t b) { return (a + b - 1) / b; }

// What the engine's pieces cost, in nanoseconds, for transform sizes 2^6 to
// 2^15: a forward and an inverse transform with their half-spectrum passes,
// and one spectrum's multiply-accumulate. Measured with FFTW's SIMD plans
// and the AVX2 multiply-accumulate on an x86-64 server (medians, in cache);
// only their proportions matter, and other machines' are alike.
constexpr double transformCosts[] = { 125.0, 184.0, 305.0, 555.0, 1353.0, 3337.0, 6441.0, 14074.0, 31861.0, 85853.0 };
constexpr double productCosts[]   = { 6.9,   8.8,   14.0,  27.0,  47.8,   94.5,   250.6,  477.1,   948.1,   1789.5 };
constexpr size_t smallestCosted = 64, largestCosted = 32768;

double tableCost (const double* table, size_t fftSize)
{
    if (fftSize < smallestCosted)
        return table[0];

    size_t index = 0;
    for (auto n = smallestCosted; n < std::min (fftSize, largestCosted); n <<= 1)
        ++index;

    // Beyond the table, n log n from its last entry.
    const auto scale = fftSize <= largestCosted ? 1.0
                                                : (double) fftSize * std::log2 ((double) fftSize)
                                                      / ((double) largestCosted * std::log2 ((double) largestCosted));
    return table[index] * scale;
}

double transformCost (size_t fftSize) { return tableCost (transformCosts, fftSize); }
double productCost (size_t fftSize)   { return tableCost (productCosts, fftSize); }

struct Predicted
{
    double perSample;  // over a whole cycle
    double worstBlock; // the heaviest block
};

Predicted predict (const Partitioning& p, size_t responseLength)
{
    const auto block = p.blockSize;
    const auto headSegments = std::max ((size_t) 1, divideRoundingUp (p.headLength, p.headFftSize - block));
    const auto headBlock = transformCost (p.headFftSize) + (double) headSegments * productCost (p.headFftSize);

    Predicted result { headBlock / (double) block, headBlock };

    for (size_t k = 0; k < p.tails.size(); ++k)
    {
        const auto partition = p.tails[k];
        const auto fftSize = 2 * partition;
        const auto end = k + 1 < p.tails.size() ? p.tailStart (k + 1) : responseLength;
        const auto segments = std::max ((size_t) 1, divideRoundingUp (end - p.tailStart (k), partition));
        const auto transform = transformCost (fftSize), product = productCost (fftSize);

        result.perSample += (transform + (double) segments * product) / (double) partition;

        // One block transforms forward, one back, the others share the products.
        const auto shares = partition / block - 2;
        const auto share = (double) divideRoundingUp (segments - 1, shares) * product;
        result.worstBlock += std::max ({ transform / 2 + product, transform / 2, share });
    }

    return result;
}

// The partitioning the engine had before it chose by cost: for blocks up to
// 128 samples, the response after 512 samples and two blocks in partitions
// of 512; otherwise uniform. No block of a chosen partitioning may be heavier
// than this one's heaviest.
Partitioning reference (size_t responseLength, size_t block)
{
    Partitioning p;
    p.blockSize = block;

    if (block <= 128 && responseLength > 512 + 2 * block)
    {
        p.headFftSize = block >= 32 ? 2 * block : 4 * block;
        p.tails = { 512 };
        p.headLength = p.tailStart (0);
    }
    else
    {
        p.headFftSize = block > 128 ? 2 * block : 4 * block;
        p.headLength = responseLength;
    }

    return p;
}
} // namespace

Partitioning choosePartitioning (size_t responseLength, size_t maxBlockSize)
{
    const auto block = nextPowerOfTwo (std::max ((size_t) 1, maxBlockSize));
    auto best = reference (responseLength, block);

    // Below 32 samples the transforms are smaller than any the costs were measured for.
    if (block < 32)
        return best;

    const auto bound = predict (best, responseLength);

    // The cost model is good to about 10 %: another partitioning is taken
    // only for a clear gain, and its heaviest block is the reference's
    // within what the model can tell apart.
    auto bestCost = bound.perSample * 0.95;

    const auto consider = [&] (std::vector<size_t> tails)
    {
        Partitioning p;
        p.blockSize = block;
        p.headFftSize = block >= 32 ? 2 * block : 4 * block;
        p.tails = std::move (tails);
        p.headLength = p.tails.empty() ? responseLength : p.tailStart (0);

        if (! p.tails.empty() && p.tailStart (p.tails.size() - 1) >= responseLength)
            return;

        const auto predicted = predict (p, responseLength);
        if (predicted.perSample < bestCost && predicted.worstBlock <= bound.worstBlock * 1.05)
        {
            best = p;
            bestCost = predicted.perSample;
        }
    };

    consider ({});
    for (auto first = 4 * block; 2 * first <= largestCosted; first <<= 1)
    {
        consider ({ first });
        for (auto second = 2 * first; 2 * second <= largestCosted; second <<= 1)
            consider ({ first, second });
    }

    return best;
}

std::string Partitioning::describe() const
{
    auto text = "block " + std::to_string (blockSize) + ": " + std::to_string (headLength) + " samples in FFT "
                + std::to_string (headFftSize);

    for (size_t k = 0; k < tails.size(); ++k)
        text += (k == 0 ? ", then partitions of " : ", then of ") + std::to_string (tails[k]);

    return text;
}
} // namespace velmoria
