// The on-screen keyboard: C labels on request, the keys that notes held in
// the shared keyboard state light up, and the key colours a layout sets.
// (JUCE maps a click to a key only on a window, so clicks are not driven here.)
#include "CPlayerKeyboard.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>


namespace
{
juce::Point<float> keyCentre (juce::MidiKeyboardComponent& keyboard, int note)
{
    const auto key = keyboard.getRectangleForKey (note);
    // Low on each key: below the black keys that overlap a white one, and
    // below the highlight JUCE draws on the upper part of a black one.
    return { key.getCentreX(), key.getBottom() - 2.0f };
}
} // namespace

TEST (PlayerKeyboard, LabelsOnlyTheCKeysAndOnlyWhenAsked)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_TRUE (keyboard.getShowNoteLabels());
    EXPECT_EQ (keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);

    struct Case
    {
        int note;
        const char* shown;
    };
    const Case cases[] = {
        { 60, "C3" }, { 61, "" }, { 62, "" }, { 36, "C1" }, { 0, "C-2" }, { 120, "C8" }, { 127, "" }, { 72, "C4" },
    };

    for (const bool labels : { true, false })
    {
        keyboard.setShowNoteLabels (labels);
        EXPECT_EQ (keyboard.getShowNoteLabels(), labels);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "labels " << labels << ", note " << c.note);
            EXPECT_EQ (keyboard.getWhiteNoteText (c.note), labels ? juce::String (c.shown) : juce::String());
        }
    }
}

TEST (PlayerKeyboard, KeysDrawInTheLayoutsColours)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setSize (574, 60);
    keyboard.setAvailableRange (36, 95);
    keyboard.setShowNoteLabels (false);

    const juce::Colour white (0xff203040), black (0xffe0c0a0);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, white);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, black);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colours::red);
    keyboard.setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::transparentBlack);

    auto sample = [&] (const juce::Image& image, int note) {
        const auto p = keyCentre (keyboard, note).toInt();
        return image.getPixelAt (p.x, p.y);
    };

    auto painted = paintToImage (keyboard);
    EXPECT_EQ (sample (painted, 60), white);
    EXPECT_EQ (sample (painted, 64), white);
    EXPECT_EQ (sample (painted, 61), black);
    EXPECT_EQ (sample (painted, 94), black);

    // Notes held in the shared state (as the processor and note buttons
    // feed it) light exactly their keys with the key-down overlay.
    struct Case
    {
        int held;
        int unlit;
    };
    const Case cases[] = { { 64, 60 }, { 36, 38 }, { 95, 93 }, { 60, 64 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "holding " << c.held);
        state.noteOn (1, c.held, 1.0f);
        painted = paintToImage (keyboard);
        EXPECT_EQ (sample (painted, c.held), white.overlaidWith (juce::Colours::red));
        EXPECT_EQ (sample (painted, c.unlit), white);
        state.noteOff (1, c.held, 0.0f);
    }
}
