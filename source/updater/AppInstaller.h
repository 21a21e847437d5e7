#pragma once

#include "updater/Entry.h"
#include "updater/FreeSpace.h"
#include "updater/InstallOutcome.h"

/** Installing or replacing an application other than the hub (the sibling application)
    once its files have arrived: in place through the install script while the
    application is closed, or through its installer package. */
namespace velt::updater::appInstaller
{
/** Where the application goes and where the installer keeps its files. */
struct Places
{
    juce::File app; // the application bundle to install or replace
    juce::File cache; // the update cache: scripts, the previous folder, the lock
    juce::File log; // the install log
    freeSpace::Margin space; // what the unpack beside the application leaves free on its disk
};

/** cache / (id + "-install.sh"), made one legal file name whatever the id says. */
juce::File scriptFor (const juce::File& cache, const juce::String& id);

/** True when the bundle's folder exists and is writable, and the bundle is missing or
    writable too. Reads the file system: a background thread, or the message thread for
    one bundle at a time. */
bool canReplace (const juce::File& bundle);

/** True when the running hub's own bundle can be replaced in place: a writable ".app" in
    the shared Applications folder, in a writable folder. Same threads as canReplace. */
bool canReplaceApp();

/** True when the bundle is one named child of one of the Applications folders, so a
    catalog name with a path in it can never point the installer anywhere else. */
bool isInApplications (const juce::File& app);

/** The first step for a downloaded entry. installedNow is the installed version read
    just now. In place (a zip, no package asked for, the place writable): the version
    already current gives justInstalled; the application running or the lock held leaves
    it downloaded; the zip's content plus the margin not fitting on the application's disk
    (where the script unpacks it) fails with the sentence saying what it needs; otherwise
    the install script is written and the answer is installing with Next::runScript.
    Otherwise the first package is opened once (installing,
    "Finish in Apple's installer"); with nothing to open the entry keeps its state. Reads
    and writes the disk: a background thread only. */
InstallOutcome begin (const Entry& entry, const juce::String& installedNow, const Places& places);

/** The install job, on a background thread: runs the script with /bin/sh, appends its
    record to the log and answers the exit code (-1 when the script didn't start or was
    stopped). The script runs as long as it keeps going: it is stopped only after
    idleLimitMs without output and without its unpack folders beside the application
    (in the applications folder) growing or changing, so a large application on a slow
    disk gets the time it needs and a hung one does not hold the install for ever. */
int runScript (const juce::File& script, const juce::String& id, const juce::String& version, const juce::File& log,
               const juce::File& applications, int idleLimitMs = 180000);

/** What the script's exit code means for the entry: installed, waiting for the lock,
    the package opened or fetched, or failed with a sentence chosen by the code. */
InstallOutcome finish (const Entry& entry, int exitCode, const juce::String& installedNow);

//==============================================================================
/** The steps as the manager's background jobs run them, on a copy of the entry, each with
    the installed version read afresh (in the outcome's installed): begin in the cache and
    Applications folders; the install script and what its exit code means (finish); and, while
    Apple's installer has the package, whether the version on disk caught up (justInstalled
    when it did, else the entry's own state and message). Read and write the disk: a
    background thread only. */
InstallOutcome beginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                         const freeSpace::Margin& space);
InstallOutcome scriptJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                          const freeSpace::Margin& space);
InstallOutcome installerJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                             const freeSpace::Margin& space);

/** The sentence for a failed install script, by its exit code. */
juce::String failureMessage (int exitCode, const juce::String& name);
}
