#pragma once

#include "look/Theme.h"

#include <vector>

namespace velt
{
/** The family's fifteen built-in themes. The list is built once, on first use, and lives
    until the process ends, so every reference handed out stays valid. */
class ThemeLibrary final
{
public:
    ThemeLibrary() = delete;

    /** Every built-in theme, "veltGold" first. */
    static const std::vector<Theme>& getBuiltIn();

    /** The first theme, "veltGold". */
    static const Theme& getDefault();

    /** The theme with exactly this id (case-sensitive), or the default when none has it. */
    static const Theme& findById (const juce::String& id);
};
}
