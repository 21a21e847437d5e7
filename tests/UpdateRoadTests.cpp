// The whole road of an update through the real hub: a hub built with the demo's host and key,
// its real window on a private X server, the real update service, the stand-ins of the system
// tools and the demo's own TORVALE. The road itself is driven by the demo's driver
// (tools/demo/run-demo, the same one scripts/run uses without a display); the failure roads
// start the hub against a changed copy of the demo's site. Screenshots of every step stay in
// build/demo-e2e for a person to look at.
//
// Uses what tools/demo/demo.sh prepared below build/demo (scripts/test prepares it first).

#include "BundleZips.h"
#include "PublishCore.h"
#include "TestSupport.h"
#include "XServer.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

using velt::test::versionOf;
using velt::test::XServer;

namespace
{
const juce::File sourceFolder (VELT_SOURCE_FOLDER);
const juce::File buildFolder (VELT_BUILD_FOLDER);
const juce::File demo = buildFolder.getChildFile ("demo");
const juce::File keptScreens = buildFolder.getChildFile ("demo-e2e");

const juce::String sharedRootName ("Macintosh HD");
const juce::String oldTorvale ("2.0.0"), newTorvale ("2.1.0");
const juce::String oldPlugins ("1.1.0"), newPlugins ("1.2.0");
const juce::String verbZip ("VELT-Demo-Verb-1.2.0.vst3.zip"), echoZip ("VELT-Demo-Echo-1.2.0.au.zip");
const juce::String torvaleZip ("TORVALE-2.1.0.zip");

/** Runs a command and answers its exit status (-1 when it did not end in time). */
int runCommand (const juce::StringArray& command, int timeoutMs = 60000, const juce::File& output = {})
{
    return velt::test::waitForExit (velt::test::launchProcess (command, output), timeoutMs);
}

/** Runs a bash command line with the demo's functions (tools/demo/demo.sh) at hand; the
    arguments are $1, $2, ... */
int demoShell (const juce::String& script, const juce::StringArray& arguments = {})
{
    juce::StringArray command { "bash", "-c",
                                "set -euo pipefail; TOP=\"" + sourceFolder.getFullPathName() + "\"; BUILD=\""
                                    + buildFolder.getFullPathName() + "\"; source \"$TOP/tools/demo/demo.sh\"; " + script,
                                "demo" };
    command.addArray (arguments);
    return runCommand (command);
}

bool demoIsPrepared()
{
    return demo.getChildFile ("bundles/.made").existsAsFile() && demo.getChildFile ("port").existsAsFile()
        && demo.getChildFile ("keys/catalog.key").existsAsFile() && demo.getChildFile ("catalog-inner.json").existsAsFile();
}

const char* const notPrepared = "The demo is not prepared below build/demo: run scripts/test (or scripts/run once).";

//==============================================================================
TEST (UpdateRoad, theWholeRoadThroughTheRealWindow)
{
    ASSERT_TRUE (demoIsPrepared()) << notPrepared;

    const auto run = keptScreens.getChildFile ("road");
    run.deleteRecursively();
    run.createDirectory();
    const auto output = run.getChildFile ("driver-output.txt");

    // The driver makes its own Xvfb, its own home below the run folder, and checks every
    // step on disk before it takes the step's screenshot; it stops at the first that fails.
    const auto status = runCommand ({ "env", "VELT_DEMO_HEADLESS=1", "VELT_DEMO_RUN_FOLDER=" + run.getFullPathName(),
                                      sourceFolder.getChildFile ("tools/demo/run-demo").getFullPathName() },
                                    240000, output);
    ASSERT_EQ (status, 0) << output.loadFileAsString();

    const auto home = run.getChildFile ("home");
    const auto applications = home.getChildFile (sharedRootName + "/Applications");
    EXPECT_EQ (versionOf (applications.getChildFile ("TORVALE.app")), newTorvale);
    EXPECT_EQ (versionOf (applications.getChildFile ("TORVALE Hub.app")), "1.0.11");
    EXPECT_EQ (versionOf (home.getChildFile ("Library/Audio/Plug-Ins/VST3/VELT Demo Verb.vst3")), newPlugins);
    EXPECT_EQ (versionOf (home.getChildFile ("Library/Audio/Plug-Ins/Components/VELT Demo Echo.component")), newPlugins);

    // Every step left its screenshot.
    for (auto* step : { "01-catalog-checked", "02-plugins-installed", "03-torvale-waits-while-open", "04-torvale-installed",
                        "05-torvale-opened", "06-hub-update-waits-for-quit", "07-hub-swapped" })
        EXPECT_TRUE (run.getChildFile (juce::String (step) + ".png").existsAsFile()) << step;

    // The catalog was asked for with the query that keeps caches out of the way.
    EXPECT_TRUE (run.getChildFile ("service.log").loadFileAsString().contains ("GET /torvale/catalog.json?t="));
}

//==============================================================================
/** The demo's hub in a fresh home, against a copy of the demo's site that a test may
    change, on a private X server. */
struct FailureRoad : ::testing::Test
{
    static void SetUpTestSuite() { server = std::make_unique<XServer> (1920, 1080); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (demoIsPrepared()) << notPrepared;
        ASSERT_TRUE (server->isRunning()) << "Xvfb did not start";

        home = velt::test::makeFreshHome();
        ASSERT_EQ (demoShell ("velt_demo_reset_home \"$1\"", { home.getFullPathName() }), 0);
        ASSERT_EQ (runCommand ({ "cp", "-a", demo.getChildFile ("site").getFullPathName() + "/.", site.get().getFullPathName() }), 0);

        juce::String error;
        key = velt::publish::SigningKey::load (demo.getChildFile ("keys/catalog.key"), error);
        ASSERT_TRUE (key.isValid()) << error;

        inner = juce::JSON::parse (demo.getChildFile ("catalog-inner.json"));
        ASSERT_TRUE (inner.isObject());

        // The hub's own update would swap the hub after the test has gone; these roads
        // are about the others.
        withoutItem ("torvale-hub");
        keptScreens.createDirectory();
    }

    void TearDown() override
    {
        if (hubPid > 0)
        {
            const auto windows = server->windowsNamed ("TORVALE Hub");

            if (windows.empty())
                velt::test::waitForExit (hubPid, 0);
            else
                server->closeAndWait (windows.back().id, hubPid, 20000);
        }

        velt::test::waitForExit (servicePid, 0);

        home.deleteRecursively();
    }

    //==============================================================================
    juce::File applications() const { return home.getChildFile (sharedRootName + "/Applications"); }
    juce::File torvaleApp() const { return applications().getChildFile ("TORVALE.app"); }
    juce::File plugin (const juce::String& path) const { return home.getChildFile ("Library/Audio/Plug-Ins/" + path); }
    juce::File verb() const { return plugin ("VST3/VELT Demo Verb.vst3"); }
    juce::File echo() const { return plugin ("Components/VELT Demo Echo.component"); }
    juce::File cache() const { return home.getChildFile ("Library/Caches/TORVALE/Updates"); }
    juce::File download (const juce::String& name) const { return site.get().getChildFile ("downloads/" + name); }

    void withoutItem (const juce::String& id)
    {
        if (auto* items = inner["items"].getArray())
            items->removeIf ([&] (const juce::var& item)
                             { return item["id"].toString() == id; });
    }

    /** States the site's file afresh in the catalog (its digest and size), as a maker who
        republished it would. */
    void describeAgain (const juce::String& name)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (download (name).loadFileAsData (bytes));

        for (auto& item : *inner["items"].getArray())
            for (auto& file : *item["files"].getArray())
                if (file["url"].toString().endsWith ("/downloads/" + name))
                {
                    file.getDynamicObject()->setProperty ("sha256", velt::updater::fingerprint (bytes.getData(), bytes.getSize()));
                    file.getDynamicObject()->setProperty ("size", (juce::int64) bytes.getSize());
                }
    }

    /** Signs the catalog with the demo's key and puts it on the site. */
    void publish()
    {
        site.get().getChildFile ("torvale/catalog.json").replaceWithText (velt::publish::signedEnvelope (juce::JSON::toString (inner), key));
    }

    /** Rebuilds a zip of the site from a bundle folder after change() has altered a copy of
        the bundle (after it was signed). */
    void zipChangedBundle (const juce::String& zipName, const juce::File& bundle, const std::function<void (const juce::File&)>& change)
    {
        const auto copy = work.get().getChildFile (zipName).getChildFile (bundle.getFileName());
        copy.getParentDirectory().createDirectory();
        ASSERT_EQ (runCommand ({ "cp", "-a", bundle.getFullPathName(), copy.getFullPathName() }), 0);
        change (copy);
        download (zipName).deleteFile();
        ASSERT_EQ (runCommand ({ "bash", "-c", "cd \"$1\" && zip -qry -X \"$2\" \"$3\"", "zip",
                                 copy.getParentDirectory().getFullPathName(), download (zipName).getFullPathName(), copy.getFileName() }),
                   0);
    }

    void startService()
    {
        const auto port = demo.getChildFile ("port").loadFileAsString().trim();
        auto* ca = std::getenv ("VELT_TEST_CA_DIR");
        ASSERT_NE (ca, nullptr) << "run through scripts/with-test-ca";

        servicePid = velt::test::launchProcess ({ sourceFolder.getChildFile ("tools/serve/velt-serve").getFullPathName(),
                                                  site.get().getFullPathName(), "--port", port,
                                                  "--cert", juce::File (ca).getChildFile ("server.pem").getFullPathName(),
                                                  "--key", juce::File (ca).getChildFile ("server.key").getFullPathName() },
                                                serviceLog);
        ASSERT_TRUE (velt::test::pumpUntil ([this]
                                            { return serviceLog.loadFileAsString().startsWith ("Serving "); },
                                            20000))
            << serviceLog.loadFileAsString();
    }

    void startHub()
    {
        hubPid = velt::test::launchProcess ({ applications().getFullPathName() + "/TORVALE Hub.app/Contents/MacOS/TORVALE Hub" },
                                            home.getChildFile ("hub-output.txt"));
        ASSERT_TRUE (velt::test::pumpUntil ([]
                                            { return ! server->windowsNamed ("TORVALE Hub").empty(); },
                                            60000));
    }

    juce::String requests() const { return serviceLog.loadFileAsString(); }
    bool asked (const juce::String& path) const { return requests().contains ("GET " + path + " "); }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return velt::test::pumpUntil (condition, timeoutMs);
    }

    /** Keeps the screen for a person to look at, and answers its file. */
    juce::File keepScreen (const juce::String& name)
    {
        velt::test::pumpFor (1500); // the page catches up with the last change
        const auto png = keptScreens.getChildFile ("failure-" + name + ".png");
        server->screenshot (png);
        return png;
    }

    /** Whether the hub's status line, the left half of its footer, is written in the
        page's failure colour (a light red; the usual status is grey). */
    bool statusLineSaysFailure (const juce::File& screen) const
    {
        const auto windows = server->windowsNamed ("TORVALE Hub");
        const auto image = juce::ImageFileFormat::loadFrom (screen);

        if (windows.empty() || ! image.isValid())
            return false;

        const auto& w = windows.back();
        const juce::Rectangle<int> line (w.x + 40, w.y + w.height - 44, (w.width - 80) / 2, 44);
        int reddish = 0;

        for (int y = line.getY(); y < line.getBottom(); ++y)
            for (int x = line.getX(); x < line.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                reddish += (c.getRed() > 200 && c.getRed() - c.getGreen() > 70 && c.getRed() - c.getBlue() > 90) ? 1 : 0;
            }

        return reddish > 20;
    }

    static std::unique_ptr<XServer> server;
    juce::File home;
    velt::test::TempFolder site, work;
    juce::File serviceLog { work.get().getChildFile ("service.log") };
    velt::publish::SigningKey key;
    juce::var inner;
    int hubPid = -1;
    int servicePid = -1;
};

std::unique_ptr<XServer> FailureRoad::server;
}

TEST_F (FailureRoad, aTamperedCatalogInstallsNothing)
{
    // A catalog changed after it was signed: the version of TORVALE raised in the signed
    // bytes, the maker's signature kept.
    publish();
    const auto catalogFile = site.get().getChildFile ("torvale/catalog.json");
    auto envelope = juce::JSON::parse (catalogFile);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, envelope["catalog"].toString()));
    const auto tampered = decoded.toString().replace (newTorvale, "9.9.9");
    envelope.getDynamicObject()->setProperty ("catalog", juce::Base64::toBase64 (tampered.toRawUTF8(), tampered.getNumBytesAsUTF8()));
    catalogFile.replaceWithText (juce::JSON::toString (envelope));

    startService();
    startHub();
    ASSERT_TRUE (waitFor ([this]
                          { return requests().contains ("GET /torvale/catalog.json?t="); }));
    const auto png = keptScreens.getChildFile ("failure-tampered-catalog.png");
    EXPECT_TRUE (waitFor ([&]
                          { return server->screenshot (png) && statusLineSaysFailure (png); },
                          20000))
        << "the page says the catalog was refused";

    EXPECT_FALSE (requests().contains ("/downloads/")) << requests();
    EXPECT_FALSE (cache().getChildFile ("torvale-9.9.9").exists());
    EXPECT_EQ (versionOf (torvaleApp()), oldTorvale);
    EXPECT_EQ (versionOf (verb()), oldPlugins);
    EXPECT_EQ (versionOf (echo()), oldPlugins);
}

TEST_F (FailureRoad, aTruncatedDownloadIsRefusedAndTheRestGoesOn)
{
    publish(); // the catalog states the whole file ...
    juce::MemoryBlock whole;
    ASSERT_TRUE (download (verbZip).loadFileAsData (whole));
    download (verbZip).replaceWithData (whole.getData(), whole.getSize() / 2); // ... the site serves half

    startService();
    startHub();
    const auto echoArrived = cache().getChildFile ("velt-demo-echo-" + newPlugins + "/" + echoZip);
    ASSERT_TRUE (waitFor ([&]
                          { return asked ("/downloads/" + verbZip) && echoArrived.existsAsFile(); }))
        << requests();
    velt::test::pumpFor (1000);
    EXPECT_FALSE (statusLineSaysFailure (keepScreen ("truncated-download"))) << "the catalog itself was fine";

    EXPECT_EQ (versionOf (verb()), oldPlugins);
    const auto folder = cache().getChildFile ("velt-demo-verb-" + newPlugins);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.zip*"), 0) << "nothing of the short file is kept";
}

TEST_F (FailureRoad, aBundleWithABrokenSignatureIsNotInstalled)
{
    zipChangedBundle (echoZip, demo.getChildFile ("bundles/plugins-" + newPlugins + "/VELT Demo Echo.component"), [] (const juce::File& bundle)
                      { bundle.getChildFile ("Contents/MacOS/VELT Demo Echo").appendText ("changed after signing\n"); });
    describeAgain (echoZip); // the download itself is whole; only the signature inside is broken
    publish();

    startService();
    startHub();
    ASSERT_TRUE (waitFor ([this]
                          { return asked ("/downloads/" + echoZip) && versionOf (verb()) == newPlugins; }))
        << requests();
    velt::test::pumpFor (2000);
    keepScreen ("broken-signature");

    EXPECT_EQ (versionOf (echo()), oldPlugins);
    EXPECT_FALSE (echo().getChildFile ("Contents/MacOS/VELT Demo Echo").loadFileAsString().contains ("changed after signing"));
}

TEST_F (FailureRoad, theLockOfAnotherScriptHoldsTorvaleBackUntilItIsFree)
{
    publish();
    const auto lock = cache().getChildFile ("swap.lock");
    ASSERT_TRUE (lock.createDirectory());

    startService();
    startHub();
    ASSERT_TRUE (waitFor ([this]
                          { return cache().getChildFile ("torvale-" + newTorvale + "/" + torvaleZip).existsAsFile(); }))
        << requests();
    velt::test::pumpFor (5000); // two more tries of the hub, every two seconds
    keepScreen ("lock-held");
    EXPECT_EQ (versionOf (torvaleApp()), oldTorvale);

    ASSERT_TRUE (lock.deleteRecursively());
    EXPECT_TRUE (waitFor ([this]
                          { return versionOf (torvaleApp()) == newTorvale; },
                          30000));
    keepScreen ("lock-freed");
}

TEST_F (FailureRoad, aRefusedApplicationZipFallsBackToThePackage)
{
    // The zip's TORVALE does not verify, so the install script refuses it; the catalog's
    // package of the same version is the way left, and the installer stand-in puts it in
    // the home Applications folder.
    zipChangedBundle (torvaleZip, demo.getChildFile ("bundles/torvale-" + newTorvale + "/TORVALE.app"), [] (const juce::File& bundle)
                      { bundle.getChildFile ("Contents/Resources/added.txt").create(); });
    describeAgain (torvaleZip);
    publish();

    startService();
    startHub();
    const auto fromPackage = home.getChildFile ("Applications/TORVALE.app");
    EXPECT_TRUE (waitFor ([&]
                          { return versionOf (fromPackage) == newTorvale; },
                          90000))
        << requests();
    keepScreen ("package-fallback");

    EXPECT_TRUE (asked ("/downloads/TORVALE-" + newTorvale + ".pkg")) << requests();
    EXPECT_EQ (versionOf (torvaleApp()), oldTorvale) << "the refused bundle never replaced the installed one";
    EXPECT_FALSE (fromPackage.getChildFile ("Contents/Resources/added.txt").exists());
}
