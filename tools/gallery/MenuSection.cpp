/*
 * Builds a card with three combo boxes in a row and a button that opens a popup menu. The
 * constructor fills the controls and starts a timer; the timer waits until the card is showing,
 * then opens the menu once through the same method the button calls. The menu is a child of the
 * page and opens into space that the layout leaves free under the button. Choosing an item changes
 * nothing, since no callback is passed.
 */
#include "MenuSection.h"

#include "look/ComponentProperties.h"
#include "look/Fonts.h"

namespace velt::gallery
{
namespace
{
    class MenuSection final : public Section, private juce::Timer
    {
    public:
        MenuSection()
            : Section ("Combo boxes and menus")
        {
            plain.addItemList ({ "Velt Gold", "Arctic Pearl", "Monaco Teal" }, 1);
            plain.setSelectedId (1, juce::dontSendNotification);

            key.getProperties().set (props::key, true);
            key.addItemList ({ "C", "C#", "D", "F#" }, 1);
            // Ids count up from the 1 given to addItemList, so id 4 is the fourth entry, "F#".
            key.setSelectedId (4, juce::dontSendNotification);

            readout.getProperties().set (props::readout, true);
            readout.addItemList ({ "120.00", "128.00", "140.00" }, 1);
            readout.setSelectedId (1, juce::dontSendNotification);

            for (auto* box : { &plain, &key, &readout })
            {
                box->setWantsKeyboardFocus (false);
                addAndMakeVisible (*box);
            }

            opener.setButtonText ("Track");
            opener.setWantsKeyboardFocus (false);
            opener.onClick = [this]
            { openMenu(); };
            addAndMakeVisible (opener);

            // The page is not on screen yet; the menu opens once it is.
            startTimer (50);
        }

        // Room below the button for the open menu, so it covers nothing else.
        int preferredHeight (int) const override { return titleHeight + 2 * margin + 100 + menuRoom; }

        void paint (juce::Graphics& g) override
        {
            Section::paint (g);

            g.setFont (Fonts::ui (11.0f));
            g.setColour (getLookAndFeel().findColour (juce::GroupComponent::textColourId));
            const char* names[] = { "combo box", "key", "readout" };
            // In the same order as names, because the loop pairs the two by index.
            juce::Component* boxes[] = { &plain, &key, &readout };

            for (int i = 0; i < 3; ++i)
                g.drawText (names[i], boxes[i]->getBounds().withY (boxes[i]->getBottom() + 4).withHeight (14).expanded (20, 0),
                            juce::Justification::centredTop, false);
        }

        void resized() override
        {
            auto area = content();
            auto row = area.removeFromTop (40);
            plain.setBounds (row.removeFromLeft (170).withSizeKeepingCentre (170, 32));
            row.removeFromLeft (16);
            key.setBounds (row.removeFromLeft (64).withSizeKeepingCentre (64, 32));
            row.removeFromLeft (16);
            readout.setBounds (row.removeFromLeft (110).withSizeKeepingCentre (110, 40));
            // The gap of 28 clears the captions: the readout box ends 40 below the top of the
            // content, its caption runs from 44 to 58, and the button starts at 68.
            opener.setBounds (area.withTrimmedTop (28).removeFromLeft (110).withHeight (30));
        }

    private:
        void timerCallback() override
        {
            // The timer keeps running here and asks again 50 ms later.
            if (! isShowing())
                return;

            // Stopped first, so the menu opens by itself only once.
            stopTimer();
            openMenu();
        }

        void openMenu()
        {
            juce::PopupMenu sends;
            sends.addItem (20, "Bus A");
            sends.addItem (21, "Bus B");

            juce::PopupMenu menu;
            menu.addSectionHeader ("Track 3");
            menu.addItem (juce::PopupMenu::Item ("Solo (S)").setID (1).setTicked (true));
            // Id 3 is also the item that withInitiallySelectedItem highlights below, so the two
            // numbers change together.
            menu.addItem (3, "Rename\nShown on the mixer strip.");
            menu.addItem (4, "Reverb (large hall)");
            menu.addSubMenu ("Send to", sends);
            menu.addItem (juce::PopupMenu::Item ("Bounce in place").setID (5).setEnabled (false));
            menu.addSeparator();
            menu.addItem (6, "Delete track (Cmd+Backspace)");

            // Inside the page, so a snapshot of the page holds the menu too.
            menu.showMenuAsync (juce::PopupMenu::Options()
                                    .withTargetComponent (&opener)
                                    .withParentComponent (getParentComponent())
                                    .withInitiallySelectedItem (3));
        }

        // Makes the preferred height 30 + 2 * 14 + 100 + 290 = 448; the rows in resized use 40 +
        // 28 + 30 = 98 of the 100.
        static constexpr int menuRoom = 290;

        juce::ComboBox plain, key, readout;
        juce::TextButton opener;
    };
}

std::unique_ptr<Section> makeMenuSection()
{
    return std::make_unique<MenuSection>();
}
}
