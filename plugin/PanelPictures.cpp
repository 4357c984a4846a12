#include "PanelPictures.h"

#include <BinaryData.h>

namespace
{
struct Resource { const char* data; int size; };

Resource resourceOf (PanelPictures::Picture picture)
{
    switch (picture)
    {
        case PanelPictures::bothOff:     return { BinaryData::panel_both_off_png,     BinaryData::panel_both_off_pngSize };
        case PanelPictures::powerOnly:   return { BinaryData::panel_power_only_png,   BinaryData::panel_power_only_pngSize };
        case PanelPictures::limiterOnly: return { BinaryData::panel_limiter_only_png, BinaryData::panel_limiter_only_pngSize };
        case PanelPictures::bothOn:
        case PanelPictures::numPictures: break;
    }
    return { BinaryData::panel_both_on_png, BinaryData::panel_both_on_pngSize };
}
} // namespace

PanelPictures::Picture PanelPictures::forState (bool power, bool limiter)
{
    return power ? (limiter ? bothOn : powerOnly) : (limiter ? limiterOnly : bothOff);
}

PanelPictures::PanelPictures() : juce::Thread ("Panel pictures")
{
    startThread();
}

PanelPictures::~PanelPictures()
{
    // Waits for at most the picture being decoded.
    stopThread (-1);
}

juce::Image PanelPictures::get (Picture picture) const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    return pictures[picture];
}

void PanelPictures::want (Picture picture)
{
    wanted = picture;
}

bool PanelPictures::waitUntilDecoded (int timeoutMilliseconds) const
{
    return allDecoded.wait ((double) timeoutMilliseconds);
}

void PanelPictures::run()
{
    bool done[numPictures] {};
    for (int decoded = 0; decoded < numPictures && ! threadShouldExit(); ++decoded)
    {
        // The wanted picture, or else the first one not done yet.
        auto next = (Picture) wanted.load();
        for (int p = 0; done[next] && p < numPictures; ++p)
            next = (Picture) p;
        done[next] = true;

        // Through the image cache: a window opened again soon after the last
        // one closed finds its pictures there.
        const auto resource = resourceOf (next);
        auto image = juce::ImageCache::getFromMemory (resource.data, resource.size);
        {
            const juce::SpinLock::ScopedLockType hold (lock);
            pictures[next] = image;
        }
        sendChangeMessage();
    }
    allDecoded.signal();
}
