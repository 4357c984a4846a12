#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The four panel pictures, decoded off the message thread, so that opening a
// window never waits for them and closing one never waits for a decode.
//
// One object per process, made when the first window opens: instances whose
// window never opens decode nothing. Its thread decodes while a window is
// open, the picture a window needs first, and sleeps otherwise. The pictures
// are held while a window is open; after the last one closes they stay in
// JUCE's image cache for a while, as any image from it does, and a window
// opened meanwhile paints them at once. Listeners hear of each newly decoded
// picture on the message thread.
class PanelPictures : public juce::ChangeBroadcaster,
                      private juce::Thread,
                      private juce::DeletedAtShutdown
{
public:
    enum Picture { bothOff, powerOnly, limiterOnly, bothOn, numPictures };
    static Picture forState (bool power, bool limiter);

    // The process's one object, made on first use. Message thread.
    static PanelPictures& instance();

    // A window opens, needing this picture first; a window closes. Message thread.
    void open (Picture first);
    void close();

    // An empty image until the picture is decoded. Any thread.
    juce::Image get (Picture) const;

    // Decodes this picture next, unless it is decoded already.
    void want (Picture);

    // For tests and benchmarks, while a window is open: true once all four are decoded.
    bool waitUntilDecoded (int timeoutMilliseconds) const;

    JUCE_DECLARE_SINGLETON (PanelPictures, false)

private:
    PanelPictures();
    ~PanelPictures() override;

    void run() override;
    bool decodeNext();
    void adopt (Picture, const juce::Image&); // with the lock held

    mutable juce::SpinLock lock;
    juce::Image pictures[numPictures];
    bool decoded[numPictures] {}; // tried, even if the decoder failed
    int openWindows = 0;
    std::atomic<int> wanted { powerOnly };
    juce::WaitableEvent allDecoded { true };

    JUCE_DECLARE_NON_COPYABLE (PanelPictures)
};
