#pragma once

/** The words the catalog, the settings file and the code share. A catalog written by the
    maker's tool and a settings file written by an earlier hub spell them exactly so. */
namespace velt::updater
{
/** The "type" of a catalog file. */
namespace fileType
{
    inline constexpr const char* app = "app"; // a zip holding the application bundle
    inline constexpr const char* pkg = "pkg"; // the application's installer package
    inline constexpr const char* vst3 = "vst3"; // a zip holding the VST3 bundle
    inline constexpr const char* au = "au"; // a zip holding the Audio Unit bundle
}

/** The "kind" of a catalog item: "app" is an application; any other kind is a plug-in. */
namespace kind
{
    inline constexpr const char* app = "app";
}

/** Catalog ids with a role of their own; every other id is a plug-in's. */
namespace ids
{
    inline constexpr const char* sibling = "torvale"; // the sibling application TORVALE
    inline constexpr const char* hub = "torvale-hub"; // the hub itself
}

/** Keys of the settings store. */
namespace keys
{
    inline constexpr const char* automatic = "updates.auto";
    inline constexpr const char* lastCheck = "updates.lastCheck";
    inline constexpr const char* catalogSequence = "updates.catalogSequence"; // the highest accepted
    inline constexpr const char* lastRunVersion = "updates.lastRunVersion";
    inline constexpr const char* notesPrefix = "updates.notes."; // followed by a version
}
}
