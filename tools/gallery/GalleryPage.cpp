/*
 * Lays out one page of sample controls in three columns of titled cards, so that the look can be
 * seen at a glance or captured as an image. The page builds its sections in its constructor, asks
 * each one for the height it wants and stacks them down their columns; a section then places its
 * own controls inside the area that its title and margins leave free. Most drawing goes through
 * the look-and-feel a section inherits or was given, so one page can show two styles together. The
 * lettering flag is shared by the whole process, so whatever changes it while painting has to
 * restore it before the next section paints.
 */
#include "GalleryPage.h"

#include "GalleryThemes.h"
#include "MenuSection.h"
#include "SliderSection.h"
#include "look/ComponentProperties.h"
#include "look/Fonts.h"

namespace velt::gallery
{
namespace
{
    // Used for the page's side margins, the space between columns and the space between stacked
    // cards.
    constexpr int gap = 16;
    constexpr int headerHeight = 64;

    /** A button painted as hovered or pressed whatever the mouse does, so the gallery shows
        those states side by side and a snapshot does not depend on the pointer. */
    template <typename ButtonType>
    struct ShownAs final : ButtonType
    {
        // Calls to the base need the ButtonType:: prefix, because the base depends on the template
        // parameter and the compiler does not look up unqualified names there.
        ShownAs (const juce::String& label, bool hoverIn, bool downIn)
            : hover (hoverIn)
            , down (downIn)
        {
            ButtonType::setButtonText (label);
        }

        // The fixed flags are combined with the real ones for drawing only. The button's own state
        // is untouched, so a sample shown as "Hover" still draws as pressed while it is really
        // held down.
        void paintButton (juce::Graphics& g, bool highlighted, bool pressed) override
        {
            ButtonType::paintButton (g, highlighted || hover, pressed || down);
        }

        bool hover, down;
    };

    // One row of a table of samples. Fields left out at the end of a row take the defaults below,
    // so { "On", true } is an enabled button, switched on, 34 pixels high. A new field belongs at
    // the end, or the existing rows shift their values into the wrong places.
    struct Shown
    {
        const char* text;
        bool on = false, enabled = true, hover = false, down = false;
        // Null leaves the button without a variant; otherwise the named property is set to true on
        // it.
        const juce::Identifier* property = nullptr;
        int height = 34;
    };

    //==============================================================================
    /** Text buttons in every state and variant, and toggles, in one style. */
    class ButtonsSection final : public Section
    {
    public:
        ButtonsSection (const juce::String& title, bool neonIn)
            : Section (title)
            , neon (neonIn)
        {
            // Samples fill two columns from left to right, so neighbouring entries end up side by
            // side: "Normal" beside "Hover", then "Pressed" beside "Hover + pressed". Keep the
            // count even, as the height is worked out from whole pairs.
            const Shown states[] = {
                { "Normal" },
                { "Hover", false, true, true },
                { "Pressed", false, true, false, true },
                { "Hover + pressed", false, true, true, true },
                { "On", true },
                { "On + hover", true, true, true },
                { "Disabled", false, false },
                { "Disabled + on", true, false },
                { "Square", false, true, false, false, &props::square },
                { "Square + on", true, true, false, false, &props::square },
                { "Ring", false, true, false, false, &props::ring },
                { "Plain", false, true, false, false, &props::plain },
                { "Plain, short", false, true, false, false, &props::plain, 20 },
                { "Plain, short, hover", false, true, true, false, &props::plain, 20 },
            };

            for (auto& shown : states)
            {
                auto button = std::make_unique<ShownAs<juce::TextButton>> (shown.text, shown.hover, shown.down);
                // A click switches the sample on or off, so both looks can be tried by hand
                // whatever state it starts in.
                button->setClickingTogglesState (true);
                button->setToggleState (shown.on, juce::dontSendNotification);
                button->setEnabled (shown.enabled);
                button->setWantsKeyboardFocus (false);
                button->setTooltip (juce::String ("A text button: ") + shown.text + ".");

                if (shown.property != nullptr)
                    button->getProperties().set (*shown.property, true);

                // The callback set here keeps a reference to the button. Moving the unique_ptr
                // into the vector below does not move the button itself, so the reference stays
                // good.
                showGlow (*button);

                // Pushed once for each button, so heights[i] belongs to buttons[i] when the
                // section is laid out.
                heights.push_back (shown.height);
                addAndMakeVisible (*button);
                buttons.push_back (std::move (button));
            }

            const Shown toggleStates[] = { { "Off" }, { "On", true }, { "Hover", false, true, true }, { "Disabled + on", true, false } };

            for (auto& shown : toggleStates)
            {
                auto toggle = std::make_unique<ShownAs<juce::ToggleButton>> (shown.text, shown.hover, shown.down);
                toggle->setToggleState (shown.on, juce::dontSendNotification);
                toggle->setEnabled (shown.enabled);
                toggle->setWantsKeyboardFocus (false);
                showGlow (*toggle);
                addAndMakeVisible (*toggle);
                toggles.push_back (std::move (toggle));
            }
        }

        // The 14 buttons take 7 rows of 44 pixels and the 4 toggles 2 rows of 34, which with the 8
        // pixels between the groups makes 384 beside the title and margins. The division rounds
        // down, so an odd count would leave its last row out of the height.
        int preferredHeight (int) const override
        {
            return titleHeight + 2 * margin + int (buttons.size() / 2) * rowHeight + int (toggles.size() / 2) * toggleRowHeight + 8;
        }

        void paint (juce::Graphics& g) override
        {
            // The lettering flag is process-wide; the neon section sets its text in the neon
            // style's face while it and its buttons paint, and puts the flag back after.
            lettering = luxeLettering.load();

            // Changed before the title is drawn and left so while the child buttons paint, since
            // they paint between this method and paintOverChildren.
            if (neon)
                luxeLettering.store (false);

            Section::paint (g);
        }

        // Runs after the children have painted, which makes it the place to put back the value
        // saved in paint. In the section that isn't neon this writes back the value it read.
        void paintOverChildren (juce::Graphics&) override
        {
            luxeLettering.store (lettering);
        }

        void resized() override
        {
            auto area = content();
            // Two columns with 12 pixels between them: a content width of 312 gives 150 each.
            auto columnWidth = (area.getWidth() - 12) / 2;

            for (size_t i = 0; i < buttons.size(); ++i)
            {
                // Index 5 lands in row 2, column 1, the right-hand cell of the third row.
                auto row = int (i / 2), column = int (i % 2);
                auto cell = juce::Rectangle<int> (area.getX() + column * (columnWidth + 12), area.getY() + row * rowHeight,
                                                  columnWidth, rowHeight - 10);
                // A cell is 34 pixels high, the default button height. The 20-pixel samples are
                // centred in it, with 7 pixels above and below.
                buttons[i]->setBounds (cell.withSizeKeepingCentre (columnWidth, heights[i]));
            }

            // The toggles start below the last button row; the 8 pixels are the same ones
            // preferredHeight adds.
            auto top = area.getY() + int (buttons.size() / 2) * rowHeight + 8;

            for (size_t i = 0; i < toggles.size(); ++i)
            {
                auto row = int (i / 2), column = int (i % 2);
                toggles[i]->setBounds (area.getX() + column * (columnWidth + 12), top + row * toggleRowHeight, columnWidth, 26);
            }
        }

    private:
        /** A control's glow reaches past its bounds, where a clipped component could not
            draw it; the gallery leaves room around each control, lets it paint there and
            repaints that room when the control changes state. */
        void showGlow (juce::Button& button)
        {
            button.setPaintingIsUnclipped (true);
            // The button's bounds are in this section's coordinates, so the widened rectangle can
            // go straight to the section's repaint. Repainting the button alone would leave old
            // glow around it when the state changes.
            button.onStateChange = [this, &button]
            { repaint (button.getBounds().expanded (glowRoom)); };
        }

        static constexpr int glowRoom = 14;
        static constexpr int rowHeight = 44;
        static constexpr int toggleRowHeight = 34;

        bool neon;
        // What the flag held when the current paint began. It is overwritten at the start of each
        // paint, so the initial value doesn't matter.
        bool lettering = true;
        std::vector<std::unique_ptr<juce::TextButton>> buttons;
        std::vector<int> heights;
        std::vector<std::unique_ptr<juce::ToggleButton>> toggles;
    };

    //==============================================================================
    /** A call-out box pointing at the button that would open it, as the hub's release notes. */
    class CallOutSection final : public Section
    {
    public:
        CallOutSection()
            : Section ("Call-out")
        {
            // The text holds characters outside ASCII, so it is passed as UTF-8 explicitly; a
            // plain char pointer given to juce::String is meant for ASCII only.
            anchor.setButtonText (juce::CharPointer_UTF8 ("What\xe2\x80\x99s new \xe2\x80\xba"));
            anchor.getProperties().set (props::plain, true);
            anchor.setWantsKeyboardFocus (false);
            addAndMakeVisible (anchor);

            notes.setText (juce::CharPointer_UTF8 ("TORVALE 2.4\n\xe2\x80\xa2 Faster project loading\n"
                                                   "\xe2\x80\xa2 Fixed: meters froze after undo"),
                           juce::dontSendNotification);
            notes.setFont (Fonts::ui (14.0f));
            notes.setJustificationType (juce::Justification::topLeft);
            notes.setBorderSize ({ 10, 12, 10, 12 });
            // The box takes its size from its content, so the label needs its own size before the
            // box is made.
            notes.setSize (270, 84);
            // Passing this section as the parent makes the box add itself as a child. It refers to
            // the label without owning it, so the label is declared before the box and destroyed
            // after it.
            box = std::make_unique<juce::CallOutBox> (notes, juce::Rectangle<int> {}, this);
        }

        int preferredHeight (int) const override { return titleHeight + 2 * margin + 150; }

        void resized() override
        {
            auto area = content();
            anchor.setBounds (area.getX(), area.getY(), 130, 24);
            // The box points at the button but may only use the area under it: of the 150 pixels
            // of content, the button takes 24 and leaves 126.
            box->updatePosition (anchor.getBounds(), area.withTrimmedTop (anchor.getHeight()));
        }

    private:
        juce::TextButton anchor;
        juce::Label notes;
        std::unique_ptr<juce::CallOutBox> box;
    };

    //==============================================================================
    /** A real alert window, taken off the desktop and shown inside the page. */
    class AlertSection final : public Section
    {
    public:
        AlertSection()
            : Section ("Alert")
        {
            alert = std::make_unique<juce::AlertWindow> ("Couldn't install VELT VOX",
                                                         "The download did not match the catalog. Nothing was changed.",
                                                         juce::MessageBoxIconType::WarningIcon);
            alert->addButton ("Try again", 1);
            alert->addButton ("Cancel", 0);
            alert->setDropShadowEnabled (false);

            // Which button holds the focus depends on whether the window got it in time;
            // the gallery shows the buttons without it, the same in every run.
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child))
                    button->setWantsKeyboardFocus (false);

            // Adding the window to a parent takes it off the desktop.
            addAndMakeVisible (*alert);
        }

        // The alert sizes itself from its text and buttons, so its height is read from it rather
        // than fixed here.
        int preferredHeight (int) const override { return titleHeight + 2 * margin + alert->getHeight(); }

        void resized() override
        {
            auto area = content();
            // Centred while it fits. In a content area 300 wide, an alert of 360 would start 30
            // pixels too far left, so the offset stops at 0 and the excess runs off to the right.
            alert->setTopLeftPosition (area.getX() + juce::jmax (0, (area.getWidth() - alert->getWidth()) / 2), area.getY());
        }

    private:
        std::unique_ptr<juce::AlertWindow> alert;
    };

    //==============================================================================
    /** A tooltip as the tooltip window draws it, at the size the look-and-feel gives it. */
    class TipPreview final : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit TipPreview (const juce::String& textIn)
            : text (textIn)
        {
            // Hovering over the preview brings up the real tooltip with the same text, to compare
            // with the drawn one.
            setTooltip (text);
        }

        juce::Rectangle<int> idealBounds()
        {
            // Only the size is wanted. The 2000-pixel area is there to give the tooltip ample
            // room, and the position the look-and-feel picks is dropped.
            return getLookAndFeel().getTooltipBounds (text, {}, { 0, 0, 2000, 2000 }).withPosition (0, 0);
        }

        void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight()); }

    private:
        juce::String text;
    };

    class TooltipSection final : public Section
    {
    public:
        TooltipSection()
            : Section ("Tooltip")
            , tip ("Checks the catalog for updates now.")
        {
            addAndMakeVisible (tip);
        }

        int preferredHeight (int) const override { return titleHeight + 2 * margin + 44; }

        void resized() override
        {
            tip.setBounds (tip.idealBounds() + content().getPosition());
        }

    private:
        TipPreview tip;
    };

    //==============================================================================
    /** The armed halo around a round and a square control, and the three glows. */
    class HalosSection final : public Section
    {
    public:
        HalosSection()
            : Section ("Armed controls and glows")
        {
            // Track 1 is the number for which the gallery application's isArmedControl hook
            // answers true, so the two have to change together.
            getProperties().set (props::tvTrack, juce::int64 (1));
            getProperties().set (props::tvParam, 0);
        }

        int preferredHeight (int) const override { return titleHeight + 2 * margin + 96; }

        void paint (juce::Graphics& g) override
        {
            Section::paint (g);

            auto* look = dynamic_cast<NeonLookAndFeel*> (&getLookAndFeel());

            // With another kind of look-and-feel there is no theme or halo to draw from, so just
            // the card and its title appear.
            if (look == nullptr)
                return;

            auto& t = look->getTheme();
            auto area = content().toFloat();
            // Splits the content into five equal cells: at a width of 300, cell 2 starts 120
            // pixels in and is 60 wide.
            auto cell = [&area] (int i)
            { return area.withWidth (area.getWidth() / 5.0f).translated (float (i) * area.getWidth() / 5.0f, 0.0f); };

            // Stand-ins for the knob and fader that will ask for the halo.
            auto knob = cell (0).withSizeKeepingCentre (44.0f, 44.0f);
            // Glows are drawn before the shapes they surround, so the fill then covers the part
            // that falls inside.
            look->drawArmedGlow (g, knob, true, *this);
            g.setColour (t.raised);
            g.fillEllipse (knob);
            g.setColour (t.outline);
            g.drawEllipse (knob, 1.0f);

            auto pad = cell (1).withSizeKeepingCentre (36.0f, 56.0f);
            look->drawArmedGlow (g, pad, false, *this);
            g.setColour (t.raised);
            g.fillRoundedRectangle (pad, 5.0f);

            juce::Path star;
            star.addStar (cell (2).getCentre(), 5, 10.0f, 24.0f);
            NeonLookAndFeel::drawGlow (g, star, t.accent, 10.0f, 1.0f);
            g.setColour (t.accent);
            g.fillPath (star);

            // Spans the last two cells: with cells 60 wide it is 96 wide and starts 8 pixels into
            // cell 3, which leaves 16 free on the right.
            auto bar = cell (3).withSizeKeepingCentre (cell (3).getWidth() * 2.0f - 24.0f, 26.0f).withX (cell (3).getX() + 8.0f);
            NeonLookAndFeel::drawRoundedRectGlow (g, bar, 8.0f, t.accent2, 8.0f, 0.9f);
            g.setColour (t.raised);
            NeonLookAndFeel::fillRoundedRect (g, bar, 8.0f);
            g.setColour (t.accent2);
            NeonLookAndFeel::drawRoundedRect (g, bar, 8.0f, 1.2f);

            juce::Path arc;
            // The bar is 26 high, so moving down by 34 leaves 8 pixels between it and the area of
            // the curve.
            auto below = bar.translated (0.0f, 34.0f);
            arc.startNewSubPath (below.getX(), below.getCentreY());
            // The curve rises only halfway to its control point. That point lies 21 pixels above
            // the ends, so the top of the arc is 10.5 above them.
            arc.quadraticTo (below.getCentreX(), below.getY() - 8.0f, below.getRight(), below.getCentreY());
            NeonLookAndFeel::drawLineGlow (g, arc, t.accent, 6.0f, 1.0f);
            g.setColour (t.accent);
            g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    };
}

//==============================================================================
Section::Section (const juce::String& title)
{
    // The component name doubles as the title, which paint reads back.
    setName (title);
}

juce::Rectangle<int> Section::content() const
{
    // Takes off the same margins and title height that the sections add in preferredHeight, so
    // what remains is the height they asked for their controls.
    return getLocalBounds().reduced (margin).withTrimmedTop (titleHeight);
}

void Section::paint (juce::Graphics& g)
{
    auto& look = getLookAndFeel();
    // Half a pixel in, so the one-pixel outline falls on whole pixels and isn't cut off at the
    // component's edge.
    auto card = getLocalBounds().toFloat().reduced (0.5f);
    // The card lies 60 per cent of the way from the window's background to the text editor's:
    // opaque channels of 10 and 20 give about 16.
    g.setColour (look.findColour (juce::ResizableWindow::backgroundColourId).interpolatedWith (look.findColour (juce::TextEditor::backgroundColourId), 0.6f));
    NeonLookAndFeel::fillRoundedRect (g, card, 12.0f);
    g.setColour (look.findColour (juce::ComboBox::outlineColourId));
    NeonLookAndFeel::drawRoundedRect (g, card, 12.0f, 1.0f);

    g.setColour (look.findColour (juce::GroupComponent::textColourId));
    g.setFont (Fonts::ui (12.0f, true).withExtraKerningFactor (0.12f));
    // The text band ends 10 pixels above the place where content() begins.
    g.drawText (getName().toUpperCase(), getLocalBounds().reduced (margin, 0).withTop (margin).withHeight (titleHeight - 10),
                juce::Justification::centredLeft, true);
}

//==============================================================================
GalleryPage::GalleryPage (const Theme& chosen)
    : theme (chosen)
{
    neonStyle.applyTheme (neonVariant (theme), 0.8f);

    // applyTheme publishes the lettering flag; the page's own style owns it.
    luxeLettering.store (theme.luxeLettering);

    auto neonSection = std::make_unique<ButtonsSection> ("Buttons and toggles: neon style", true);
    // Set on the section, so the buttons inside it inherit the neon style while the other sections
    // keep the page's look.
    neonSection->setLookAndFeel (&neonStyle);

    // The order of these calls is the order down each column; the number is the column, from 0 to
    // 2.
    add (std::make_unique<ButtonsSection> ("Buttons and toggles: " + juce::String (theme.luxeLettering ? "luxe" : "neon") + " style", false), 0);
    add (std::move (neonSection), 1);
    add (makeSliderSection (neonStyle), 0);
    add (makeMenuSection(), 1);
    add (std::make_unique<CallOutSection>(), 2);
    add (std::make_unique<AlertSection>(), 2);
    add (std::make_unique<TooltipSection>(), 2);
    add (std::make_unique<HalosSection>(), 2);

    // Comes last because the size change triggers resized, which places the sections added so far.
    setSize (width, height);
}

// The neon style is a member of this page, so sections let go of it here, before members are
// destroyed, whatever order they are declared in.
GalleryPage::~GalleryPage()
{
    for (auto& [section, column] : sections)
        section->setLookAndFeel (nullptr);
}

void GalleryPage::add (std::unique_ptr<Section> section, int column)
{
    // Has to come before the move, which leaves the pointer empty.
    addAndMakeVisible (*section);
    sections.emplace_back (std::move (section), column);
}

void GalleryPage::paint (juce::Graphics& g)
{
    g.fillAll (theme.background);

    // A strip across the top; the title takes its left 140 pixels and the theme's details get the
    // rest.
    auto header = getLocalBounds().reduced (gap, 0).withHeight (headerHeight);
    g.setColour (theme.text);
    g.setFont (Fonts::ui (24.0f, true));
    g.drawText ("Gallery", header.removeFromLeft (140), juce::Justification::centredLeft, false);

    g.setColour (theme.textDim);
    g.setFont (Fonts::ui (15.0f));
    auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    g.drawText (theme.name + dot + theme.id + dot + (theme.isLight ? "light" : "dark"), header, juce::Justification::centredLeft,
                true);
}

void GalleryPage::resized()
{
    // Four gaps: one at each side and two between the columns. A width of 1264 gives columns of
    // 400, starting at 16, 432 and 848.
    auto columnWidth = (getWidth() - 4 * gap) / 3;
    // The next free y position in each column, indexed by the section's column number.
    int tops[3] = { headerHeight, headerHeight, headerHeight };

    for (auto& [section, column] : sections)
    {
        auto x = gap + column * (columnWidth + gap);
        auto h = section->preferredHeight (columnWidth);
        section->setBounds (x, tops[column], columnWidth, h);
        // A first card 300 high runs from 64 to 364, and the next one in its column starts at 380.
        tops[column] += h + gap;
    }
}
}
