#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

using velt::test::XServer;

namespace
{
/** Runs the gallery on a private X server and compares its snapshots with the committed
    references in tests/fixtures/gallery. Set VELT_UPDATE_REFERENCES=1 to write new ones
    after a deliberate change of the look, and look at them before committing. */
struct Gallery : ::testing::Test
{
    static void SetUpTestSuite() { server = std::make_unique<XServer> (1920, 1080); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override { ASSERT_TRUE (server->isRunning()) << "Xvfb did not start"; }

    /** Runs the gallery with the arguments; answers its exit status and its output. */
    static std::pair<int, juce::String> run (juce::StringArray arguments, const juce::File& log)
    {
        arguments.insert (0, VELT_GALLERY_EXECUTABLE);
        auto pid = velt::test::launchProcess (arguments, log);
        auto status = velt::test::waitForExit (pid, 60000);
        return { status, log.loadFileAsString() };
    }

    /** How many pixels differ by more than the fuzz, as ImageMagick counts them; -1 when
        the images could not be compared (different sizes, unreadable files). */
    static long differingPixels (const juce::File& expected, const juce::File& actual, const juce::File& difference)
    {
        juce::ChildProcess compare;
        juce::StringArray command { "compare", "-metric", "AE", "-fuzz", "4%", expected.getFullPathName(),
                                    actual.getFullPathName(), difference.getFullPathName() };

        if (! compare.start (command, juce::ChildProcess::wantStdErr))
            return -1;

        auto output = compare.readAllProcessOutput().trim();
        compare.waitForProcessToFinish (30000);
        // Large counts come in exponent notation ("1.1e+06").
        auto counted = compare.getExitCode() <= 1 && output.isNotEmpty() && output.containsOnly ("0123456789.e+");
        return counted ? static_cast<long> (output.getDoubleValue()) : -1;
    }

    void expectLooksLikeReference (const juce::String& name, const juce::StringArray& options)
    {
        velt::test::TempFolder temp;
        auto snapshot = temp / (name + ".png");
        auto arguments = options;
        arguments.addArray ({ "--snapshot", snapshot.getFullPathName() });
        auto [status, output] = run (arguments, temp / "gallery.log");
        ASSERT_EQ (status, 0) << output;
        ASSERT_TRUE (snapshot.existsAsFile()) << output;

        auto image = juce::ImageFileFormat::loadFrom (snapshot);
        EXPECT_EQ (image.getWidth(), 1300);
        EXPECT_EQ (image.getHeight(), 1000);

        auto reference = juce::File (VELT_TEST_FIXTURES).getChildFile ("gallery").getChildFile (name + ".png");

        if (juce::SystemStats::getEnvironmentVariable ("VELT_UPDATE_REFERENCES", {}) == "1")
        {
            ASSERT_TRUE (snapshot.copyFileTo (reference));
        }

        // Kept for a look when the comparison fails.
        auto kept = juce::File (VELT_BUILD_FOLDER).getChildFile ("gallery-" + name + ".png");
        auto difference = juce::File (VELT_BUILD_FOLDER).getChildFile ("gallery-" + name + "-difference.png");
        snapshot.copyFileTo (kept);

        // Text edges may land a shade differently with another font renderer; a changed
        // control shows as thousands of pixels.
        auto differing = differingPixels (reference, snapshot, difference);
        EXPECT_GE (differing, 0) << "could not compare " << kept.getFullPathName() << " with " << reference.getFullPathName();
        EXPECT_LE (differing, 1500) << "see " << kept.getFullPathName() << " and " << difference.getFullPathName();
    }

    static std::unique_ptr<XServer> server;
};

std::unique_ptr<XServer> Gallery::server;
}

TEST_F (Gallery, darkThemeLooksLikeItsReference)
{
    expectLooksLikeReference ("veltGold-dark", { "--theme", "veltGold" });
}

TEST_F (Gallery, lightThemeLooksLikeItsReference)
{
    expectLooksLikeReference ("veltGold-light", { "--theme", "veltGold", "--light" });
}

TEST_F (Gallery, unknownThemeIsRefusedWithTheListOfThemes)
{
    velt::test::TempFolder temp;
    auto [status, output] = run ({ "--theme", "veltgold" }, temp / "gallery.log");
    EXPECT_EQ (status, 2);
    EXPECT_TRUE (output.contains ("There is no theme \"veltgold\". The themes are: veltGold, neonSpectrum,")) << output;
}
