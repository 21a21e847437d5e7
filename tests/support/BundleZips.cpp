/*
 * Builds bundle folders on disk and packs them, or a list of hand-made entries, into zips by
 * running external programs. makeBundleZip fills a staging folder through makeTestBundle, which
 * can sign each bundle through signBundle, and then gives the folder to zipFolder. makeZip and
 * makeOverlappingZip pass their entries as JSON to a Python script instead. Signing and zipping go
 * through runTool and count as done on exit code 0. Building steps are chained with &&, so the
 * first failure skips the later ones and comes back as false.
 */
#include "BundleZips.h"

#include "Bundles.h"

#include "updater/InfoPlist.h"

#include "StandinPolicy.h"

namespace velt::test
{
namespace
{
    // Writes UTF-8 without a byte order mark and with "\n" line ends, so a script's "#!" stays the
    // first two bytes of its file.
    bool writeText (const juce::File& file, const juce::String& text)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithText (text, false, false, "\n");
    }
}

juce::File standinFolder()
{
    return juce::File (VELT_STANDIN_FOLDER);
}

int runTool (const juce::String& program, const juce::StringArray& arguments, juce::String* output, int timeoutMs)
{
    // A program holding a slash, such as "/bin/sh", runs as given; a bare name such as "codesign"
    // becomes a path in standinFolder(), so the system's own tool of that name is not picked up.
    juce::StringArray command (program.containsChar ('/') ? program : standinFolder().getChildFile (program).getFullPathName());
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;

    const auto text = process.readAllProcessOutput();

    // Handed over before the exit is checked, so the text also reaches a caller whose program
    // failed; it stays untouched when the program did not start.
    if (output != nullptr)
        *output = text;

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return -1;
    }

    return (int) process.getExitCode();
}

bool makeTestBundle (const juce::File& bundle, const BundleSpec& layout)
{
    // Leftovers of an earlier bundle would otherwise be sealed into the new one.
    bundle.deleteRecursively();

    const auto name = bundle.getFileNameWithoutExtension();
    // For "Helper.bundle" with no executable set, both the plist entry and the file in
    // Contents/MacOS are called "Helper"; the two must match.
    const auto executable = layout.executable.isNotEmpty() ? layout.executable : name;
    const auto program = bundle.getChildFile ("Contents/MacOS").getChildFile (executable);

    bool made = writeText (bundle.getChildFile ("Contents/Info.plist"), infoPlistText (layout.version, name, executable))
        && writeText (program, layout.program.isNotEmpty() ? layout.program : "#!/bin/sh\nexit 0\n")
        && program.setExecutePermission (true);

    if (layout.withSymlink)
        made = made && bundle.getChildFile ("Contents/Resources").createDirectory()
            && juce::File::createSymbolicLink (bundle.getChildFile ("Contents/Resources/Info.link"), "../Info.plist", true);

    if (layout.nestedBundle.isNotEmpty())
    {
        // Clearing nestedBundle ends the recursion after one level, and clearing executable lets
        // the inner bundle use its own name. Version and withSymlink carry over.
        auto inner = layout;
        inner.nestedBundle = {};
        inner.executable = {};
        inner.program = {};
        inner.sign = false; // signing the outer bundle signs the nested one first
        made = made && makeTestBundle (bundle.getChildFile ("Contents/PlugIns").getChildFile (layout.nestedBundle), inner);
    }

    // Sealing comes last, because a file changed or added afterwards would no longer match the
    // seal.
    return made && (! layout.sign || signBundle (bundle));
}

bool signBundle (const juce::File& bundle)
{
    return runTool ("codesign", { "--sign", "-", bundle.getFullPathName() }) == 0;
}

bool zipFolder (const juce::File& folder, const juce::File& zip)
{
    // The zip tool adds to an archive that already exists, so old entries would survive. The paths
    // reach the script as $1 and $2 ("sh" fills $0), so spaces in them need no escaping; the zip's
    // path must be absolute because of the cd.
    zip.deleteFile();
    // zip reads names relative to the folder it runs in; the shell changes into it.
    return runTool ("/bin/sh", { "-c", "cd \"$1\" && zip -q -r -y \"$2\" .", "sh", folder.getFullPathName(), zip.getFullPathName() }) == 0;
}

bool makeBundleZip (const juce::File& zip, const juce::StringArray& bundleNames, const BundleSpec& layout)
{
    // For "a.zip" this is "a.zip.staging" beside it, outside the folder being zipped.
    const auto staging = zip.getSiblingFile (zip.getFileName() + ".staging");
    staging.deleteRecursively();

    bool made = staging.createDirectory();

    for (const auto& name : bundleNames)
        made = made && makeTestBundle (staging.getChildFile (name), layout);

    made = made && zipFolder (staging, zip);
    // Runs after a failure too, so no half-made bundles stay behind.
    staging.deleteRecursively();
    return made;
}

namespace
{
    /** Runs make_zip.py with the entries and options; the test's thread. */
    bool runMakeZip (const juce::File& zip, const std::vector<ZipEntry>& entries, const juce::StringArray& options)
    {
        juce::Array<juce::var> list;

        for (const auto& entry : entries)
        {
            auto item = std::make_unique<juce::DynamicObject>();
            item->setProperty ("kind", entry.kind == ZipEntry::Kind::file ? "file" : entry.kind == ZipEntry::Kind::folder ? "folder"
                                                                                                                          : "link");
            item->setProperty ("name", entry.name);
            item->setProperty ("content", entry.content);
            item->setProperty ("mode", entry.mode);
            item->setProperty ("copies", entry.copies);

            // The default of -1 leaves the key out, which is how the script learns that no size
            // was declared.
            if (entry.declaredSize >= 0)
                item->setProperty ("declared", entry.declaredSize);
            list.add (juce::var (item.release()));
        }

        zip.deleteFile();
        juce::StringArray arguments { VELT_MAKE_ZIP_SCRIPT, zip.getFullPathName(), juce::JSON::toString (list, true) };
        arguments.addArray (options);
        return runTool ("/usr/bin/python3", arguments) == 0;
    }
}

bool makeZip (const juce::File& zip, const std::vector<ZipEntry>& entries)
{
    return runMakeZip (zip, entries, {});
}

bool makeOverlappingZip (const juce::File& zip, const std::vector<ZipEntry>& entries)
{
    return runMakeZip (zip, entries, { "--overlapping" });
}

void refuseAssessments (bool refuse)
{
    // The refusal is a file on disk that outlasts this call, so a test that turns it on has to
    // turn it off again.
    const auto policy = velt::standins::assessmentRefusalFile();

    if (refuse)
        writeText (policy, "refuse every assessment\n");
    else
        policy.deleteFile();
}
BundleSpec bundleSpec (const juce::String& version, bool sign)
{
    BundleSpec layout;
    layout.version = version;
    layout.sign = sign;
    return layout;
}

juce::String versionOf (const juce::File& bundle)
{
    return velt::updater::plist::value (bundle.getChildFile ("Contents/Info.plist"), "CFBundleShortVersionString");
}
}
