#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Signed bundles and the zips that carry them, made on disk the way a release is made:
    real folders, sealed by the codesign stand-in, zipped by the zip tool with symbolic
    links kept. Also hand-made zips with exactly the entries a test names, hostile ones
    included (an absolute name, a ".." step, a path through a link of the archive, a NUL
    in a name, entries that overlap). */
namespace velt::test
{
/** What goes into a test bundle. */
struct BundleSpec
{
    /** CFBundleShortVersionString of its Info.plist. */
    juce::String version { "1.0.0" };

    /** CFBundleExecutable, the file in Contents/MacOS; empty: the bundle's name without
        its extension. */
    juce::String executable;

    /** The executable's text (it is made executable, so a shell script runs); empty: a
        script that exits 0. */
    juce::String program;

    /** The name of a bundle made (and signed first) in Contents/PlugIns, such as
        "Helper.bundle"; empty: none. */
    juce::String nestedBundle;

    /** Adds Contents/Resources/Info.link, a symbolic link to "../Info.plist". */
    bool withSymlink = false;

    /** Seals the bundle with "codesign --sign -". */
    bool sign = true;
};

/** A bundle of this version, sealed unless sign is false. */
BundleSpec bundleSpec (const juce::String& version, bool sign = true);

/** The CFBundleShortVersionString of a bundle on disk, or empty. */
juce::String versionOf (const juce::File& bundle);

/** The folder of the stand-in tools built with the tests. */
juce::File standinFolder();

/** Runs a program with arguments, waits at most timeoutMs for it, and answers its exit
    code (-1 when it did not start or did not end in time); its standard output and error
    go into output when given. A stand-in is run by its name: standinFolder()/name. */
int runTool (const juce::String& program, const juce::StringArray& arguments, juce::String* output = nullptr,
             int timeoutMs = 60000);

/** Makes the bundle folder as layout says (replacing anything there) and, when layout.sign
    is set, seals it. Answers whether everything worked. */
bool makeTestBundle (const juce::File& bundle, const BundleSpec& layout = {});

/** Seals a bundle with the codesign stand-in ("codesign --sign -"). */
bool signBundle (const juce::File& bundle);

/** Zips everything at the top of folder into zip (replacing it), keeping symbolic links
    as links (zip -y) and file permissions. */
bool zipFolder (const juce::File& folder, const juce::File& zip);

/** Makes a zip holding, at its top, one bundle per name (such as "TORVALE.app",
    "Delay.vst3"), each made by makeTestBundle with layout. A ".pkg" stand-in is such a zip
    with one ".app", saved under a ".pkg" name. Answers whether everything worked. */
bool makeBundleZip (const juce::File& zip, const juce::StringArray& bundleNames, const BundleSpec& layout = {});

/** One entry of a hand-made zip. */
struct ZipEntry
{
    enum class Kind
    {
        file,
        folder,
        link
    };

    Kind kind = Kind::file;

    /** The name exactly as stored: it may be absolute or hold "..". */
    juce::String name;

    /** A file's text, or a link's target. */
    juce::String content;

    /** The permission bits stored with the entry. */
    int mode = 0644;

    /** A file's content is written this many times over: a zip of zeros, small on disk,
        that unpacks to a lot. */
    int copies = 1;

    /** The size the archive states for a file, whatever its data holds; -1 states the
        true size. Only in zips of files. */
    juce::int64 declaredSize = -1;
};

/** Writes a zip holding exactly these entries, in this order, with Unix modes (Python's
    zipfile, which stores names as given; a "\u2400", the symbol for NUL, in a name is
    stored as a NUL byte; a declared size is written into the headers by hand). Answers
    whether it worked. */
bool makeZip (const juce::File& zip, const std::vector<ZipEntry>& entries);

/** Like makeZip, for files only, laid out the way a zip bomb lays them out: each entry's
    compressed data runs on over the next entry's local header and data. Every entry reads
    back with its CRC right, yet they share their bytes. */
bool makeOverlappingZip (const juce::File& zip, const std::vector<ZipEntry>& entries);

/** Makes the spctl stand-in refuse every assessment for the current $HOME, or stop
    refusing. */
void refuseAssessments (bool refuse);
}
