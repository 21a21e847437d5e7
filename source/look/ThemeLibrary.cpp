/*
 * Turns a compact table of colour rows into the full Theme values that the rest of the program
 * refers to. On the first request every row goes through makeTheme, which widens its 24-bit
 * colours to opaque ones, adds the colours shared by all themes and works out the accent gain. The
 * finished list is then kept, and the default and the lookup by id both return references into it
 * instead of copies. Row order matters, because the first row is the default theme.
 */
#include "look/ThemeLibrary.h"

#include <array>

namespace velt
{
namespace
{
    using Rgb = juce::uint32;

    /** One built-in theme as stored: 24-bit colours, made opaque when the theme is built. */
    struct Row
    {
        // Also a key in code: accentGainFor and makeTheme compare it with "veltGold" and
        // "neonSpectrum", so renaming either in the table alone would silently change that theme's
        // gain or part colours.
        const char* id;
        const char* name; // UTF-8
        // Rows are filled by position, and neighbouring fields share a type. Two swapped colours
        // would still compile, so a new or moved field has to be matched in every row.
        Rgb background, surface, raised, outline, text, textDim, accent, accent2;
        Rgb highlight;
        float level;
        int variant;
        Rgb accentDeep, accentPale;
        // A row that lists fewer than seven still compiles, and the rest become zero, which opaque
        // turns into black.
        std::array<Rgb, 7> spectrum;
    };

    // clang-format off
    const Row rows[] = {
        { "veltGold", "Velt Gold",
          0x0a0a0c, 0x131316, 0x1d1d22, 0x2d2d34, 0xf3f0e9, 0x9f9a90, 0xffac3a, 0x9a7bff,
          0xffe2b0, 1.0f, 0, 0xff7a14, 0xfff0c8,
          { 0xff8e3c, 0x9a7bff, 0xffb23e, 0x3ed9c0, 0x4fa4ff, 0xff5f86, 0xc9c4b6 } },
        { "neonSpectrum", "Neon Spectrum",
          0x03050c, 0x080c17, 0x0d1322, 0x1c2742, 0xf5f8ff, 0x8f9cc4, 0x00dcff, 0xff26e6,
          0x7ff6ff, 0.55f, 2, 0xff26e6, 0xe6fcff,
          { 0xff8a17, 0x07e0cf, 0xff26e6, 0x8a55ff, 0x0aef84, 0xffd21f, 0x2f7bff } },
        { "obsidianPlatinum", "Obsidian & Platinum",
          0x08090a, 0x111215, 0x1b1d21, 0x2c2f34, 0xf2f4f6, 0x989da5, 0xe6e9ee, 0x8fb7ff,
          0xffffff, 1.4f, 1, 0xa9c2ff, 0xf4f7fb,
          { 0x9db2d0, 0xa99cff, 0xd9d2c3, 0x7fe0d2, 0x6e9bff, 0xf29fb6, 0xb8bec6 } },
        { "midnightSapphire", "Midnight Sapphire",
          0x060915, 0x0d1224, 0x161c33, 0x252e4e, 0xeef2ff, 0x94a0c2, 0x4f8dff, 0xc9d6ff,
          0xbfd2ff, 1.25f, 2, 0x2457ff, 0xdde7ff,
          { 0x7c83ff, 0xa77bff, 0xa9c4ff, 0x3ec8e6, 0x62b8ff, 0xff6fa8, 0xc3cbe0 } },
        { "emeraldReserve", "Emerald Reserve",
          0x060d0a, 0x0d1813, 0x16231d, 0x253a30, 0xeff7f1, 0x93ac9f, 0x35d49a, 0xe9d29a,
          0xe9d29a, 0.9f, 3, 0x0fa86f, 0xf2f0d8,
          { 0xe6b85c, 0xa48bff, 0xe9d29a, 0x3fc1d9, 0x5a9bff, 0xff7c7c, 0xc6ccb8 } },
        { "roseChampagne", "Ros\xc3\xa9 Champagne",
          0x0e0a0a, 0x191313, 0x241b1b, 0x382b2b, 0xfaefea, 0xb29e98, 0xf4b8a4, 0xffe3c2,
          0xffd9c8, 1.3f, 4, 0xec7e68, 0xffefe6,
          { 0xea8a86, 0xc3a6ff, 0xf2d29b, 0x8fdcc8, 0x8fb4ff, 0xff6f9a, 0xd8ccc6 } },
        { "burgundyVelvet", "Burgundy Velvet",
          0x0f0709, 0x1b0d12, 0x27141b, 0x3e202b, 0xf8ecee, 0xb5979e, 0xe0475f, 0xe9c27a,
          0xe9c27a, 0.55f, 3, 0xc8143a, 0xffe6e2,
          { 0xec7a5a, 0xb07bff, 0xe9c27a, 0x3fc4b4, 0x5a8eff, 0xff7fa8, 0xcbbdbe } },
        { "imperialAmethyst", "Imperial Amethyst",
          0x0a0713, 0x130f22, 0x1d1731, 0x30284d, 0xf3eeff, 0xa59cc0, 0xa884ff, 0xf0c36a,
          0xe4d4ff, 1.2f, 4, 0x7a3dff, 0xeee6ff,
          { 0xd27bff, 0x6c8bff, 0xf0c36a, 0x45d1c6, 0x6fb7ff, 0xff6fc8, 0xc6bfd9 } },
        { "carbonCopper", "Carbon & Copper",
          0x0b0a09, 0x151311, 0x1f1b19, 0x312b27, 0xf5eee8, 0xa69a90, 0xe08a52, 0x7fd0c4,
          0xf2b48a, 0.85f, 0, 0xe8541e, 0xffebdc,
          { 0xe8694a, 0x9a86ff, 0xe8b25c, 0x7fd0c4, 0x5e9be8, 0xff6f82, 0xc2bbb4 } },
        { "arcticPearl", "Arctic Pearl",
          0x070b0e, 0x0f161a, 0x182126, 0x27353b, 0xf1f8fa, 0x93a6ad, 0x9fe6f5, 0xf1f5ff,
          0xe6fbff, 1.5f, 1, 0x3fb8e8, 0xeefbff,
          { 0x7fb4ff, 0xb9a8ff, 0xf0e2c0, 0x5fe0c8, 0x5a9bff, 0xff9ec0, 0xd3dde2 } },
        { "blackOpal", "Black Opal",
          0x06090b, 0x0d1215, 0x151b20, 0x232c33, 0xeff6f7, 0x90a1a6, 0x3fe0c8, 0xff7ad9,
          0xa8fff0, 1.35f, 3, 0x10b8a8, 0xe6fffa,
          { 0xff8a5c, 0xa07bff, 0xffc65c, 0x8ee86a, 0x4fa4ff, 0xff7ad9, 0xb9c6c8 } },
        { "cognacLeather", "Cognac Leather",
          0x0e0906, 0x1a120b, 0x261b12, 0x3e2d1e, 0xf8efe2, 0xb3a08a, 0xd99a4e, 0xf3e3c3,
          0xf0cfa0, 0.6f, 3, 0xd0701e, 0xfff0d8,
          { 0xd4693f, 0x9c8ae0, 0xf0c978, 0x6cc2a8, 0x5f90d8, 0xe8708a, 0xcfc3b0 } },
        { "monacoTeal", "Monaco Teal",
          0x050b0e, 0x0b151a, 0x131f26, 0x20343d, 0xecf7f9, 0x8fa8ae, 0x1fc8d8, 0xffd27a,
          0xbff6ff, 1.15f, 2, 0x0096c8, 0xe4faff,
          { 0xff8a6b, 0x9a8bff, 0xffd27a, 0x3ed9a0, 0x4f8fff, 0xff5f7a, 0xc9d3d6 } },
        { "onyxCrimson", "Onyx & Crimson",
          0x0a0808, 0x131010, 0x1d1818, 0x2f2828, 0xf6f0f0, 0xa39999, 0xff3b4f, 0xe6e9ee,
          0xffffff, 1.45f, 1, 0xe0102c, 0xffe8ea,
          { 0xff6a3d, 0x9a7bff, 0xd8dce2, 0x3ed9c0, 0x4fa4ff, 0xff6f9c, 0xbdb5b5 } },
        { "limelightNoir", "Limelight Noir",
          0x090a06, 0x12140d, 0x1b1e14, 0x2c3022, 0xf4f7ea, 0x9fa690, 0xc6f24a, 0xffffff,
          0xe9ffb0, 1.1f, 0, 0x8cd21a, 0xf6ffe0,
          { 0xf2d64a, 0xa58bff, 0xe6ebc8, 0x4ae0c8, 0x4fa4ff, 0xff5fa8, 0xc4c8b8 } },
    };
    // clang-format on

    juce::Colour opaque (Rgb rgb) { return juce::Colour (0xff000000u | rgb); }

    // How much brighter or dimmer an accent must be drawn to match the gold accent's
    // presence: dim accents get more, bright ones less, within limits that keep either
    // from washing out.
    float accentGainFor (const juce::String& id, juce::Colour accent)
    {
        // The formula below would also give 1 here, since this theme's accent is the reference
        // colour itself.
        if (id == "veltGold")
            return 1.0f;

        // Set by hand, well above the formula: this cyan has a luminance of about 0.58, which
        // would give roughly 0.87.
        if (id == "neonSpectrum")
            return 1.45f;

        // The reference comes to about 0.51. The floor of 0.05 avoids dividing by zero for a black
        // accent. Burgundy Velvet's accent, at about 0.21, asks for 2.4 and is held at 2.1; pure
        // white would ask for 0.51 and be raised to 0.62.
        auto reference = Theme::relativeLuminance (opaque (0xffac3a));
        auto gain = reference / juce::jmax (Theme::relativeLuminance (accent), 0.05);
        return static_cast<float> (juce::jlimit (0.62, 2.1, gain));
    }

    // Copies one row into a Theme of its own. The id and accent have to be set before the gain,
    // the part rule and the spectrum, which read them back from the new theme.
    Theme makeTheme (const Row& row)
    {
        Theme t;
        t.id = row.id;
        // Names may hold bytes beyond ASCII, such as the accented letter in the champagne theme,
        // so they are decoded explicitly as UTF-8.
        t.name = juce::String::fromUTF8 (row.name);
        t.isLight = false;
        t.background = opaque (row.background);
        t.surface = opaque (row.surface);
        t.raised = opaque (row.raised);
        t.outline = opaque (row.outline);
        t.text = opaque (row.text);
        t.textDim = opaque (row.textDim);
        t.accent = opaque (row.accent);
        t.accent2 = opaque (row.accent2);
        // From here to red the colours are the same in every theme and have no column in the
        // table.
        t.orange = opaque (0xff8e3c);
        t.blue = opaque (0x4fa4ff);
        t.teal = opaque (0x3ed9c0);
        t.amber = opaque (0xffb23e);
        t.danger = opaque (0xff5f86);
        t.red = opaque (0xff4d4d);
        t.glow = 0.0f;
        t.luxeLettering = true;
        t.highlight = opaque (row.highlight);
        t.level = row.level;
        t.variant = row.variant;
        t.accentDeep = opaque (row.accentDeep);
        t.accentPale = opaque (row.accentPale);
        t.accentGain = accentGainFor (t.id, t.accent);
        // True for this one theme. It makes Theme::partColour take its colours from the fixed
        // wheel, not from the spectrum list filled below.
        t.spectrumParts = t.id == "neonSpectrum";

        // Eight entries in the end: index 0 is the accent and 1 to 7 are the row's colours in
        // order. Code that indexes the list has to allow for that shift.
        t.spectrum.reserve (row.spectrum.size() + 1);
        t.spectrum.push_back (t.accent);

        for (auto rgb : row.spectrum)
            t.spectrum.push_back (opaque (rgb));

        return t;
    }
}

const std::vector<Theme>& ThemeLibrary::getBuiltIn()
{
    // Built once (thread-safe static initialisation) and never freed before exit, so
    // references into it stay valid for the whole process.
    static const std::vector<Theme> themes = []
    {
        std::vector<Theme> list;
        // One allocation for the whole list, so finished themes aren't moved while it grows.
        list.reserve (std::size (rows));

        for (const auto& row : rows)
            list.push_back (makeTheme (row));

        return list;
    }();

    return themes;
}

const Theme& ThemeLibrary::getDefault()
{
    // Needs a list that isn't empty, which the fixed table guarantees.
    return getBuiltIn().front();
}

const Theme& ThemeLibrary::findById (const juce::String& id)
{
    // A plain scan in table order, so the first of two equal ids would win. An unknown or empty id
    // matches no row and falls through to the default, so callers get a usable theme for any
    // input. The loop variable must remain a reference: a copy would be gone once the function
    // returns.
    for (const auto& theme : getBuiltIn())
        if (theme.id == id)
            return theme;

    return getDefault();
}
}
