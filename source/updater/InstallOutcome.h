#pragma once

#include "updater/Entry.h"

namespace velt::updater
{
/** What an installer answers for one entry: its next state, the
    sentence for the user (empty when there is nothing to tell) and what the manager must
    do next. The installers work on copies; the manager applies this to the entry. */
struct InstallOutcome
{
    enum class Next
    {
        nothing,
        runScript, // start the install job on the script that was written
        fetchPackage // download the item's installer package and try again with it
    };

    EntryState state = EntryState::upToDate;
    juce::String message;
    Next next = Next::nothing;
    juce::String installed {}; // the version on disk once the step was done, where the step read it
};
}
