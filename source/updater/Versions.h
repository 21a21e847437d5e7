#pragma once

#include "updater/Catalog.h"

/** Version comparison, the minimum-system rule and where catalog items live on disk. */
namespace velt::updater
{
/** 1 when a is newer, -1 when b is newer, 0 when they count as equal. Each dotted piece
    counts by the number it starts with, however many digits it has. Any thread. */
int compareVersions (const juce::String& a, const juce::String& b);

/** True when the item may run on this computer's system version. */
bool runsHere (const Item& item);

/** The installed plug-in bundle ("au" or any other format for VST3), or an empty file. */
juce::File pluginBundle (const Item& item, const juce::String& format);

/** The application bundle in home/Applications when it exists, else in /Applications. */
juce::File appBundle (const Item& item);

/** Empty when not installed, "0" when installed without a readable version, else the
        bundle's version. The running hub's own item answers selfVersion. */
juce::String installedVersion (const Item& item, const juce::String& selfVersion, const juce::String& selfId);
}
