#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// The four panel pictures, decoded off the message thread: opening a window
// never waits for them. One object per process, made when the first window
// opens (juce::SharedResourcePointer), so instances whose window never opens
// decode nothing; decoded pictures also stay in JUCE's image cache for a while
// after the last window closes, as any image from it does.
//
// The picture a window needs first is decoded first. Listeners hear of each
// newly decoded picture on the message thread.
class PanelPictures : public juce::ChangeBroadcaster, private juce::Thread
{
public:
    enum Picture { bothOff, powerOnly, limiterOnly, bothOn, numPictures };
    static Picture forState (bool power, bool limiter);

    PanelPictures();
    ~PanelPictures() override;

    // An empty image until the picture is decoded. Any thread.
    juce::Image get (Picture) const;

    // Decodes this picture next, unless it is decoded already.
    void want (Picture);

    // For tests and benchmarks: true once all four are decoded.
    bool waitUntilDecoded (int timeoutMilliseconds) const;

private:
    void run() override;

    mutable juce::SpinLock lock;
    juce::Image pictures[numPictures];
    std::atomic<int> wanted { powerOnly };
    juce::WaitableEvent allDecoded { true };

    JUCE_DECLARE_NON_COPYABLE (PanelPictures)
};
