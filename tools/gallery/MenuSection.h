#pragma once

#include "GalleryPage.h"

namespace velt::gallery
{
/** The three combo-box styles and a popup menu that opens inside the page as soon as the
    page is on screen: a section header, a ticked item with its shortcut, an item with a
    caption, a sub-menu, a disabled item and a destructive one. A click elsewhere closes the
    menu; the "Track" button opens it again. */
std::unique_ptr<Section> makeMenuSection();
}
