/*
 * Checks the hub page's layout, wording, drawing and actions against a real update manager fed by
 * a loopback server. The usual path is to install a pretend copy, publish a catalogue, build a
 * page with makePage and run check, after which the tests read the page's layout, view and pixels.
 * Order matters: makePage restarts the manager, so a catalogue checked earlier has to be checked
 * again. States that are hard to hold still are shown by handing the page a copied or hand-made
 * entry through showStandIn. Frames are drawn both directly and from cached layers, and the two
 * must agree.
 */
#include "Bundles.h"
#include "HttpsServer.h"
#include "PublishCore.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "XServer.h"
#include "hub/FrameCache.h"
#include "hub/HubPage.h"
#include "hub/NotesView.h"
#include "look/Fonts.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"
#include "platform/Platform.h"
#include "updater/Manager.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using velt::hub::HubPage;
using velt::hub::PageView;
using velt::test::HttpsServer;
using velt::test::pumpUntil;
using velt::test::UpdateHarness;
using velt::updater::Catalog;
using velt::updater::EntryState;
using velt::updater::FileRef;
using velt::updater::Item;
using velt::updater::Manager;

namespace
{
// The bytes above ASCII go through CharPointer_UTF8 because a juce::String built from a plain char
// literal expects ASCII.
const juce::String whatsNew = juce::CharPointer_UTF8 ("What\xe2\x80\x99s new \xe2\x80\xba");
const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
const juce::String notSwitchedOn = "Updates aren't switched on in this copy of TORVALE.";

/** A private X server for the whole binary, up before any window or call-out is made. It
    stops when the process ends, after the framework has closed its connection to it. */
struct PrivateDisplay : ::testing::Environment
{
    // GoogleTest runs an environment's SetUp before the first test suite, which is what puts the
    // display up ahead of any fixture.
    void SetUp() override { server = std::make_unique<velt::test::XServer> (1920, 1080); }

    // Static so that a test can take a screenshot without holding the environment object. It is
    // empty until SetUp has run.
    static inline std::unique_ptr<velt::test::XServer> server;
};

// Registration happens while statics are initialised, before main can start the tests. GoogleTest
// takes ownership of the environment and deletes it, so nothing here may delete it; the pointer
// exists only to give the call a place to run.
[[maybe_unused]] auto* const privateDisplay = ::testing::AddGlobalTestEnvironment (new PrivateDisplay);

/** Where the frames of the page states are saved, for the eye and the contact sheet. */
juce::File framesFolder()
{
    auto folder = juce::File (VELT_BUILD_FOLDER).getChildFile ("states");
    // Creating a folder that is already there does no harm, so each save can call this without
    // checking first.
    folder.createDirectory();
    return folder;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = framesFolder().getChildFile (name + ".png");
    // A juce::FileOutputStream on an existing file starts writing at its end. Without the delete,
    // a second run would append its PNG to the old one and the viewer would go on showing the old
    // frame.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The largest difference of any channel between two images of one size. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    // The size comes from the first image alone, so callers must pass two of the same size. Alpha
    // is not compared. The channels widen to int before the subtraction, so 10 - 200 gives -190
    // rather than wrapping round. Zero means identical colours.
    int most = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            most = std::max ({ most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                               std::abs (p.getBlue() - q.getBlue()) });
        }

    return most;
}

/** How many pixels differ between two images of one size more than a pixel away from
    every halo's disc: there nothing moves, so the frame from the cached layers must be the
    directly drawn one exactly. */
int differencesAwayFromHalos (const juce::Image& a, const juce::Image& b, const std::vector<velt::hub::Halo>& halos)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Distances are measured from the middle of the pixel. A halo of radius 100 takes out
            // pixels whose centres are up to 101.5 from its centre, which leaves room for its
            // anti-aliased edge; a halo of radius 0 draws nothing and takes out none.
            const juce::Point<float> p ((float) x + 0.5f, (float) y + 0.5f);
            const auto nearHalo = std::any_of (halos.begin(), halos.end(), [p] (const velt::hub::Halo& h)
                                               { return h.radius > 0.0f && p.getDistanceFrom (h.centre) <= h.radius + 1.5f; });

            // Exact equality is asked for here, while the halo areas are left to largestDifference
            // with its small tolerance.
            if (! nearHalo && a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
        }

    return count;
}

/** How many pixels of the area are close to the colour. */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    // The tolerance holds for each channel by itself, not for their sum: with 24, a red of 200
    // matches 176 to 224, and green and blue must match as well. The right and bottom edges of the
    // area are not included.
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto p = image.getPixelAt (x, y);

            if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }

    return count;
}

juce::Image render (const PageView& view, const HubPage& page, float phase, bool cached)
{
    // A software image keeps the pixels in memory and the drawing on one renderer, so that two
    // renders can be compared value by value.
    juce::Image image (juce::Image::RGB, (int) view.bounds.getWidth(), (int) view.bounds.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);

    if (cached)
    {
        // The cache is new on each call, so draw has to build its layers here before it can use
        // them.
        velt::hub::FrameCache cache;
        cache.draw (g, view, page.getSuites(), page.getTheme(), phase);
        // Without this check a cache that fell back to direct drawing would make the comparison
        // one of the direct drawing with itself, and it would pass for nothing.
        EXPECT_TRUE (cache.usedLayers());
    }
    else
    {
        velt::hub::paintPage (g, view, page.getSuites(), page.getTheme(), phase);
    }

    return image;
}

/** A hub page on a manager of its own (the harness's: a clean home with its own shared
    roots, the loopback server and the test key). */
struct PageTest : ::testing::Test
{
    void SetUp() override
    {
        // The home is made fresh before the harness exists, so the manager it starts finds no
        // installed copy or setting from an earlier test.
        velt::test::makeFreshHome();
        harness = std::make_unique<UpdateHarness>();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // harness that did not start. TearDown still runs and copes with an empty page.
        ASSERT_EQ (harness->problem(), "");

        theme = velt::ThemeLibrary::findById ("veltGold");
        lookAndFeel.applyTheme (theme, 0.8f);
        // Set before the page is made so that its children pick up the fonts and colours from the
        // start. The framework does not own the object, hence the reset in TearDown.
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        makePage (true);
    }

    void TearDown() override
    {
        // The page refers to the harness's manager, so it goes first. The default look is cleared
        // while the fixture's member is still alive.
        page.reset();
        harness.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        // A test may install an opener that captures its own local variables by reference;
        // clearing it keeps a later test from calling into them.
        velt::platform::setAddressOpener ({});
    }

    /** A new manager and page (the manager of an earlier one is gone with its downloads). */
    void makePage (bool automatic, int width = 1180, int height = 800)
    {
        // The old page must be gone before restartManager replaces the manager it refers to. The
        // automatic option is set ahead of the restart so that the new manager starts with it. A
        // page made here has seen no catalogue until check is called.
        page.reset();
        harness->options().automatic = automatic;
        harness->restartManager();
        manager = &harness->manager();
        page = std::make_unique<HubPage> (*manager, theme, "1.0.10");
        page->setSize (width, height);
        page->setVisible (true);
    }

    //==============================================================================
    /** Serves size reproducible bytes as files/name; query adds a fault mode. */
    static FileRef serve (const juce::String& type, const juce::String& name, size_t size, const juce::String& query = {})
    {
        // The seed comes from the name, so the same name and size give the same bytes in each run,
        // while two names give different contents.
        return UpdateHarness::serve (type, name, velt::test::randomBytes (size, name.hashCode64()), query);
    }

    static Item torvaleItem (const juce::String& version, std::vector<FileRef> files, const juce::String& notes = {})
    {
        // The notes are a single string with one note per line; the tests rely on this to control
        // how many rows the hero needs.
        Item item;
        item.id = "torvale";
        item.kind = "app";
        item.name = "TORVALE";
        item.bundleName = "TORVALE";
        item.version = version;
        item.notes = notes;
        item.files = std::move (files);
        return item;
    }

    static Item hubItem (const juce::String& version, std::vector<FileRef> files)
    {
        // Starts from the TORVALE item and replaces only what identifies it, so the kind stays
        // "app" even though the hub tests give it a "pkg" file.
        auto item = torvaleItem (version, std::move (files));
        item.id = "torvale-hub";
        item.name = item.bundleName = "TORVALE Hub";
        return item;
    }

    static void publish (std::vector<Item> items) { UpdateHarness::publish (std::move (items)); }

    static void installTorvale (const juce::String& version)
    {
        // A property list with a version is all the installation there is. The entry's state
        // follows only at the next check, so tests call this before check.
        velt::test::writeInfoPlist (velt::platform::userApplications().getChildFile ("TORVALE.app"), version);
    }

    /** The page's own check, run to its end. */
    void check()
    {
        // checkNow returns at once with the footer reading "Checking", and the work goes on while
        // messages are pumped. Waiting for that word to go covers success and failure alike, so
        // callers look at the state or the footer for the outcome.
        page->checkNow();
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! page->footStatus().startsWith ("Checking"); },
                                20000));
        velt::test::pumpFor (30); // the change message after the rebuild
    }

    // Empty while the manager has no such entry. Comparing an empty optional with a state gives
    // false, so the wait conditions can use it before a catalogue has arrived.
    std::optional<EntryState> torvaleState() const { return harness->stateOf ("torvale"); }

    // Returns as soon as the condition holds; the twenty seconds are only the limit after which it
    // gives up with false.
    bool waitFor (std::function<bool()> condition) { return pumpUntil (std::move (condition), 20000); }

    juce::Image snapshot() { return page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f); }

    /** Saves the frame under the state's name and checks that the cached layers draw it as
        the literal drawing does, at a phase where the halos are strong. */
    juce::Image frame (const juce::String& name)
    {
        // The saved picture is the page's own painting at whatever phase its clock has reached, so
        // only the two renders below, with a fixed phase, are compared.
        auto image = snapshot();
        savePng (image, name);

        const auto view = page->view();
        // 1.4 is just short of a quarter turn (about 1.571), the phase the pulse test uses for
        // strong halos, so an error in composing them would show clearly.
        const auto cached = render (view, *page, 1.4f, true), direct = render (view, *page, 1.4f, false);
        EXPECT_EQ (differencesAwayFromHalos (cached, direct, velt::hub::halosOf (view, page->getSuites(), theme)), 0) << name;
        // Composing a halo from stored layers may round a channel differently from drawing it in
        // place, so the moving areas get three levels of leeway out of 255.
        EXPECT_LE (largestDifference (cached, direct), 3) << name;
        return image;
    }

    // Members are destroyed in reverse order, so even without TearDown the page would go before
    // the look and the harness it depends on.
    std::unique_ptr<UpdateHarness> harness;
    velt::Theme theme;
    velt::NeonLookAndFeel lookAndFeel;
    // Borrowed from the harness and replaced by each makePage; a pointer kept from before that
    // call is no longer valid.
    Manager* manager = nullptr;
    std::unique_ptr<HubPage> page;
};

using PageLayout = PageTest;
using PageTexts = PageTest;
using PageFrames = PageTest;
using PageActions = PageTest;

// Six lines, one more than the five rows that fit at 1180 by 800, so the "What's new" link has to
// appear. They mix lines with and without a dash or a colon.
const juce::String sixNotes = "New: MIDI learn\n- fixed: crash on close\nFaster start\nTempo: follows the host\nNew: presets\nOne more";
// 64 KiB is 0.0625 MB, which is why the version lines for these files say "0 MB".
constexpr size_t smallFile = 64 * 1024;

void expectRect (juce::Rectangle<float> r, float x, float y, float w, float h, const char* what)
{
    // Compared exactly, without a tolerance: the expected values are whole numbers or halves,
    // which a float holds exactly.
    EXPECT_EQ (r, juce::Rectangle<float> (x, y, w, h)) << what << ": " << r.toString();
}
}

//==============================================================================
TEST_F (PageLayout, workedExampleAt1180By800)
{
    // Automatic updates are off so that the entry rests at updateAvailable; with them on, a
    // download could start and change the rows being measured.
    installTorvale ("2.0");
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile) }, "New: one\nNew: two") });
    makePage (false);
    check();
    ASSERT_EQ (torvaleState(), EntryState::updateAvailable);

    auto l = page->layout();
    EXPECT_EQ (l.checkButton, juce::Rectangle<int> (970, 47, 170, 40));
    EXPECT_EQ (l.autoToggle, juce::Rectangle<int> (724, 52, 230, 30));
    expectRect (l.heroBounds, 40, 118, 1100, 319, "hero");
    expectRect (l.titleRow, 371, 142, 739, 40, "title");
    expectRect (l.taglineRow, 371, 182, 739, 22, "tagline");
    expectRect (l.versionRow, 371, 212, 739, 20, "version");
    EXPECT_EQ (l.mainButton, juce::Rectangle<int> (371, 363, 300, 50));
    // The rows close up from below: the hero ends at 118 + 319 = 437, the button ends 24 above
    // that at 413 and starts at 363, and the notes end 12 above the button at 351. That gives 351
    // - 242 = 109, or five rows of 21 with 4 left over.
    expectRect (l.notesBounds, 371, 242, 739, 109, "notes");
    EXPECT_TRUE (l.messageBounds.isEmpty());
    expectRect (l.suiteTitleBounds, 40, 465, 1100, 24, "suite title");
    ASSERT_EQ (l.cardBounds.size(), 4u);

    // Four cards with three gaps of 18 fill the 1100 wide column: (1100 - 54) / 4 = 261.5, and
    // each card starts 261.5 + 18 = 279.5 after the one before.
    const float cardX[] = { 40.0f, 319.5f, 599.0f, 878.5f };

    for (size_t i = 0; i < 4; ++i)
        expectRect (l.cardBounds[i], cardX[i], 503, 261.5f, 243, "card");
}

TEST_F (PageLayout, aMessageBoxLiftsTheButtonAndShrinksTheNotes)
{
    // The 404 answer and automatic updates together bring the entry to failed without a click, and
    // a failed entry has a message to show.
    installTorvale ("2.0");
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile, "?status=404") }, sixNotes) });
    makePage (true);
    check();
    ASSERT_TRUE (waitFor ([&]
                          { return torvaleState() == EntryState::failed; }));
    velt::test::pumpFor (30);

    auto l = page->layout();
    // The message takes the button's old place at the bottom, ending at 413. The button moves up
    // to end 10 above it at 363, and the notes shrink to 301 - 242 = 59, which is two rows: one
    // note and the link.
    expectRect (l.messageBounds, 371, 373, 520, 40, "message");
    EXPECT_EQ (l.mainButton, juce::Rectangle<int> (371, 313, 300, 50));
    expectRect (l.notesBounds, 371, 242, 739, 59, "notes");
    expectRect (l.notesLinkBounds, 371, 263, 180, 21, "the second row is the link");

    // At the smallest window the hero has no room for a note line: the link moves behind
    // the version line, 16 px after its text.
    page->setSize (980, 700);
    // The layout is a copy, so it has to be fetched again after the resize.
    l = page->layout();
    expectRect (l.heroBounds, 40, 118, 900, 270, "hero at 980 x 700");
    // The hero is 980 - 80 = 900 wide, and (900 - 54) / 4 = 211.5. With the hero ending at 388,
    // the same spacing as before would leave the notes only 10 px, less than one row of 21.
    EXPECT_EQ (l.cardBounds[0].getWidth(), 211.5f);
    EXPECT_EQ (l.cardBounds[0].getHeight(), 192.0f);
    EXPECT_TRUE (l.notesBounds.isEmpty());

    // Measured with the font and text of the version line itself, so the expected place moves with
    // them and no pixel width has to be written down here.
    const auto t = velt::Fonts::ui (14.0f, true).getStringWidthFloat (velt::hub::versionLine (manager->entry ("torvale"), true));
    expectRect (l.notesLinkBounds, l.versionRow.getX() + t + 16.0f, l.versionRow.getY(), 110, 20, "link behind the version line");
    frame ("13-failed-at-980x700");
}

TEST_F (PageLayout, notesThatFitShowNoLinkAndOneMoreLineMakesTheLastRowTheLink)
{
    installTorvale ("2.0");

    // Five is the last count that fits and six the first that does not, so the pair pins the exact
    // point at which the link appears.
    for (const auto& [lines, link] : { std::pair { 5, false }, std::pair { 6, true } })
    {
        juce::StringArray notes;

        for (int i = 0; i < lines; ++i)
            notes.add ("Note " + juce::String (i + 1));

        publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile) }, notes.joinIntoString ("\n")) });
        makePage (false);
        check();

        const auto l = page->layout();
        EXPECT_EQ (velt::hub::noteLines (manager->entry ("torvale")->item.notes).size(), lines);

        // The refresh job parsed them, so the page on the message thread does not.
        const auto& parsed = manager->entry ("torvale")->notes;
        ASSERT_NE (parsed, nullptr);
        EXPECT_EQ (parsed->size(), (size_t) lines);
        // With five notes the fifth row still holds a note. With six, that row is given up to the
        // link, so only four notes stay visible.
        EXPECT_EQ (l.notesLinkBounds.isEmpty(), ! link) << lines << " lines";

        if (link)
            expectRect (l.notesLinkBounds, 371, 242 + 4 * 21, 180, 21, "fifth row");
    }
}

TEST_F (PageLayout, aNarrowWindowLeavesTheHeroRowsWhereTheyWere)
{
    // The side margins alone take 80 px, so a width of 60 would make the hero -20 wide; it is held
    // at 0 instead. The title and version rows must come back as the same rectangles, not be
    // worked out from that empty hero.
    const auto before = page->layout();
    page->setSize (60, 800);
    const auto after = page->layout();

    EXPECT_EQ (after.heroBounds.getWidth(), 0.0f);
    EXPECT_EQ (after.titleRow, before.titleRow);
    EXPECT_EQ (after.versionRow, before.versionRow);
}

//==============================================================================
TEST_F (PageTexts, versionLineByStateWithSizesRoundedHalfToEven)
{
    // Builds an entry without the manager, so states and sizes can be paired freely. A size of 0
    // leaves that file out. The package is added ahead of the app, so a line that shows the app's
    // size cannot owe it to the order of the list.
    auto entry = [] (EntryState state, juce::int64 appSize, juce::int64 pkgSize)
    {
        velt::updater::Entry e;
        e.item = torvaleItem ("2.1", {});
        e.installed = "2.0";
        e.state = state;

        if (pkgSize > 0)
            e.item.files.push_back ({ "pkg", "https://x/p", "", pkgSize });

        if (appSize > 0)
            e.item.files.push_back ({ "app", "https://x/a", "", appSize });

        return e;
    };

    const juce::int64 mb = 1048576;
    // Sizes are in units of 1048576 bytes, with ties going to the even number: 1.5 gives 2, 2.5
    // gives 2 and 3.5 gives 4. One byte short of a unit rounds up to 1, while 500000 bytes is
    // about 0.48 and gives 0. With both files, 9 and 3, the app's 9 is shown. The last case is a
    // value outside the enumeration, which must give an empty line.
    const struct
    {
        EntryState state;
        juce::int64 app, pkg;
        const char* expected;
    } cases[] = {
        { EntryState::upToDate, 0, 0, "Version 2.0: up to date" },
        { EntryState::justInstalled, 5 * mb, 0, "Version 2.0: up to date" },
        { EntryState::notInstalled, 1048575, 0, "Version 2.1 (1 MB): ready to install" },
        { EntryState::notInstalled, 0, 0, "Version 2.1: ready to install" },
        { EntryState::updateAvailable, 500000, 0, "Version 2.1 is out (0 MB). You have 2.0." },
        { EntryState::downloading, 3 * mb / 2, 0, "Getting version 2.1 (2 MB)" },
        { EntryState::downloading, 5 * mb / 2, 0, "Getting version 2.1 (2 MB)" },
        { EntryState::failed, 0, 7 * mb / 2, "Version 2.1 (4 MB)" },
        { EntryState::failed, 9 * mb, 3 * mb, "Version 2.1 (9 MB)" },
        { EntryState::downloaded, 9 * mb, 0, "Version 2.1 is ready: it goes in when you close TORVALE" },
        { EntryState::installing, 9 * mb, 0, "Putting version 2.1 in Applications..." },
        { (EntryState) 42, 9 * mb, 0, "" },
    };

    for (auto& c : cases)
    {
        auto e = entry (c.state, c.app, c.pkg);
        EXPECT_EQ (velt::hub::versionLine (&e, true), c.expected) << "state " << (int) c.state;
    }

    // Without an entry the text depends on whether a valid catalogue has been read: before one the
    // page is still looking, after one the product is simply not offered.
    EXPECT_EQ (velt::hub::versionLine (nullptr, manager->getCatalog().valid), "Looking for the latest TORVALE...");

    // The catalogue lists only the hub, so it is valid and yet has no TORVALE entry.
    publish ({ hubItem ("1.0.10", { serve ("pkg", "H.pkg", smallFile) }) });
    check();
    EXPECT_EQ (velt::hub::versionLine (nullptr, manager->getCatalog().valid), "Not offered right now");

    EXPECT_EQ (velt::hub::downloadLabel (0.0f), "Downloading 0%");
    // 0.125 is exact in binary, so this is a true tie at 12.5 and must show 12. The float nearest
    // to 0.575 lies slightly below it, so its share is under 57.5 and shows 57.
    EXPECT_EQ (velt::hub::downloadLabel (0.125f), "Downloading 12%");
    EXPECT_EQ (velt::hub::downloadLabel (0.575f), "Downloading 57%");
    EXPECT_EQ (velt::hub::downloadLabel (1.0f), "Downloading 100%");
}

TEST_F (PageTexts, footerFollowsTheChecks)
{
    EXPECT_EQ (page->footStatus(), "TORVALE Hub 1.0.10");

    // The page was made with automatic updates on, so the hub's newer version is fetched unasked.
    // The stall holds that transfer back long enough to read the footer before the download is
    // finished.
    publish ({ hubItem ("1.0.11", { serve ("pkg", "H.pkg", smallFile, "?stall=1500&stallAt=0") }) });
    // Called directly instead of through check, which would return only after the "Checking" text
    // had gone.
    page->checkNow();
    EXPECT_EQ (page->footStatus(), "Checking for updates...");
    ASSERT_TRUE (waitFor ([&]
                          { return ! page->footStatus().startsWith ("Checking"); }));

    EXPECT_TRUE (page->footStatus().startsWith ("TORVALE Hub 1.0.10" + dot + "checked ")) << page->footStatus();
    EXPECT_TRUE (page->footStatus().endsWith ("am") || page->footStatus().endsWith ("pm")) << page->footStatus();
    EXPECT_FALSE (page->view().statusFailed);

    // The hub's own update, once downloaded, waits for the quit and says so.
    ASSERT_TRUE (waitFor ([&]
                          { return manager->entry ("torvale-hub")->state == EntryState::downloaded; }));
    // The note about the waiting update goes between the hub's version and the time of the check.
    EXPECT_TRUE (page->footStatus().startsWith ("TORVALE Hub 1.0.10" + dot + "Hub 1.0.11 goes in when you close the Hub" + dot + "checked "))
        << page->footStatus();

    // A failed check shows its sentence, marked as a failure.
    manager->setCatalogSource ({}, {});
    // Without a source the check cannot succeed. The failure takes the place of the version text,
    // but the downloaded update is still announced after it.
    check();
    EXPECT_TRUE (page->footStatus().startsWith (notSwitchedOn + dot + "Hub 1.0.11")) << page->footStatus();
    EXPECT_TRUE (page->view().statusFailed);
}

TEST_F (PageTexts, noteLinesAndTheLinkLabel)
{
    // A line on the page shows a note's title, without the detail after the colon: "New: MIDI
    // learn" becomes "New". For a fix the part after "fixed:" is the title and keeps a "Fixed: "
    // in front. The bullet goes, the first letter is raised and empty lines are dropped.
    EXPECT_EQ (velt::hub::noteLines ("- New: MIDI learn\n* fixed: crash on close\n\n"),
               juce::StringArray ({ "New", "Fixed: Crash on close" }));
    // The count is what remains unseen, 5 - 2 = 3. With no note shown at all the label has no
    // count.
    EXPECT_EQ (velt::hub::notesLinkLabel (2, 5), whatsNew + "  (3 more)");
    EXPECT_EQ (velt::hub::notesLinkLabel (0, 5), whatsNew);
    // Three rows of 21 with the link needed leave two for notes. The second case is the real
    // height of 109, where five rows fit and the odd 4 px are not used.
    EXPECT_EQ (velt::hub::shownNoteLines (3 * 21, true, 5), 2);
    EXPECT_EQ (velt::hub::shownNoteLines (5 * 21 + 4, false, 5), 5);
}

//==============================================================================
// One frame per state of the TORVALE entry, driven through the manager and the loopback
// server; the frames are saved to build/states for the eye and the contact sheet.

TEST_F (PageFrames, withoutAnEntryBeforeAndAfterACatalog)
{
    // The fixture's page has not been checked yet, so this is how the page looks before any answer
    // has come.
    auto image = frame ("01-absent-before-catalog");
    EXPECT_EQ (page->view().versionLine, "Looking for the latest TORVALE...");
    EXPECT_FALSE (page->layout().mainButton.isEmpty());
    // Looks up whatever lies under the middle of the button's place. If the button were hidden,
    // the page itself would be found and the cast would give null.
    auto main = dynamic_cast<HubPage::Pill*> (page->getComponentAt (page->layout().mainButton.getCentre()));
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (main->getButtonText(), "Install TORVALE");
    EXPECT_FALSE (main->isEnabled());
    // A disabled primary pill is drawn like a secondary one: no accent fill.
    EXPECT_EQ (pixelsNear (image, page->layout().mainButton.reduced (20, 12), theme.accent), 0);

    publish ({ hubItem ("1.0.10", { serve ("pkg", "H.pkg", smallFile) }) });
    check();
    frame ("02-absent-after-catalog");
    EXPECT_EQ (page->view().versionLine, "Not offered right now");
    // The same button object as above: the page updates its child after a check and does not make
    // a new one.
    EXPECT_FALSE (main->isEnabled());
}

TEST_F (PageFrames, notInstalledAndUpdateAvailable)
{
    // No copy is installed and automatic updates are off, so the entry stays notInstalled and does
    // not start the first install.
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile) }, sixNotes) });
    makePage (false);
    check();
    ASSERT_EQ (torvaleState(), EntryState::notInstalled);

    auto image = frame ("03-not-installed");
    auto* main = dynamic_cast<HubPage::Pill*> (page->getComponentAt (page->layout().mainButton.getCentre()));
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (main->getButtonText(), "Install TORVALE");
    EXPECT_TRUE (main->isEnabled());
    EXPECT_TRUE (page->layout().notesBounds.isEmpty()) << "no notes before TORVALE is installed";
    // The strip is 10 px high through the middle of the pill. The label covers part of it, so the
    // test asks for a fair number of accent pixels and not for a full strip.
    EXPECT_GT (pixelsNear (image, page->layout().mainButton.reduced (4, 20), theme.accent, 40), 100) << "an accent pill";

    // The new version on disk is noticed by the check, not by the write, so the same page moves
    // from install to update.
    installTorvale ("2.0");
    check();
    ASSERT_EQ (torvaleState(), EntryState::updateAvailable);
    image = frame ("04-update-available");
    EXPECT_EQ (main->getButtonText(), "Update to 2.1");
    EXPECT_EQ (page->view().versionLine, "Version 2.1 is out (0 MB). You have 2.0.");

    // Six notes, room for five: four lines, then the link.
    const auto l = page->layout();
    expectRect (l.notesLinkBounds, 371, 242 + 4 * 21, 180, 21, "link");
    // The link is drawn in the accent mixed 35 percent towards white, so looking for the plain
    // accent would miss it.
    const auto linkColour = theme.accent.interpolatedWith (juce::Colours::white, 0.35f);
    EXPECT_GT (pixelsNear (image, l.notesLinkBounds.toNearestInt(), linkColour, 40), 20) << "the link is drawn";
    // Rows are 21 high, so the fourth starts at 242 + 63 = 305 and its dash is looked for at 314.
    // The next line looks one row lower, at 335, where the link stands and no dash may be.
    EXPECT_GT (pixelsNear (image, { 372, 242 + 3 * 21 + 9, 8, 3 }, theme.accent, 40), 4) << "the fourth line's dash";
    EXPECT_EQ (pixelsNear (image, { 372, 242 + 4 * 21 + 9, 8, 3 }, theme.accent, 40), 0) << "no dash on the link's row";
}

TEST_F (PageFrames, downloadingAtZeroFiftySevenAndOneHundredPercent)
{
    // The entry as a download leaves it at each stop: how the bar follows a real transfer
    // is the manager's and the downloader's to show.
    installTorvale ("2.0");
    // 6553600 bytes, which is 6.25 MB and reads as "6 MB" in the version line below.
    constexpr size_t size = 100 * 65536;
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", size) }, sixNotes) });
    makePage (false);
    check();
    ASSERT_EQ (torvaleState(), EntryState::updateAvailable);
    // A copy, so that each stop can change the state and progress without touching the manager's
    // own entry.
    const auto offered = *manager->entry ("torvale");

    const struct
    {
        const char* name;
        float progress;
        const char* label;
    } stops[] = {
        { "05-downloading-0", 0.0f, "Downloading 0%" },
        { "06-downloading-57", 0.57f, "Downloading 57%" },
        { "07-downloading-100", 1.0f, "Downloading 100%" },
    };

    for (auto& stop : stops)
    {
        auto e = offered;
        e.state = EntryState::downloading;
        e.progress = stop.progress;
        page->showStandIn (e);

        auto image = frame (stop.name);
        const auto bar = page->layout().mainButton;
        // The point now belongs to the page and to no child, which shows that the button is hidden
        // and cannot be clicked through the bar.
        EXPECT_EQ (page->getComponentAt (bar.getCentre()), page.get()) << "the bar takes the button's place";
        EXPECT_EQ (page->view().versionLine, "Getting version 2.1 (6 MB)");
        EXPECT_EQ (velt::hub::downloadLabel (page->view().progress), stop.label);

        // Filled up to the progress (at least a round dot), the track beyond it.
        const auto filled = std::max ((float) bar.getWidth() * stop.progress, (float) bar.getHeight());
        // Samples 16 pixels just inside the end of the fill. At 0 percent the fill is still 50
        // wide, as wide as the bar is high; at 57 percent it is 300 * 0.57 = 171, so the sample
        // starts 157 from the left.
        EXPECT_GT (pixelsNear (image, { bar.getX() + (int) filled - 14, bar.getY() + 8, 4, 4 }, theme.accent, 50), 8) << stop.name;

        // The bar moves over layers kept from the frame before.
        {
            auto moved = page->view();
            moved.progress = 0.9f;
            velt::hub::FrameCache cache;
            juce::Image before (juce::Image::RGB, 1180, 800, true), after (juce::Image::RGB, 1180, 800, true);
            juce::Graphics g1 (before), g2 (after);
            // The first draw builds the layers with the old progress. The second reuses the cache
            // with 0.9, so a bar left behind in a still layer would show up against the direct
            // drawing.
            cache.draw (g1, page->view(), page->getSuites(), theme, 1.0f);
            cache.draw (g2, moved, page->getSuites(), theme, 1.0f);
            EXPECT_LE (largestDifference (after, render (moved, *page, 1.0f, false)), 3) << stop.name;
        }

        // At 100 percent the fill reaches the right end, so only the two earlier stops can show an
        // empty track there.
        if (stop.progress < 0.9f)
        {
            EXPECT_EQ (pixelsNear (image, { bar.getRight() - 12, bar.getCentreY() - 2, 4, 4 }, theme.accent, 60), 0) << stop.name;
        }
    }
}

TEST_F (PageFrames, waitingInstallingJustInstalledAndFailed)
{
    // The failure is a real one, produced by the 404. Its entry is then copied as the base for the
    // later states, so they keep the same item, files and notes.
    installTorvale ("2.0");
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile, "?status=404") }, sixNotes) });
    makePage (true);
    check();
    ASSERT_TRUE (waitFor ([&]
                          { return torvaleState() == EntryState::failed; }));
    velt::test::pumpFor (30);

    auto image = frame ("11-failed");
    const auto failedEntry = *manager->entry ("torvale");
    EXPECT_EQ (page->view().versionLine, "Version 2.1 (0 MB)");
    auto* main = dynamic_cast<HubPage::Pill*> (page->getComponentAt (page->layout().mainButton.getCentre()));
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (main->getButtonText(), "Try again");
    const auto box = page->layout().messageBounds.toNearestInt();
    EXPECT_FALSE (box.isEmpty());
    // The box is pulled in by 2 px to leave its border out, so the pixels counted belong to what
    // is written inside it.
    EXPECT_GT (pixelsNear (image, box.reduced (2), velt::hub::failureTint, 60), 20) << "the message is written in coral";

    // The installer's states: the same entry as the installer would leave it.
    const struct
    {
        const char* name;
        EntryState state;
        juce::String installed, button, line;
        bool enabled;
    } later[] = {
        { "08-downloaded", EntryState::downloaded, "2.0", "Waiting for TORVALE to close", "Version 2.1 is ready: it goes in when you close TORVALE", false },
        { "09-installing", EntryState::installing, "2.0", "Installing...", "Putting version 2.1 in Applications...", false },
        { "10-just-installed", EntryState::justInstalled, "2.1", "Open TORVALE", "Version 2.1: up to date", true },
    };

    for (auto& step : later)
    {
        auto e = failedEntry;
        e.state = step.state;
        e.installed = step.installed;
        // The copied entry still holds the text of the failure, and a message left in it would
        // bring the message box back.
        e.message.clear();
        page->showStandIn (e);

        image = frame (step.name);
        EXPECT_EQ (main->getButtonText(), step.button) << step.name;
        EXPECT_EQ (main->isEnabled(), step.enabled) << step.name;
        EXPECT_EQ (page->view().versionLine, step.line) << step.name;
        // Notes describe a version still to come, so they stay while it waits or goes in and
        // disappear once it is installed.
        EXPECT_EQ (page->layout().notesBounds.isEmpty(), step.state == EntryState::justInstalled) << step.name;
        EXPECT_TRUE (page->layout().messageBounds.isEmpty());
    }
}

TEST_F (PageFrames, theHaloPulsesAndTheCacheFollowsTheLiteralDrawingAtEveryPhase)
{
    const auto view = page->view();
    const auto halos = velt::hub::halosOf (view, page->getSuites(), theme);
    // One halo is the hero's, at index 0; a change in the number would shift what the later checks
    // look at.
    ASSERT_EQ (halos.size(), 5u);

    // The phase is an angle in radians. The values take in the start, the strongest and weakest
    // points at a quarter and three quarters of a turn, one between them, and one just before the
    // wrap at about 6.283.
    for (float phase : { 0.0f, 1.5708f, 3.0f, 4.7124f, 6.2f })
    {
        const auto cached = render (view, *page, phase, true), direct = render (view, *page, phase, false);
        EXPECT_EQ (differencesAwayFromHalos (cached, direct, halos), 0) << phase;
        EXPECT_LE (largestDifference (cached, direct), 3) << phase;
    }

    // Strong and weak halos differ where the hero's glows, and nowhere far from the halos.
    auto strong = render (view, *page, 1.5708f, false), weak = render (view, *page, 4.7124f, false);
    const auto centre = halos[0].centre.toInt();
    // 120 px to the side of the centre is still inside the glow, so its strength shows in the red
    // channel. The second point lies below the cards, which end at 746, where the pulse must
    // change nothing.
    EXPECT_GT (strong.getPixelAt (centre.x - 120, centre.y).getRed(), weak.getPixelAt (centre.x - 120, centre.y).getRed());
    EXPECT_EQ (strong.getPixelAt (700, 780), weak.getPixelAt (700, 780));
}

TEST_F (PageFrames, theFirstFrameIsDrawnDirectlyAndTheLayersHoldOneImagePerHalo)
{
    // A fresh page paints its first frame without building layers; they are built by a
    // message after it, and the next frame comes from them.
    page = std::make_unique<HubPage> (*manager, theme, "1.0.10");
    page->setSize (1180, 800);
    // The picture is thrown away; only the painting counts, since it is what asks for the layers
    // to be built later.
    snapshot();
    EXPECT_FALSE (page->frameCache().isBuilt());
    ASSERT_TRUE (pumpUntil ([&]
                            { return page->frameCache().isBuilt(); },
                            2000));
    snapshot();
    EXPECT_TRUE (page->frameCache().usedLayers());

    // Over a whole pulse each halo keeps one composed image, which still draws the frame
    // of its phase.
    const auto view = page->view();
    const auto halos = velt::hub::halosOf (view, page->getSuites(), theme);
    velt::hub::FrameCache cache;
    juce::Image image (juce::Image::RGB, 1180, 800, true, juce::SoftwareImageType());

    // Steps of 0.05 make 126 frames over one turn. A cache that kept an image for each phase would
    // grow with them instead of staying at one per halo.
    for (float phase = 0.0f; phase < juce::MathConstants<float>::twoPi; phase += 0.05f)
    {
        juce::Graphics g (image);
        cache.draw (g, view, page->getSuites(), theme, phase);
    }

    EXPECT_TRUE (cache.usedLayers());
    EXPECT_EQ (cache.composedImages(), (int) halos.size());
    {
        juce::Graphics g (image);
        cache.draw (g, view, page->getSuites(), theme, 1.4f);
    }
    // The same image has been painted over many times, so the comparison also shows that a cached
    // frame covers everything left by the one before it.
    EXPECT_LE (largestDifference (image, render (view, *page, 1.4f, false)), 3);

    // Built a step at a time (the still image in two halves, then one halo per step), the
    // layers draw the same frame without building anything more.
    velt::hub::FrameCache stepwise;
    // Starts at 1 because the call that returns true ends the loop without being counted in its
    // body.
    size_t steps = 1;

    while (! stepwise.buildStep (view, page->getSuites(), theme, 1.0f))
        ++steps;

    // With five halos this is 8 calls: two for the halves of the still image, five for the halos
    // and one more.
    EXPECT_EQ (steps, halos.size() + 3) << "one message per step, none building it all";
    ASSERT_TRUE (stepwise.isReadyFor (view, theme, 1.0f));
    {
        juce::Graphics g (image);
        stepwise.draw (g, view, page->getSuites(), theme, 1.4f);
    }
    EXPECT_TRUE (stepwise.usedLayers());
    EXPECT_LE (largestDifference (image, render (view, *page, 1.4f, false)), 3);
}

TEST (PanelCover, whatThePanelCoversNeverShowsWhateverWasDrawnThere)
{
    // The page leaves out the shadow and the backdrop where a panel's fill covers the
    // pixels whole; if the covered pixels reached into the anti-aliased rim or a corner,
    // what lay under them would show and the page would change.
    const auto theme = velt::ThemeLibrary::findById ("veltGold");
    const struct
    {
        juce::Rectangle<float> area;
        float radius;
    } panels[] = {
        { { 24.0f, 88.0f, 1132.0f, 300.0f }, 22.0f },
        { { 24.37f, 430.5f, 262.25f, 326.8f }, 18.0f },
        { { 10.9f, 7.49f, 60.2f, 41.3f }, 18.0f }, // the corners meet across the short side
        { { 5.5f, 5.5f, 20.0f, 20.0f }, 10.0f }, // a circle
    };

    for (auto& p : panels)
    {
        SCOPED_TRACE (p.area.toString() + " radius " + juce::String (p.radius));
        // The rectangles are whole pixels and must lie well inside the rounded outline, because
        // partly covered pixels let what is below shine through.
        const auto covered = velt::hub::coveredByPanel (p.area, p.radius);
        // The rounded corners and 2 px on each side are taken off the width. The first panel
        // leaves (1132 - 48) * (300 - 4) = 320864 px as the least that must be covered. For the
        // circle 20 - 24 is negative, so the lower limit becomes 0.
        const auto rim = 2.0f * (p.radius + 2.0f);
        const auto crossArea = (p.area.getWidth() - rim) * (p.area.getHeight() - 4.0f);
        auto coveredArea = 0;

        for (auto r : covered)
        {
            EXPECT_TRUE (p.area.contains (r.toFloat()));
            coveredArea += r.getWidth() * r.getHeight();
        }

        EXPECT_GE ((float) coveredArea, std::max (crossArea, 0.0f)) << "most of the inside is left out";

        // Paints a background, a colour only where the panel is said to cover, and then the panel
        // on top. The image reaches 24 px past the panel so that some of the surroundings are
        // compared too.
        auto paint = [&] (juce::Colour under)
        {
            const auto size = p.area.getBottomRight().toInt() + juce::Point<int> (24, 24);
            juce::Image image (juce::Image::RGB, size.x, size.y, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff101014));
            g.setColour (under);
            g.fillRectList (covered);
            velt::hub::panel (g, p.area, p.radius, theme);
            return image;
        };

        // The first colour is the background itself, so that image is as if nothing had been drawn
        // below. Magenta is far from it, so even a little of it coming through would change a
        // channel, and no difference is allowed.
        EXPECT_EQ (largestDifference (paint (juce::Colour (0xff101014)), paint (juce::Colours::magenta)), 0);
    }
}

//==============================================================================
TEST_F (PageActions, mainButtonGetsTorvaleAndTheToggleStoresTheSetting)
{
    // A slow transfer (a tenth of a second per 64 KiB) keeps the entry downloading; the
    // manager's end cancels it.
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", 40 * 65536, "?delay=100") }) });
    makePage (false);
    check();
    ASSERT_EQ (torvaleState(), EntryState::notInstalled) << "nothing starts by itself with automatic updates off";

    auto* main = dynamic_cast<HubPage::Pill*> (page->getComponentAt (page->layout().mainButton.getCentre()));
    ASSERT_NE (main, nullptr);
    // triggerClick only posts a message; the click takes effect once messages are pumped by the
    // wait below.
    main->triggerClick();
    ASSERT_TRUE (waitFor ([&]
                          { return torvaleState() == EntryState::downloading; }));
    velt::test::pumpFor (30);
    EXPECT_FALSE (main->isVisible());

    auto* toggle = dynamic_cast<juce::ToggleButton*> (page->getComponentAt (page->layout().autoToggle.getCentre()));
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->getToggleState());
    toggle->triggerClick();
    velt::test::pumpFor (30);
    EXPECT_TRUE (manager->automatic());
    // A new Settings object reads the stored value, and its default is false, so true can only
    // come from what the click has saved.
    EXPECT_TRUE (velt::Settings().getBool ("updates.auto", false)) << "on disk at once";
}

TEST_F (PageActions, theFirstInstallStartsByItselfOnlyOnce)
{
    // Uses the fixture's page, which has automatic updates on, with no copy installed. The 404
    // makes the one attempt end quickly and visibly.
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile, "?status=404") }) });
    check();
    ASSERT_TRUE (waitFor ([&]
                          { return torvaleState() == EntryState::failed; }))
        << "the check started the first install";

    // The next check makes the entry "not installed" again; the page leaves it so.
    check();
    ASSERT_EQ (torvaleState(), EntryState::notInstalled);
    // A second attempt would need a moment to start and fail again, so the state is looked at once
    // more after 300 ms.
    velt::test::pumpFor (300);
    EXPECT_EQ (torvaleState(), EntryState::notInstalled);
}

TEST_F (PageActions, mouseHoversCardsOpensTheNotesAndTheSupportLink)
{
    installTorvale ("2.0");
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", smallFile) }, sixNotes) });
    makePage (false);
    check();

    juce::StringArray opened;
    velt::platform::setAddressOpener ([&] (const juce::String& address)
                                      {
        // Records the address in place of opening a mail program. Returning true tells the caller
        // that it was handled.
        opened.add (address);
        return true; });

    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Builds an event in the page's own coordinates and hands it straight to the handlers. The
    // press and the release share one point, with one click and no drag, so mouseUp takes it as a
    // plain click.
    auto event = [&] (juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (mouse, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, page.get(), page.get(), now, p, now, 1, false);
    };

    const auto l = page->layout();
    page->mouseMove (event (l.cardBounds[2].getCentre()));
    // The index counts cards from 0, and -1 stands for none. Both moving off a card and leaving
    // the page must bring it back to -1.
    EXPECT_EQ (page->view().hoveredCard, 2);
    frame ("14-card-hovered");
    page->mouseMove (event ({ 5.0f, 5.0f }));
    EXPECT_EQ (page->view().hoveredCard, -1);
    page->mouseMove (event (l.cardBounds[1].getCentre()));
    page->mouseExit (event ({ -1.0f, -1.0f }));
    EXPECT_EQ (page->view().hoveredCard, -1);

    // The point is 3 px outside the link's corner, so the area that reacts is larger than the one
    // that is drawn.
    page->mouseMove (event (l.notesLinkBounds.getTopLeft() - juce::Point<float> (3.0f, 3.0f)));
    EXPECT_EQ (page->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    page->mouseMove (event (l.titleRow.getCentre()));
    EXPECT_EQ (page->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // A click in the footer's right end asks the platform to open the support address.
    page->mouseUp (event ({ 1130.0f, 780.0f }));
    EXPECT_EQ (opened, juce::StringArray ({ "mailto:support@torvale.example" }));
    page->mouseUp (event ({ 600.0f, 780.0f }));
    EXPECT_EQ (opened.size(), 1) << "the left of the footer is not the link";

    // The link opens every note in a call-out over the page.
    page->mouseUp (event (l.notesLinkBounds.getCentre()));
    juce::CallOutBox* callOut = nullptr;

    // The call-out is opened through a message, so it is not there yet when mouseUp returns. The
    // result of the wait is not used because the null check after it reports the failure.
    pumpUntil ([&]
               {
        for (auto* child : page->getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                callOut = box;

        return callOut != nullptr; },
               5000);

    ASSERT_NE (callOut, nullptr);
    auto* notes = dynamic_cast<velt::hub::NotesView*> (callOut->getChildComponent (0));
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->getTitle(), "What's new in 2.1");
    EXPECT_EQ (notes->getWidth(), 480);
    // 76 px go to everything around the text, and 560 is the most the view may be, however long
    // the notes are.
    EXPECT_EQ (notes->getHeight(), (int) std::min (notes->getLayout().getHeight() + 76.0f, 560.0f));

    juce::Image bubble (juce::Image::ARGB, callOut->getWidth(), callOut->getHeight(), true);
    {
        juce::Graphics g (bubble);
        // True ignores the component's own transparency, so a call-out caught while fading in is
        // still saved in full.
        callOut->paintEntireComponent (g, true);
    }
    savePng (bubble, "12-notes-view");
}

TEST_F (PageActions, notesViewSizesToItsTextAndStopsAt560)
{
    // Without notes only the fixed 76 px around the text remain.
    velt::hub::NotesView empty (theme, "What's new in 2.1", {});
    EXPECT_EQ (empty.getHeight(), 76);

    std::vector<velt::updater::NoteItem> many (60, { "Headline", "A detail that runs on for a while", false });
    velt::hub::NotesView tall (theme, "What's new in 2.1", many);
    EXPECT_EQ (tall.getHeight(), 560);

    velt::hub::NotesView few (theme, "t", { { "One", "", false }, { "Two", "Detail", true } });
    EXPECT_GT (few.getHeight(), 76);
    EXPECT_LT (few.getHeight(), 200);
    // Records are separated by an empty line, a detail stands on the line under its title, and the
    // flag for a fix puts "Fixed: " in front.
    EXPECT_EQ (few.getText(), "One\n\nFixed: Two\nDetail") << "notes that fit are shown whole";

    // Notes that do not fit end with the lines that do and a closing line.
    const juce::String ellipsis = juce::CharPointer_UTF8 ("\xe2\x80\xa6");
    // Three ways of being too long: many records, one record that wraps over a great many lines,
    // and a very long text that is parsed first. Each must be cut inside the text area of 560 - 76
    // = 484 px.
    const std::pair<const char*, std::vector<velt::updater::NoteItem>> overlong[] = {
        { "sixty records", many },
        { "one line of a megabyte", { { juce::String::repeatedString ("word ", 200000).trimEnd(), "", false } } },
        { "a hundred thousand records", velt::updater::noteItems (juce::String::repeatedString ("- New: a line\n", 100000)) },
    };

    for (const auto& [what, items] : overlong)
    {
        velt::hub::NotesView view (theme, "What's new in 2.1", items);
        EXPECT_EQ (view.getHeight(), 560) << what;
        EXPECT_LE (view.getLayout().getHeight(), 560.0f - 76.0f) << what;
        EXPECT_TRUE (view.getText().endsWith ("\n" + ellipsis)) << what;
        // Whatever the cut, the first line shown must be the beginning of the first title, so the
        // text is shortened from its end.
        EXPECT_TRUE (items[0].title.startsWith (view.getText().upToFirstOccurrenceOf ("\n", false, false))) << what;
        EXPECT_LT (view.getText().length(), 2000) << what << ": only what shows is laid out";
    }
}

TEST_F (PageActions, longNotesAreParsedOnceAndTheCallOutShowsWhatFits)
{
    auto e = velt::updater::Entry();
    // 99999 equal lines and a last one without a line break make exactly 100000 notes.
    e.item = torvaleItem ("2.1", {}, juce::String::repeatedString ("- New: a line\n", 99999) + "- Last: line");
    e.installed = "2.0";
    e.state = EntryState::updateAvailable;
    page->showStandIn (e);

    const auto first = page->view();
    EXPECT_EQ (first.noteCount, 100000);
    // The count covers every note, but only the four lines that are drawn are handed on to the
    // painting.
    ASSERT_EQ (first.noteLines.size(), 4) << "the rows above the link";
    EXPECT_EQ (first.noteLines[0], "New");
    EXPECT_FALSE (page->layout().notesLinkBounds.isEmpty());

    // Later frames reuse the lines of the first instead of parsing the notes again.
    EXPECT_EQ (page->view().noteLines[0].getCharPointer().getAddress(), first.noteLines[0].getCharPointer().getAddress());

    // Other notes are parsed afresh.
    e.item.notes = "- Fixed: one\n- two";
    page->showStandIn (e);
    EXPECT_EQ (page->view().noteLines, juce::StringArray ({ "Fixed: One", "Two" }));
    EXPECT_EQ (page->view().noteCount, 2);
    EXPECT_TRUE (page->layout().notesLinkBounds.isEmpty());

    e.item.notes = juce::String::repeatedString ("- New: a line\n", 100000);
    page->showStandIn (e);
    page->showAllNotes();
    velt::hub::NotesView* notes = nullptr;

    pumpUntil ([&]
               {
        for (auto* child : page->getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                notes = dynamic_cast<velt::hub::NotesView*> (box->getChildComponent (0));

        return notes != nullptr; },
               5000);

    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->getHeight(), 560);
    // The call-out reached through the page must shorten its text in the same way as a view made
    // directly.
    EXPECT_TRUE (notes->getText().endsWith (juce::CharPointer_UTF8 ("\n\xe2\x80\xa6")));
}

TEST_F (PageActions, theClockKeepsItsPhaseWithinOnePeriod)
{
    // Remembers the highest phase so far and waits for one more than 1 below it, a drop too large
    // for anything but the jump from nearly 6.28 back towards 0.
    auto highest = 0.0f;
    auto wrapped = pumpUntil ([&]
                              {
        const auto before = highest;
        highest = std::max (highest, page->getPhase());
        return page->getPhase() < before - 1.0f; },
                              9000);

    EXPECT_TRUE (wrapped) << "the phase came back round";
    EXPECT_LT (highest, juce::MathConstants<float>::twoPi);
}

//==============================================================================
TEST_F (PageFrames, theRealWindowShowsTheDownloadAsRendered)
{
    installTorvale ("2.0");
    publish ({ torvaleItem ("2.1", { serve ("app", "T.zip", 100 * 65536) }, sixNotes) });
    makePage (false);
    check();
    ASSERT_EQ (torvaleState(), EntryState::updateAvailable);

    auto e = *manager->entry ("torvale");
    e.state = EntryState::downloading;
    e.progress = 0.57f;
    page->showStandIn (e);

    // With its corner at the screen's origin and no window frame, page coordinates can be used
    // directly on the screenshot.
    page->setTopLeftPosition (0, 0);
    page->addToDesktop (0);
    page->setVisible (true);
    // The window has to be opened by the X server and painted before there is anything to see, and
    // that happens while messages are pumped.
    velt::test::pumpFor (600);

    auto shot = juce::File::createTempFile (".png");
    ASSERT_TRUE (PrivateDisplay::server->screenshot (shot));
    auto screen = juce::ImageFileFormat::loadFrom (shot);
    shot.deleteFile();
    ASSERT_TRUE (screen.isValid());

    // The bar, the hero's text column and a card look on screen as they do rendered in-process.
    auto rendered = snapshot();
    for (auto area : { page->layout().mainButton.expanded (4), page->layout().versionRow.toNearestInt(),
                       page->layout().cardBounds[3].toNearestInt().withHeight (60) })
        EXPECT_LE (largestDifference (screen.getClippedImage (area), rendered.getClippedImage (area)), 3) << area.toString();

    // Closes the window while the page still exists and leaves the display empty for whatever runs
    // next.
    page->removeFromDesktop();
}
