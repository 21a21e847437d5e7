#pragma once

#include "GalleryPage.h"

namespace velt::gallery
{
/** Every knob and slider variant: the neon knob (plain, bipolar, small, in the neon style with
    its glow), the console knob, the linear sliders (neon, centre, bar, dot, a range slider),
    the bar and readout boxes and the three vertical faders. The neon style is the page's own
    look-and-feel with the same colours, lettering off and full glow. */
std::unique_ptr<Section> makeSliderSection (NeonLookAndFeel& neonStyle);
}
