#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace velt
{
/** The hub's small persistent key/value store.

    A thin layer over juce::ApplicationProperties (user settings only, XML, saved 1500 ms
    after the last change). The same class serves the sibling application, which keeps its
    own file; the hub calls useHubCopy before constructing the store so it only ever opens
    its own Hub.settings.
*/
class Settings final
{
public:
    /** Selects the hub's own file for every store constructed afterwards. */
    static void useHubCopy();

    Settings();
    ~Settings();

    /** Saves now if anything changed since the last save. */
    void flush();

    /** The underlying property set, for callers that need more than the operations here. */
    juce::PropertiesFile& get();

    juce::String getString (const char* key, const juce::String& defaultValue = {});
    double getDouble (const char* key, double defaultValue = 0.0);
    bool getBool (const char* key, bool defaultValue = false);

    /** Stores a value; it reaches the disk after the save delay or at the next flush. */
    void set (const char* key, const juce::var& value);

    /** The value parsed as XML, or nullptr. */
    std::unique_ptr<juce::XmlElement> getXml (const char* key);

    /** Stores the element; nullptr removes the key. */
    void setXml (const char* key, const juce::XmlElement* element);

    /** The settings file in use. */
    juce::File getFile();

private:
    juce::ApplicationProperties properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
}
