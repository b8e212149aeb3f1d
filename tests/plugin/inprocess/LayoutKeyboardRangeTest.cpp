// A keyboard's note range from the layout's "4": whatever the text holds, the
// keyboard ends with notes inside 0..127, lowest first, and paints.
#include "PlayerPanelFixture.h"

TEST_F (PlayerPanelTest, KeyboardRangeKeepsWithinTheNotes)
{
    struct Case
    {
        const char* name;
        const char* range;
        int start, end;
    };

    const Case cases[] = {
        { "as written", "36,95", 36, 95 },
        { "one note", "60,60", 60, 60 },
        { "whole range", "0,127", 0, 127 },
        { "reversed", "95,36", 36, 95 },
        { "no comma: high reads as 0", "36", 0, 36 },
        { "both beyond, reversed", "200,-5", 0, 127 },
        { "both beyond", "-20,500", 0, 127 },
        { "high beyond, reversed", "100,-300", 0, 100 },
        { "int overflow", "99999999999,-99999999999", 0, 127 },
        { "no digits", "abc,def", 0, 0 },
        { "comma only", ",", 0, 0 },
        { "empty high", "72,", 0, 72 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadBody (std::string ("<keyboard x=\"0\" y=\"0\" width=\"300\" height=\"60\" 3=\"1\" 4=\"") + c.range + "\"/>");
        ASSERT_TRUE (boxes.empty());
        ASSERT_EQ (panel->keyboards.size(), 1);

        auto& keyboard = *panel->keyboards.getFirst();
        EXPECT_EQ (keyboard.getRangeStart(), c.start);
        EXPECT_EQ (keyboard.getRangeEnd(), c.end);
        EXPECT_LE (keyboard.getRangeStart(), keyboard.getRangeEnd());
        EXPECT_GE (keyboard.getRangeStart(), 0);
        EXPECT_LE (keyboard.getRangeEnd(), 127);

        // The layout text itself is kept as written.
        EXPECT_EQ (property (keyboard, "4"), juce::var (c.range));

        // The keys are laid out lowest first, the last one ending past the first.
        const auto first = keyboard.getRectangleForKey (keyboard.getRangeStart());
        const auto last = keyboard.getRectangleForKey (keyboard.getRangeEnd());
        EXPECT_LE (first.getX(), last.getX());
        EXPECT_GT (last.getRight(), first.getX());

        const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
        EXPECT_EQ (image.getWidth(), 400);
    }
}
