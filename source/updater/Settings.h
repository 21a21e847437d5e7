#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>

namespace velt
{
/** The hub's small persistent key/value store.

    Values live in a juce::PropertySet and are saved in the framework's XML properties
    format, 1500 ms after the last change (by a background job, so a large value never
    holds up the message thread) or at a flush (at once, on the calling thread). The same class serves the sibling
    application, which keeps its own file; the hub calls useHubCopy before constructing the
    store so it only ever opens its own Hub.settings.

    The store reads and writes the file itself, because the framework's properties file
    does neither safely: every value is saved as text and reads back exactly as it was set;
    a damaged file starts the store empty and is kept aside (Hub.settings.damaged), never
    overwritten; and a save lands whole or leaves the old file as it was.
*/
class Settings final : private juce::Timer
{
public:
    /** Selects the hub's own file for every store constructed afterwards. */
    static void useHubCopy();

    Settings();
    ~Settings() override;

    /** Saves now if anything changed since the last save; true when everything is on disk.
        A failed save keeps the values in memory, to be saved by a later flush. */
    bool flush();

    /** The underlying property set, for callers that need more than the operations here. */
    juce::PropertySet& get();

    juce::String getString (const char* key, const juce::String& defaultValue = {});
    double getDouble (const char* key, double defaultValue = 0.0);
    bool getBool (const char* key, bool defaultValue = false);

    /** Stores a value; it reaches the disk after the save delay or at the next flush. */
    void set (const char* key, const juce::var& value);

    /** Stores every value of the map, as set would one by one, but looks up the stored keys
        once for all of them, so a thousand values cost no more each than one. Message
        thread. */
    void setAll (const std::map<juce::String, juce::String>& pairs);

    /** The value parsed as XML, or nullptr. */
    std::unique_ptr<juce::XmlElement> getXml (const char* key);

    /** Stores the element; nullptr removes the key. */
    void setXml (const char* key, const juce::XmlElement* element);

    /** The settings file in use. */
    juce::File getFile();

private:
    /** The values, noting every change so that it is saved after the delay. */
    class Values final : public juce::PropertySet
    {
    public:
        explicit Values (Settings& owner);

        bool changed = false;

    private:
        void propertyChanged() override;

        Settings& owner;
    };

    /** What the store's saves share with its background saves: one write at a time, and the
        newest state on disk, so that an older snapshot never overwrites a newer one. */
    struct Saves;

    /** Writes this snapshot of the values unless a newer one is on disk already; true when
        the file holds it or a newer one. Any thread. */
    static bool write (Saves& saves, const juce::File& file, const juce::StringPairArray& snapshot, juce::uint64 generation);

    /** The values as they are now, a copy taken under their lock. */
    juce::StringPairArray snapshot();

    /** Message thread (the save delay's timer): hands the values to a background save. */
    void timerCallback() override;
    void load();

    juce::File file;
    std::shared_ptr<Saves> saves;
    juce::uint64 generation = 0; // counts the snapshots handed to a save
    Values values { *this };
    bool mayWrite = true; // false once a damaged file could not be put aside

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
}
