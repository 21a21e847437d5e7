#include "updater/Settings.h"

#include <atomic>

namespace velt
{
namespace
{
    std::atomic<bool> hubCopy { false };
}

void Settings::useHubCopy()
{
    hubCopy = true;
}

Settings::Settings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = hubCopy ? "Hub" : "TORVALE";
    options.folderName = hubCopy ? "TORVALE/Hub" : "TORVALE";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 1500;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;

    properties.setStorageParameters (options);
}

Settings::~Settings()
{
    properties.saveIfNeeded();
    properties.closeFiles();
}

void Settings::flush()
{
    properties.saveIfNeeded();
}

juce::PropertiesFile& Settings::get()
{
    // getUserSettings only fails when no storage parameters were set, which the
    // constructor always does.
    return *properties.getUserSettings();
}

juce::String Settings::getString (const char* key, const juce::String& defaultValue)
{
    return get().getValue (juce::String::fromUTF8 (key), defaultValue);
}

double Settings::getDouble (const char* key, double defaultValue)
{
    return get().getDoubleValue (juce::String::fromUTF8 (key), defaultValue);
}

bool Settings::getBool (const char* key, bool defaultValue)
{
    return get().getBoolValue (juce::String::fromUTF8 (key), defaultValue);
}

void Settings::set (const char* key, const juce::var& value)
{
    get().setValue (juce::String::fromUTF8 (key), value);
}

std::unique_ptr<juce::XmlElement> Settings::getXml (const char* key)
{
    return get().getXmlValue (juce::String::fromUTF8 (key));
}

void Settings::setXml (const char* key, const juce::XmlElement* element)
{
    if (element == nullptr)
        get().removeValue (juce::String::fromUTF8 (key));
    else
        get().setValue (juce::String::fromUTF8 (key), element);
}

juce::File Settings::getFile()
{
    return get().getFile();
}
}
