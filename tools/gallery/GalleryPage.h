#pragma once

#include "look/NeonLookAndFeel.h"

#include <memory>
#include <vector>

namespace velt::gallery
{
/** One titled card of the gallery. A new family of controls is a new Section subclass and
    one line in GalleryPage's constructor. */
class Section : public juce::Component
{
public:
    explicit Section (const juce::String& title);

    /** The height this section wants at the width it is given. */
    virtual int preferredHeight (int width) const = 0;

    void paint (juce::Graphics& g) override;

protected:
    /** Where the section's controls go: inside the card, below the title. */
    juce::Rectangle<int> content() const;

    static constexpr int titleHeight = 30;
    static constexpr int margin = 14;
};

/** The gallery's one page: every control of the look-and-feel, in sections laid out in
    columns. The page draws with the default look-and-feel (the chosen theme as the
    application would apply it); the neon button section has a look-and-feel of its own with
    the same colours in the neon style, so both styles show side by side. */
class GalleryPage final : public juce::Component
{
public:
    explicit GalleryPage (const Theme& theme);
    ~GalleryPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int width = 1300;
    static constexpr int height = 1000;

private:
    /** Adds a section to a column (0, 1 or 2). */
    void add (std::unique_ptr<Section> section, int column);

    Theme theme;
    NeonLookAndFeel neonStyle;
    std::vector<std::pair<std::unique_ptr<Section>, int>> sections;

    JUCE_DECLARE_NON_COPYABLE (GalleryPage)
};
}
