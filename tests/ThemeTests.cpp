/*
 * Checks the colour arithmetic of a theme and the contents of the built-in theme list against
 * values written out here. The first group covers luminance, contrast, the choice of text colour
 * and the colours given to parts, using default-built themes and ones from the library. The second
 * covers the library's records, their order, the limits of the accent gain and the lookup by id.
 * The library hands out references into one list, so some checks compare addresses and not just
 * values.
 */
#include "look/Theme.h"
#include "look/ThemeLibrary.h"

#include <gtest/gtest.h>

#include <set>

using velt::Theme;
using velt::ThemeLibrary;

namespace
{
const juce::Colour black (0xff000000), white (0xffffffff);

// The fixed colour wheel, written out here so a wrong stop in the code shows.
const juce::Colour stops[] = { juce::Colour (0xff05d0fe), juce::Colour (0xff2f6bff), juce::Colour (0xff8a4dff),
                               juce::Colour (0xfffe27ec), juce::Colour (0xfffc8a17), juce::Colour (0xffffd21f),
                               juce::Colour (0xff0aef84) };

::testing::AssertionResult sameWithin (juce::Colour expected, juce::Colour actual, int tolerance)
{
    // Alpha, red, green and blue are compared one by one, so a tolerance of 1 lets each be off by
    // one step. The failure shows both whole colours.
    auto channels = [] (juce::Colour c)
    { return std::array<int, 4> { c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue() }; };
    auto e = channels (expected), a = channels (actual);

    for (size_t i = 0; i < e.size(); ++i)
        if (std::abs (e[i] - a[i]) > tolerance)
            return ::testing::AssertionFailure() << "expected " << expected.toDisplayString (true)
                                                 << ", got " << actual.toDisplayString (true);

    return ::testing::AssertionSuccess();
}

const Theme& theme (const char* id)
{
    const auto& found = ThemeLibrary::findById (id);
    // An unknown id gets the default theme and no error, so without this check a mistyped id would
    // quietly test gold.
    EXPECT_EQ (found.id, id);
    return found;
}
}

//==============================================================================
TEST (ThemeColourRules, luminanceFollowsTheWcagCurveOnBothSidesOfItsKnee)
{
    EXPECT_DOUBLE_EQ (Theme::relativeLuminance (black), 0.0);
    EXPECT_DOUBLE_EQ (Theme::relativeLuminance (white), 1.0);

    // 0x0a lies below the knee (linear part), 0x77 above it (power part).
    EXPECT_NEAR (Theme::relativeLuminance (juce::Colour (0xff0a0a0a)), 10.0 / 255.0 / 12.92, 1e-12);
    // 0x77 is 119 / 255 = 0.4667, and ((0.4667 + 0.055) / 1.055) to the power of 2.4 is 0.1845. In
    // a grey the three channel weights add up to 1 and drop out.
    EXPECT_NEAR (Theme::relativeLuminance (juce::Colour (0xff777777)), 0.184475, 1e-6);

    // Channel weights: green counts most, blue least; alpha is ignored.
    EXPECT_NEAR (Theme::relativeLuminance (juce::Colour (0xffff0000)), 0.2126, 1e-12);
    EXPECT_NEAR (Theme::relativeLuminance (juce::Colour (0xff00ff00)), 0.7152, 1e-12);
    EXPECT_NEAR (Theme::relativeLuminance (juce::Colour (0xff0000ff)), 0.0722, 1e-12);
    EXPECT_DOUBLE_EQ (Theme::relativeLuminance (juce::Colour (0x20777777)), Theme::relativeLuminance (juce::Colour (0xff777777)));
}

TEST (ThemeColourRules, contrastRatioSpansOneToTwentyOneAndIsSymmetric)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05): white and black give 1.05 / 0.05 = 21, and
    // a colour with itself gives 1. The grey below gives 1.05 / 0.2345 = 4.48.
    EXPECT_DOUBLE_EQ (Theme::contrastRatio (black, white), 21.0);
    EXPECT_DOUBLE_EQ (Theme::contrastRatio (white, black), 21.0);
    EXPECT_DOUBLE_EQ (Theme::contrastRatio (juce::Colour (0xffffac3a), juce::Colour (0xffffac3a)), 1.0);

    // The well-known grey on white that just misses 4.5:1.
    EXPECT_NEAR (Theme::contrastRatio (juce::Colour (0xff777777), white), 4.48, 0.005);

    const auto& gold = ThemeLibrary::getDefault();
    EXPECT_DOUBLE_EQ (Theme::contrastRatio (gold.accent, gold.background), Theme::contrastRatio (gold.background, gold.accent));
}

TEST (ThemeColourRules, textOnPicksTheCandidateWithMoreContrast)
{
    const auto& gold = ThemeLibrary::getDefault();
    // The candidates are the theme's own background and text, not black and white. In gold the
    // near-black background wins on bright fills and the text on dark ones.
    EXPECT_EQ (gold.textOn (gold.accent), gold.background);
    EXPECT_EQ (gold.textOn (gold.raised), gold.text);
    EXPECT_EQ (gold.textOn (white), gold.background);
    EXPECT_EQ (gold.textOn (black), gold.text);
}

TEST (ThemeColourRules, textOnTieGoesToTheDarkerCandidate)
{
    // The same RGB with different alpha: luminance ignores alpha, so both candidates have
    // exactly the same contrast with any fill, yet the two stay distinguishable.
    Theme t;
    t.background = juce::Colour (0xff404040);
    t.text = juce::Colour (0x80404040);
    const juce::Colour fill (0xff9a7bff);

    // The two values must be equal to the last bit, or contrast would decide and the tie would
    // never be reached.
    ASSERT_EQ (Theme::contrastRatio (t.background, fill), Theme::contrastRatio (t.text, fill));

    // On a tie isLight tells which candidate counts as the darker: the background in a dark theme,
    // the text in a light one.
    t.isLight = false;
    EXPECT_EQ (t.textOn (fill), t.background);

    t.isLight = true;
    EXPECT_EQ (t.textOn (fill), t.text);
}

TEST (ThemeColourRules, spectrumAtWalksTheWheelAndWrapsAtWholeNumbers)
{
    const Theme t;

    // A float i / 7 times 7 needn't come back as exactly i, so a channel may be off by one step.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE (sameWithin (stops[i], t.spectrumAt (static_cast<float> (i) / 7.0f), 1)) << "stop " << i;

    EXPECT_EQ (t.spectrumAt (0.0f), stops[0]);
    EXPECT_EQ (t.spectrumAt (1.0f), t.spectrumAt (0.0f));
    EXPECT_EQ (t.spectrumAt (-1.0f), t.spectrumAt (0.0f));
    EXPECT_EQ (t.spectrumAt (5.0f), t.spectrumAt (0.0f));
    // Seven segments make 0.5 land at 3.5, halfway between stops 3 and 4. The fraction of -0.5,
    // counted up from -1, is 0.5 as well. In the same way 13 / 14 below lands at 6.5.
    EXPECT_EQ (t.spectrumAt (0.5f), stops[3].interpolatedWith (stops[4], 0.5f));
    EXPECT_EQ (t.spectrumAt (-0.5f), t.spectrumAt (0.5f));

    // Last segment: from stop 6 back towards stop 0.
    EXPECT_TRUE (sameWithin (stops[6].interpolatedWith (stops[0], 0.5f), t.spectrumAt (13.0f / 14.0f), 1));
}

TEST (ThemeColourRules, spectrumAtJustBelowAWholeNumberIsTheFirstStop)
{
    const Theme t;

    // The fraction of -1e-8 rounds to exactly 1 in float, which must not reach past the
    // last stop.
    ASSERT_EQ (-1.0e-8f - std::floor (-1.0e-8f), 1.0f);
    // A fraction of 1 times seven segments would give index 7, while the last stop has index 6.
    EXPECT_EQ (t.spectrumAt (-1.0e-8f), stops[0]);
    EXPECT_EQ (t.spectrumAt (-1.0e-30f), stops[0]);

    // The largest float below 1 stays on the last segment, as good as at stop 0.
    EXPECT_TRUE (sameWithin (stops[0], t.spectrumAt (std::nextafter (1.0f, 0.0f)), 1));
}

TEST (ThemeColourRules, partColourSpreadsOverTheWheelInASpectrumTheme)
{
    const auto& neon = theme ("neonSpectrum");
    ASSERT_TRUE (neon.spectrumParts);

    // Part i of n sits at i / n * 0.86 on the wheel, so part 2 of 4 is at 0.43. With a count of 1,
    // index 3 gives the same colour as index 0.
    EXPECT_EQ (neon.partColour (0, 1), stops[0]);
    EXPECT_EQ (neon.partColour (3, 1), stops[0]);
    EXPECT_EQ (neon.partColour (0, 4), stops[0]);
    EXPECT_EQ (neon.partColour (2, 4), neon.spectrumAt (0.43f));

    // The last part stops short of 0.86, so it never wraps back towards the first colour.
    for (int count : { 2, 5, 16 })
        EXPECT_EQ (neon.partColour (count - 1, count), neon.spectrumAt ((count - 1.0f) / count * 0.86f)) << count;

    // At 15 / 16 * 0.86 = 0.806 the last part lies before stop 6. Unscaled, 15 / 16 = 0.9375 would
    // be more than halfway from stop 6 back to stop 0.
    EXPECT_NE (neon.partColour (15, 16), neon.partColour (0, 16));
}

TEST (ThemeColourRules, partColourCyclesThreeAccentShadesOtherwise)
{
    const auto& gold = ThemeLibrary::getDefault();
    ASSERT_FALSE (gold.spectrumParts);

    const auto lighter = gold.accent.interpolatedWith (white, 0.22f);
    const auto darker = gold.accent.interpolatedWith (black, 0.18f);

    struct Case
    {
        int index;
        juce::Colour expected;
    };
    // Negative indices follow C++'s %, which keeps the sign: -1 and -2 leave remainders that are
    // neither 0 nor 1, so both get the darker shade, and -3 leaves 0. The cycle therefore doesn't
    // simply run backwards below zero.
    const Case cases[] = { { 0, gold.accent }, { 1, lighter }, { 2, darker }, { 3, gold.accent }, { 4, lighter }, { -1, darker }, { -2, darker }, { -3, gold.accent } };

    for (const auto& c : cases)
        EXPECT_EQ (gold.partColour (c.index, 5), c.expected) << "index " << c.index;

    // If the two shades were equal, the cases above couldn't tell them apart.
    EXPECT_NE (lighter, darker);
}

//==============================================================================
TEST (ThemeLibrary, holdsFifteenOpaqueDarkThemesInOrder)
{
    const auto& themes = ThemeLibrary::getBuiltIn();
    ASSERT_EQ (themes.size(), 15u);
    EXPECT_EQ (themes.front().id, "veltGold");
    EXPECT_EQ (themes.back().id, "limelightNoir");
    // Comparing addresses shows that the default is the first record itself and not a copy of it.
    EXPECT_EQ (&ThemeLibrary::getDefault(), &themes.front());

    std::set<juce::String> ids;

    for (const auto& t : themes)
    {
        SCOPED_TRACE (t.id.toStdString());
        ids.insert (t.id);

        EXPECT_FALSE (t.isLight);
        EXPECT_TRUE (t.luxeLettering);
        EXPECT_EQ (t.glow, 0.0f);
        EXPECT_EQ (t.spectrumParts, t.id == "neonSpectrum");

        for (auto c : { t.background, t.surface, t.raised, t.outline, t.text, t.textDim, t.accent, t.accent2,
                        t.highlight, t.accentDeep, t.accentPale })
            EXPECT_TRUE (c.isOpaque()) << c.toDisplayString (true);

        // These six colours have to be the same in each theme, whatever its accent.
        EXPECT_EQ (t.orange, juce::Colour (0xffff8e3c));
        EXPECT_EQ (t.blue, juce::Colour (0xff4fa4ff));
        EXPECT_EQ (t.teal, juce::Colour (0xff3ed9c0));
        EXPECT_EQ (t.amber, juce::Colour (0xffffb23e));
        EXPECT_EQ (t.danger, juce::Colour (0xffff5f86));
        EXPECT_EQ (t.red, juce::Colour (0xffff4d4d));

        // A theme's own spectrum has eight colours and begins with its accent; it is separate from
        // the fixed wheel of seven stops. The size is asserted first because front() needs a list
        // that isn't empty.
        ASSERT_EQ (t.spectrum.size(), 8u);
        EXPECT_EQ (t.spectrum.front(), t.accent);

        for (auto c : t.spectrum)
            EXPECT_TRUE (c.isOpaque());

        // Every theme is dark: its text must be readable on its background.
        EXPECT_GT (Theme::contrastRatio (t.text, t.background), 12.0);
    }

    // The set drops duplicates, so equal sizes mean that no two themes share an id, which the
    // lookup by id depends on.
    EXPECT_EQ (ids.size(), themes.size());
}

TEST (ThemeLibrary, rowsLandInTheRightFields)
{
    const auto& gold = ThemeLibrary::getDefault();
    EXPECT_EQ (gold.name, "Velt Gold");
    // The colours checked here all differ, so two columns read in the wrong order would show.
    EXPECT_EQ (gold.background, juce::Colour (0xff0a0a0c));
    EXPECT_EQ (gold.accent, juce::Colour (0xffffac3a));
    EXPECT_EQ (gold.accent2, juce::Colour (0xff9a7bff));
    EXPECT_EQ (gold.highlight, juce::Colour (0xffffe2b0));
    EXPECT_EQ (gold.accentDeep, juce::Colour (0xffff7a14));
    EXPECT_EQ (gold.accentPale, juce::Colour (0xfffff0c8));
    EXPECT_EQ (gold.spectrum[1], juce::Colour (0xffff8e3c));
    EXPECT_EQ (gold.spectrum[7], juce::Colour (0xffc9c4b6));

    const auto& opal = theme ("blackOpal");
    EXPECT_EQ (opal.level, 1.35f);
    EXPECT_EQ (opal.variant, 3);
    EXPECT_EQ (opal.textDim, juce::Colour (0xff90a1a6));

    // The name is UTF-8: one character for the accented e.
    const auto& rose = theme ("roseChampagne");
    EXPECT_EQ (rose.name, juce::String (juce::CharPointer_UTF8 ("Ros\xc3\xa9 Champagne")));
    // Four letters, a space and nine letters make 14 characters. Taken byte by byte, the accented
    // letter would count twice and give 15.
    EXPECT_EQ (rose.name.length(), 14);
}

TEST (ThemeLibrary, accentGainMatchesTheGoldAccentWithinLimits)
{
    EXPECT_EQ (ThemeLibrary::getDefault().accentGain, 1.0f);

    // The rule would give neonSpectrum about 0.87; it is set to 1.45 instead.
    const auto& neon = theme ("neonSpectrum");
    // The rule divides the luminance of gold's accent by that of the theme's accent, which makes
    // gold's own gain exactly 1. Darker accents get more than 1, brighter ones less.
    const auto ruleForNeon = Theme::relativeLuminance (juce::Colour (0xffffac3a)) / Theme::relativeLuminance (neon.accent);
    EXPECT_NEAR (ruleForNeon, 0.87, 0.01);
    EXPECT_EQ (neon.accentGain, 1.45f);

    // This one sits right on the upper limit, which is also tested for the whole list below.
    EXPECT_EQ (theme ("burgundyVelvet").accentGain, 2.1f);
    EXPECT_NEAR (theme ("obsidianPlatinum").accentGain, 0.63f, 0.01f);
    EXPECT_NEAR (theme ("limelightNoir").accentGain, 0.67f, 0.01f);
    EXPECT_LT (theme ("limelightNoir").accentGain, 1.0f);

    for (const auto& t : ThemeLibrary::getBuiltIn())
    {
        EXPECT_GE (t.accentGain, 0.62f) << t.id;
        EXPECT_LE (t.accentGain, 2.1f) << t.id;
    }
}

TEST (ThemeLibrary, findByIdNeverFails)
{
    const auto& themes = ThemeLibrary::getBuiltIn();

    for (const auto& t : themes)
        EXPECT_EQ (&ThemeLibrary::findById (t.id), &t);

    // Case and spaces count in an id, so near misses are treated like unknown ones: they get the
    // first theme, and the caller isn't told.
    for (auto unknown : { "", "VeltGold", "VELTGOLD", "neonspectrum", "noSuchTheme", " veltGold" })
        EXPECT_EQ (&ThemeLibrary::findById (unknown), &themes.front()) << "'" << unknown << "'";

    // The list is built once: later calls hand out the same, still valid, records.
    EXPECT_EQ (&ThemeLibrary::getBuiltIn(), &themes);
    EXPECT_EQ (ThemeLibrary::findById ("monacoTeal").name, "Monaco Teal");
}
