#include "Partitioning.h"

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
} // namespace

Partitioning choosePartitioning (size_t responseLength, size_t maxBlockSize)
{
    Partitioning p;
    p.blockSize = nextPowerOfTwo (maxBlockSize == 0 ? 1 : maxBlockSize);
    const auto block = p.blockSize;

    // Blocks up to 128 samples defer the response after 512 samples and two
    // blocks to partitions of 512.
    constexpr size_t largestDeferringBlock = 128, tailPartition = 512;

    if (block <= largestDeferringBlock && responseLength > tailPartition + 2 * block)
    {
        p.headFftSize = block >= 32 ? 2 * block : 4 * block;
        p.tails = { tailPartition };
        p.headLength = p.tailStart (0);
    }
    else
    {
        p.headFftSize = block > 128 ? 2 * block : 4 * block;
        p.headLength = responseLength;
    }

    return p;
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
