#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace velt::test
{
/** Makes a new empty folder, points $HOME at it and answers it. */
juce::File makeFreshHome();

/** Runs the message loop until the condition holds or the time-out passes; answers
    whether the condition held. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Runs the message loop for the given time. */
void pumpFor (int milliseconds);

/** Counts the change messages of a broadcaster and runs onChange after each. */
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        ++count;

        if (onChange != nullptr)
            onChange();
    }

    int count = 0;
    std::function<void()> onChange;
};

/** A folder on another file system than the temporary folder (and so than every test
    home): /dev/shm, a memory file system. An empty file where there is no such folder;
    tests that need one skip then, and say so. */
juce::File anotherDisk();

/** True when the two paths lie on one file system. */
bool onOneDisk (const juce::File& a, const juce::File& b);

/** A fresh temporary folder, deleted with the object. */
class TempFolder final
{
public:
    TempFolder();

    /** A fresh folder inside this one instead (anotherDisk(), say). */
    explicit TempFolder (const juce::File& parent);
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** While it lives, no file this process writes may grow past the given size, as on a disk
    that fills up there: a write past it falls short or fails instead of ending the process.
    Made and ended on one thread; it holds for every thread meanwhile. */
class FileSizeLimit final
{
public:
    explicit FileSizeLimit (juce::int64 bytes);
    ~FileSizeLimit();

private:
    void (*oldHandler) (int) = nullptr;
    juce::int64 oldLimit = 0;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};
}
