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

// The picture's key in JUCE's image cache.
juce::int64 cacheKey (PanelPictures::Picture picture)
{
    return (juce::int64) (juce::pointer_sized_int) resourceOf (picture).data;
}
} // namespace

JUCE_IMPLEMENT_SINGLETON (PanelPictures)

PanelPictures::Picture PanelPictures::forState (bool power, bool limiter)
{
    return power ? (limiter ? bothOn : powerOnly) : (limiter ? limiterOnly : bothOff);
}

PanelPictures& PanelPictures::instance()
{
    // JUCE deletes its shutdown-time objects newest first. The image cache,
    // which the thread uses, is made first, so that it outlives this; at this
    // point it holds none of the pictures.
    if (getInstanceWithoutCreating() == nullptr)
        juce::ImageCache::releaseUnusedImages();
    return *getInstance();
}

PanelPictures::PanelPictures() : juce::Thread ("Panel pictures")
{
    startThread();
}

PanelPictures::~PanelPictures()
{
    // At shutdown: waits for at most the picture being decoded.
    stopThread (-1);
    clearSingletonInstance();
}

void PanelPictures::open (Picture first)
{
    // Pictures still in the image cache from an earlier window are there for
    // the first paint.
    juce::Image cached[numPictures];
    for (int p = 0; p < numPictures; ++p)
        cached[p] = juce::ImageCache::getFromHashCode (cacheKey ((Picture) p));

    want (first);
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        ++openWindows;
        for (int p = 0; p < numPictures; ++p)
            if (! decoded[p] && cached[p].isValid())
                adopt ((Picture) p, cached[p]);
    }
    notify();
}

void PanelPictures::close()
{
    const juce::SpinLock::ScopedLockType hold (lock);
    if (--openWindows > 0)
        return;
    for (int p = 0; p < numPictures; ++p)
    {
        pictures[p] = {};
        decoded[p] = false;
    }
    allDecoded.reset();
}

juce::Image PanelPictures::get (Picture picture) const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    return pictures[picture];
}

void PanelPictures::want (Picture picture)
{
    wanted = picture;
    notify();
}

bool PanelPictures::waitUntilDecoded (int timeoutMilliseconds) const
{
    return allDecoded.wait ((double) timeoutMilliseconds);
}

void PanelPictures::run()
{
    while (! threadShouldExit())
    {
        if (decodeNext())
            sendChangeMessage();
        else
            wait (-1);
    }
}

bool PanelPictures::decodeNext()
{
    // The wanted picture, or else the first one missing; nothing while no
    // window is open.
    auto next = (Picture) wanted.load();
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        if (openWindows == 0)
            return false;
        for (int p = 0; decoded[next] && p < numPictures; ++p)
            next = (Picture) p;
        if (decoded[next])
            return false;
    }

    // Through the image cache: a window opened again soon after the last one
    // closed finds its pictures there, even one decoded after it closed. A
    // picture that fails to decode stays empty, and its window black.
    auto image = juce::ImageCache::getFromHashCode (cacheKey (next));
    if (! image.isValid())
    {
        const auto resource = resourceOf (next);
        image = juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
        if (image.isValid())
            juce::ImageCache::addImageToCache (image, cacheKey (next));
    }

    const juce::SpinLock::ScopedLockType hold (lock);
    if (openWindows == 0)
        return false;
    adopt (next, image);
    return true;
}

void PanelPictures::adopt (Picture picture, const juce::Image& image)
{
    pictures[picture] = image;
    decoded[picture] = true;
    if (std::all_of (std::begin (decoded), std::end (decoded), [] (bool d) { return d; }))
        allDecoded.signal();
}
