#pragma once

#include "look/Theme.h"

namespace velt::gallery
{
/** A light form of a theme: its text colour becomes the page, its background the text, and
    the deeper form of its accent stands out on white. Every built-in theme is dark, so this
    is how the gallery shows what the light branches of the look-and-feel draw. */
Theme lightVariant (const Theme& dark);

/** The same colours in the neon style: lettering off and a glow strong enough that the
    glow level reaches 1 at the application's scale of 0.8. */
Theme neonVariant (const Theme& theme);
}
