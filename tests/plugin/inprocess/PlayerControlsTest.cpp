// Control elements: which tag makes which control, each attribute's effect
// and the property it leaves, colours, combo-box items, and the listeners
// the panel registers.
#include "PlayerPanelFixture.h"
#include "PluginTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
// Every listener the panel registers, counting the calls it receives.
struct RecordingEditor : public juce::MidiKeyboardState::Listener,
                         public juce::MouseListener,
                         public juce::Slider::Listener,
                         public juce::Button::Listener,
                         public juce::ComboBox::Listener,
                         public RFaderDelegate
{
    // Note-ons keep the note number so the test can see which key arrived; note-offs are ignored,
    // and every other callback only bumps its counter.
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { notesOn.push_back (note); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    void sliderValueChanged (juce::Slider*) override { ++sliderChanges; }
    void buttonClicked (juce::Button*) override { ++buttonClicks; }
    void comboBoxChanged (juce::ComboBox*) override { ++comboChanges; }
    void faderValueChanged (RFader*, bool) override { ++faderChanges; }

    // Notes in the order they arrived.
    std::vector<int> notesOn;
    int sliderChanges = 0, buttonClicks = 0, comboChanges = 0, faderChanges = 0;
};

// Collects a combo's item texts in order and checks along the way that item ids run 1, 2, 3… by
// position; an empty combo gives an empty array.
juce::StringArray itemTexts (const juce::ComboBox& combo)
{
    juce::StringArray texts;
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        // A failure here is reported under the caller's SCOPED_TRACE, which names the combo case.
        EXPECT_EQ (combo.getItemId (i), i + 1);
        texts.add (combo.getItemText (i));
    }
    return texts;
}
} // namespace

// Each tag is loaded on its own after an Images section that defines image "5", and must make
// exactly one control of the right kind, in the right list, with the expected "1" property and the
// default 50 × 50 bounds at the origin.
TEST_F (PlayerPanelTest, TagsMakeTheirKindOfControl)
{
    // A 40 × 40 image registered under id "5" for the image-backed cases.
    const auto png = encodePng (makeTestImage (40, 40));
    const std::string images = "<Images>" + imageElement ("5", png) + "</Images>";

    using Check = std::function<bool (juce::Component*)>;
    struct Case
    {
        const char* element;
        std::function<int (CPlayerGUI&)> listSize;
        Check isRightKind;
        // Cases with -1 carry no "1" attribute, yet the control still gets -1 as its "1" property.
        juce::var imageProperty; // void: none
    };

    auto is = [] (auto* typed) { return typed != nullptr; };
    // Tag names match without regard to case ("LABEL", "kNoB", "VU"); an image attribute turns a
    // knob into a CKnob and a button into an ImageButton, but leaves a label a plain Label with no
    // "1" property; knob 1="-1" stays a plain slider; knob 1="7" still becomes a CKnob whose
    // property is 7, though no image 7 is defined.
    const Case cases[] = {
        { "<label/>", [] (CPlayerGUI& p) { return p.labels.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::Label*> (c)); }, {} },
        { "<LABEL 1=\"5\"/>", [] (CPlayerGUI& p) { return p.labels.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::Label*> (c)); }, {} },
        { "<Keyboard/>", [] (CPlayerGUI& p) { return p.keyboards.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<CPlayerKeyboard*> (c)); }, {} },
        { "<knob/>", [] (CPlayerGUI& p) { return p.knobs.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::Slider*> (c)) && ! is (dynamic_cast<CKnob*> (c)); }, {} },
        { "<knob 1=\"-1\"/>", [] (CPlayerGUI& p) { return p.knobs.size(); },
          [&] (juce::Component* c) { return ! is (dynamic_cast<CKnob*> (c)); }, {} },
        { "<kNoB 1=\"5\"/>", [] (CPlayerGUI& p) { return p.knobs.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<CKnob*> (c)); }, 5 },
        { "<knob 1=\"7\"/>", [] (CPlayerGUI& p) { return p.knobs.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<CKnob*> (c)); }, 7 },
        { "<combo/>", [] (CPlayerGUI& p) { return p.combos.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::ComboBox*> (c)); }, {} },
        { "<button/>", [] (CPlayerGUI& p) { return p.buttons.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::TextButton*> (c)); }, {} },
        { "<button 1=\"5\"/>", [] (CPlayerGUI& p) { return p.buttons.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<juce::ImageButton*> (c)) && c->getName() == "button"; }, 5 },
        { "<fader/>", [] (CPlayerGUI& p) { return p.faders.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<RFader*> (c)); }, -1 },
        { "<meter 1=\"5\"/>", [] (CPlayerGUI& p) { return p.meters.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<RLevelMeter*> (c)) && ! is (dynamic_cast<RVUMeter*> (c)); }, 5 },
        { "<VU/>", [] (CPlayerGUI& p) { return p.meters.size(); },
          [&] (juce::Component* c) { return is (dynamic_cast<RVUMeter*> (c)); }, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        // Each load must replace the previous layout, since the list-size check expects 1 on every
        // round.
        loadBody (images + c.element);
        auto* control = onlyControl();
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (c.listSize (*panel), 1);
        EXPECT_TRUE (c.isRightKind (control));
        EXPECT_EQ (property (*control, "1"), c.imageProperty);
        // With no x, y, width or height attributes a control sits at 0,0 and measures 50 × 50.
        EXPECT_EQ (control->getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
    }

    // Longer tags that start like a kind make nothing.
    for (const char* element : { "<knobs/>", "<labels/>", "<combobox/>", "<vumeter/>", "<faders/>" })
    {
        // Each of these names begins like a real tag, yet the panel must make no control from it.
        SCOPED_TRACE (element);
        loadBody (element);
        EXPECT_EQ (panel->controls.size(), 0);
    }
}

// Image ids with no Images entry make the controls fall back to built-in images of fixed size: 17
// × 17 for a button, a 31 × 34 fader thumb, 2 × 14 for a meter, and 100 × 6000 with 60 frames for
// a VU meter.
TEST_F (PlayerPanelTest, BuiltInImagesStandInForMissingOnes)
{
    loadBody ("<button 1=\"3\" x=\"5\" y=\"6\"/><fader 1=\"3\"/><meter/><vu 1=\"8\"/><button 1=\"0\" width=\"20\" height=\"17\"/>");
    // Five controls: the button with 1="0" and explicit size counts too.
    ASSERT_EQ (panel->controls.size(), 5);

    auto* button = dynamic_cast<juce::ImageButton*> (panel->buttons[0]);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 17, 17));
    // The button keeps its x and y but its size stays the default 50 × 50, not the image's 17 ×
    // 17.
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (5, 6, 50, 50));

    EXPECT_EQ (panel->faders[0]->getThumbImage().getBounds(), juce::Rectangle<int> (0, 0, 31, 34));
    EXPECT_TRUE (panel->faders[0]->isVertical());
    // A fader with no value attribute starts at 1.
    EXPECT_EQ (panel->faders[0]->value, 1.0f);
    EXPECT_EQ (panel->meters[0]->getImage().getBounds(), juce::Rectangle<int> (0, 0, 2, 14));
    auto* vu = dynamic_cast<RVUMeter*> (panel->meters[1]);
    ASSERT_NE (vu, nullptr);
    // 6000 rows over 60 frames is 100 rows per frame.
    EXPECT_EQ (vu->getImage().getBounds(), juce::Rectangle<int> (0, 0, 100, 6000));
    EXPECT_EQ (vu->getFrameCount(), 60);

    // An image too narrow to halve counts as none.
    loadBody ("<Images>" + imageElement ("1", encodePng (makeTestImage (1, 30))) + "</Images><button 1=\"1\"/>");
    button = dynamic_cast<juce::ImageButton*> (panel->buttons[0]);
    ASSERT_NE (button, nullptr);
    // A 1-pixel-wide image cannot be split into two halves, so the built-in 17 × 17 image is used.
    EXPECT_EQ (button->getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 17, 17));

    // An image button's halves come from its own image.
    loadBody ("<Images>" + imageElement ("1", encodePng (makeTestImage (30, 12))) + "</Images><button 1=\"1\"/>");
    button = dynamic_cast<juce::ImageButton*> (panel->buttons[0]);
    ASSERT_NE (button, nullptr);
    // A 30 × 12 strip splits into two 15 × 12 halves; pixel (3,3) is red in the normal half and
    // blue in the down half, so each state gets its own half.
    EXPECT_EQ (button->getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 15, 12));
    EXPECT_EQ (button->getNormalImage().getPixelAt (3, 3), juce::Colour (juce::Colours::red));
    EXPECT_EQ (button->getDownImage().getPixelAt (3, 3), juce::Colour (juce::Colours::blue));
}

// Each case loads one control after an Images section holding strip "1", then checks which
// properties it carries, with what value and type, which it must lack, and any effect on the
// control itself.
TEST_F (PlayerPanelTest, AttributesAndTheirProperties)
{
    // 40 × 200, so a knob with 11="4" gets frames 50 rows tall.
    const auto strip = encodePng (makeTestImage (40, 200));
    const std::string images = "<Images>" + imageElement ("1", strip) + "</Images>";

    struct Case
    {
        std::string element;
        // Each listed property must exist and match both in value and in whether it is stored as a
        // string, so int 12 and string "-3" are told apart.
        std::vector<std::pair<const char*, juce::var>> properties; // expected present
        std::vector<const char*> absent;
        std::function<void (juce::Component&)> check;
    };

    // Font size 7 falls back to 12 for "nan" and for the out-of-range "1e400", while "1e300" is
    // kept though the font height is capped at 10000. Attribute 10 exists only on buttons: 0 or
    // text gives 60 and empty gives none. Attribute 2 stores whole numbers, " +12" included, as
    // ints, keeps "-3" and text as strings, reads empty as 0 and caps overflow at INT_MAX.
    // Attribute 9 is dropped for "-1" and for a 5000-digit value.
    const Case cases[] = {
        { "<label x=\"3\" y=\"-4\" width=\"70\" height=\"20\"/>", {}, { "1", "2", "9", "10", "11", "4" },
          [] (juce::Component& c) { EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (3, -4, 70, 20)); } },
        { "<knob x=\"99999999999\" y=\"-99999999999\" width=\"-3\" height=\"abc\"/>", {}, {},
          [] (juce::Component& c)
          {
              // 99999999999 overflows an int and is clamped to ±maxControlCoordinate; width -3 and
              // the unparsable height "abc" both end up as 0.
              EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (CPlayerGUI::maxControlCoordinate,
                                                             -CPlayerGUI::maxControlCoordinate, 0, 0));
          } },
        { "<label 5=\"36\"/>", { { "5", 36 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<juce::Label&> (c).getJustificationType(), juce::Justification::centred); } },
        { "<knob 5=\"36\"/>", {}, { "5" }, {} },
        { "<label 6=\"Serif\" 7=\"20.5\"/>", { { "6", "Serif" }, { "7", 20.5 } }, {},
          [] (juce::Component& c) { EXPECT_FLOAT_EQ (dynamic_cast<juce::Label&> (c).getFont().getHeight(), 20.5f); } },
        { "<knob/>", { { "6", "" }, { "7", 12.0 }, { "8", "" }, { "3", false } }, { "4", "2", "9" }, {} },
        { "<label 7=\"nan\"/>", { { "7", 12.0 } }, {}, {} },
        { "<label 7=\"1e300\"/>", { { "7", 1e300 } }, {},
          [] (juce::Component& c) { EXPECT_FLOAT_EQ (dynamic_cast<juce::Label&> (c).getFont().getHeight(), 10000.0f); } },
        { "<label 7=\"1e400\"/>", { { "7", 12.0 } }, {}, {} },
        { "<keyboard 4=\"36,95\"/>", { { "4", "36,95" } }, {},
          [] (juce::Component& c)
          {
              // The "low,high" pair sets the keyboard's range directly.
              auto& k = dynamic_cast<juce::MidiKeyboardComponent&> (c);
              EXPECT_EQ (k.getRangeStart(), 36);
              EXPECT_EQ (k.getRangeEnd(), 95);
          } },
        { "<keyboard 4=\"36\"/>", { { "4", "36" } }, {},
          [] (juce::Component& c)
          {
              auto& k = dynamic_cast<juce::MidiKeyboardComponent&> (c);
              // High reads as 0; the reversed pair is swapped.
              EXPECT_EQ (k.getRangeStart(), 0);
              EXPECT_EQ (k.getRangeEnd(), 36);
          } },
        { "<keyboard 4=\"-20,500\"/>", {}, {},
          [] (juce::Component& c)
          {
              // Out-of-range ends are clamped into the MIDI note range: -20 becomes 0 and 500
              // becomes 127.
              auto& k = dynamic_cast<juce::MidiKeyboardComponent&> (c);
              EXPECT_EQ (k.getRangeStart(), 0);
              EXPECT_EQ (k.getRangeEnd(), 127);
          } },
        { "<vu 4=\"-40,6\"/>", { { "4", "-40,6" } }, {},
          [] (juce::Component& c)
          {
              // A VU meter takes both ends of "-40,6" as its minimum and maximum, while a plain
              // meter keeps -30 as its minimum for the same value.
              auto& m = dynamic_cast<RVUMeter&> (c);
              EXPECT_EQ (m.getMinimum(), -40.0f);
              EXPECT_EQ (m.getMaximum(), 6.0f);
          } },
        { "<vu 4=\"0,0\"/>", {}, {},
          [] (juce::Component& c)
          {
              // An empty "0,0" range is kept as it is.
              auto& m = dynamic_cast<RVUMeter&> (c);
              EXPECT_EQ (m.getMinimum(), 0.0f);
              EXPECT_EQ (m.getMaximum(), 0.0f);
          } },
        { "<meter 4=\"-40,6\"/>", { { "4", "-40,6" } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<RLevelMeter&> (c).getMinimum(), -30.0f); } },
        { "<button 10=\"64\"/>", { { "10", 64 } }, {}, {} },
        { "<button 10=\"0\"/>", { { "10", 60 } }, {}, {} },
        { "<button 10=\"abc\"/>", { { "10", 60 } }, {}, {} },
        { "<button 10=\"\"/>", {}, { "10" }, {} },
        { "<label 10=\"64\"/>", {}, { "10" }, {} },
        { "<label 8=\"Hello\"/>", { { "8", "Hello" } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<juce::Label&> (c).getText(), "Hello"); } },
        { "<button 8=\"Go\"/>", { { "8", "Go" } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<juce::Button&> (c).getButtonText(), "Go"); } },
        { "<button 3=\"true\"/>", { { "3", true } }, {},
          [] (juce::Component& c) { EXPECT_TRUE (dynamic_cast<juce::Button&> (c).getClickingTogglesState()); } },
        { "<keyboard 3=\" yes\"/>", { { "3", true } }, {},
          [] (juce::Component& c)
          {
              // " yes" with a leading space still turns labels on, and note 60 is then labelled
              // C3.
              auto& k = dynamic_cast<CPlayerKeyboard&> (c);
              EXPECT_TRUE (k.getShowNoteLabels());
              EXPECT_EQ (k.getWhiteNoteText (60), "C3");
          } },
        { "<keyboard/>", { { "3", false } }, {},
          [] (juce::Component& c) { EXPECT_FALSE (dynamic_cast<CPlayerKeyboard&> (c).getShowNoteLabels()); } },
        { "<meter 3=\"1\"/>", {}, {}, [] (juce::Component& c) { EXPECT_TRUE (dynamic_cast<RLevelMeter&> (c).isFadeMode()); } },
        { "<fader 3=\"1\"/>", {}, {}, [] (juce::Component& c) { EXPECT_FALSE (dynamic_cast<RFader&> (c).isVertical()); } },
        { "<fader 3=\"0\"/>", {}, {}, [] (juce::Component& c) { EXPECT_TRUE (dynamic_cast<RFader&> (c).isVertical()); } },
        { "<knob 2=\"12\"/>", { { "2", 12 } }, {}, {} },
        { "<knob 2=\" +12\"/>", { { "2", 12 } }, {}, {} },
        { "<knob 2=\"-3\"/>", { { "2", "-3" } }, {}, {} },
        { "<knob 2=\"abc\"/>", { { "2", "abc" } }, {}, {} },
        { "<button 2=\"https://example.invalid/a\"/>", { { "2", "https://example.invalid/a" } }, {}, {} },
        { "<knob 2=\"\"/>", { { "2", 0 } }, {}, {} },
        { "<knob 2=\"99999999999\"/>", { { "2", std::numeric_limits<int>::max() } }, {}, {} },
        { "<keyboard 2=\"0\"/>", { { "2", 0 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<juce::MidiKeyboardComponent&> (c).getMidiChannel(), 1); } },
        { "<keyboard 2=\"20\"/>", { { "2", 20 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<juce::MidiKeyboardComponent&> (c).getMidiChannel(), 16); } },
        { "<knob 9=\"5\"/>", { { "9", "5" } }, {}, {} },
        { "<knob 9=\"\"/>", { { "9", "" } }, {}, {} },
        { "<knob 9=\"-1\"/>", {}, { "9" }, {} },
        { "<knob 9=\"" + std::string (5000, '7') + "\"/>", {}, { "9" }, {} },
        { "<knob 1=\"1\" 11=\"4\" width=\"90\" height=\"90\"/>", { { "11", 4 } }, {},
          [] (juce::Component& c)
          {
              // With 4 frames in the 40 × 200 strip each frame is 200 / 4 = 50 rows, so the knob
              // measures 40 × 50 and its width and height of 90 are ignored.
              auto& k = dynamic_cast<CKnob&> (c);
              EXPECT_EQ (k.getFrames(), 4);
              EXPECT_EQ (k.getBounds(), juce::Rectangle<int> (0, 0, 40, 50));
          } },
        { "<knob 1=\"1\" 11=\"201\"/>", { { "11", 201 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<CKnob&> (c).getFrames(), 5); } },
        { "<knob 1=\"1\" 11=\"-2\"/>", { { "11", -2 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (dynamic_cast<CKnob&> (c).getFrames(), 5); } },
        { "<knob 1=\"6\" 11=\"3\"/>", { { "11", 3 } }, {},
          [] (juce::Component& c) { EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (0, 0, 0, 0)); } },
        { "<knob 11=\"0\"/>", {}, { "11" }, {} },
        { "<vu 11=\"1\"/>", { { "11", 1 } }, {},
          [] (juce::Component& c)
          {
              // A frame count of 1 leaves the built-in 60 frames and the default 50 × 50 bounds.
              EXPECT_EQ (dynamic_cast<RVUMeter&> (c).getFrameCount(), 60);
              EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
          } },
        { "<vu 11=\"120\"/>", { { "11", 120 } }, {},
          [] (juce::Component& c)
          {
              // 120 frames make the meter 100 wide, twice the default width.
              EXPECT_EQ (dynamic_cast<RVUMeter&> (c).getFrameCount(), 120);
              EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (0, 0, 100, 50));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        loadBody (images + c.element);
        auto* control = onlyControl();
        ASSERT_NE (control, nullptr);

        // Checks presence, value and string-ness of each expected property separately, so the
        // trace shows which of them failed.
        for (const auto& [name, value] : c.properties)
        {
            SCOPED_TRACE (name);
            EXPECT_TRUE (hasProperty (*control, name));
            EXPECT_EQ (property (*control, name), value);
            EXPECT_EQ (property (*control, name).isString(), value.isString());
        }

        for (const auto* name : c.absent)
            EXPECT_FALSE (hasProperty (*control, name)) << name;

        // Cases with no check leave the function empty, and it is skipped.
        if (c.check)
            c.check (*control);
    }
}

TEST_F (PlayerPanelTest, ColourAttributes)
{
    // The fifteen colour ids, each named by its value plus 100.
    const std::vector<std::pair<int, const char*>> table = {
        { 0x1001312, "16782198" }, { 0x1001311, "16782197" }, { 0x1000100, "16777572" }, { 0x1000101, "16777573" },
        { 0x1000281, "16777957" }, { 0x1005000, "16797796" }, { 0x1005001, "16797797" }, { 0x1005003, "16797799" },
        { 0x1005004, "16797800" }, { 0x1005002, "16797798" }, { 0x1000a00, "16779876" }, { 0x1000c00, "16780388" },
        { 0x1000d00, "16780644" }, { 0x1000e00, "16780900" }, { 0x1000b00, "16780132" },
    };
    // Keeps the table and the panel's colour-id list the same length, so the index comparison
    // below covers every id.
    ASSERT_EQ (playerColourIds.size(), (int) table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto [id, name] = table[i];
        SCOPED_TRACE (name);
        EXPECT_EQ (playerColourIds[(int) i], id);

        // Any colour on any kind of control.
        loadBody (std::string ("<combo ") + name + "=\"FF102030\"/>");
        auto* control = onlyControl();
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->findColour (id), juce::Colour (0xff102030));
        EXPECT_EQ (property (*control, name), juce::var ("ff102030"));
    }

    struct Case
    {
        const char* value;
        juce::uint32 argb;
        const char* property;
    };
    // Parsing is hexadecimal: "00ff00" gets no alpha added (0x0000ff00) and its stored text loses
    // leading zeros ("ff00"); "#" and "-" are skipped; "zz" yields 0.
    const Case cases[] = {
        { "ffff0000", 0xffff0000, "ffff0000" },
        { "00ff00", 0x0000ff00, "ff00" },
        { "#ff-00-00-ff", 0xff0000ff, "ff0000ff" },
        { "zz", 0, "0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Attribute 16777957 is the one that must set Label::textColourId.
        loadBody (std::string ("<label 16777957=\"") + c.value + "\"/>");
        auto* control = onlyControl();
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->findColour (juce::Label::textColourId), juce::Colour (c.argb));
        EXPECT_EQ (property (*control, "16777957"), juce::var (c.property));
    }

    // An empty value sets nothing.
    loadBody ("<label 16777957=\"\"/>");
    ASSERT_NE (onlyControl(), nullptr);
    // An empty value leaves neither a property nor a colour.
    EXPECT_FALSE (hasProperty (*onlyControl(), "16777957"));
    EXPECT_FALSE (onlyControl()->isColourSpecified (juce::Label::textColourId));
}

// Attribute 2 picks a fixed item list for a combo; unknown values such as "8", "0", "-4" and
// "web", and a missing attribute, leave it empty, and no item starts selected.
TEST_F (PlayerPanelTest, ComboItems)
{
    // Both 200 and 201 fill the same fourteen sync choices.
    const juce::StringArray sync { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                                   "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                                   "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
    juce::StringArray outputs;
    // Items "1" to "16".
    for (int i = 1; i <= 16; ++i)
        outputs.add (juce::String (i));

    struct Case
    {
        const char* function; // nullptr: no "2"
        juce::StringArray items;
    };
    const Case cases[] = {
        { "1", { "Low", "Mid", "High" } },
        { "2", { "Normal", "Weak", "Strong" } },
        { "3", { "Poly", "Mono", "Legato" } },
        { "4", { "Triangle", "Sin", "Saw", "Square", "Exponent" } },
        { "5", { "None", "Pitch", "Expression", "Pan" } },
        { "6", { "None", "Mod Wheel", "After Touch", "Velocity" } },
        { "7", { "None", "Low Pass", "High Pass" } },
        { "100", { "Always", "Channel", "Note", "Controller", "Program", "Manual" } },
        { "101", { "Stack", "Round Robin", "Random Robin", "Total Random" } },
        { "102", outputs },
        { "200", sync },
        { "201", sync },
        { "8", {} },
        { "0", {} },
        { "-4", {} },
        { "web", {} },
        { nullptr, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function != nullptr ? c.function : "none");
        // 9="3" checks that attribute 9 is kept as the string "3" alongside the items.
        loadBody (c.function != nullptr ? std::string ("<combo 2=\"") + c.function + "\" 9=\"3\"/>" : std::string ("<combo/>"));
        auto* combo = dynamic_cast<juce::ComboBox*> (onlyControl());
        ASSERT_NE (combo, nullptr);
        EXPECT_EQ (itemTexts (*combo), c.items);
        // Id 0 means nothing is selected.
        EXPECT_EQ (combo->getSelectedId(), 0);
        if (c.function != nullptr)
        {
            EXPECT_EQ (property (*combo, "9"), juce::var ("3"));
        }
    }
}

TEST_F (PlayerPanelTest, ControlsReportToTheEditor)
{
    RecordingEditor editor;
    CPlayerGUI withEditor (instrument.get(), &editor);
    EXPECT_EQ (withEditor.editor, nullptr); // not a CTVXGUI: only its listener parts are used
    // Any message box during loading fails the test, so this layout has to load without complaint.
    withEditor.showMessageBox = [] (const juce::String&, const juce::String&) { ADD_FAILURE(); };

    // Seven controls of five kinds; image 2 is not defined, so the second knob relies on the
    // built-in fallback.
    instrument->layoutXml = "<Player><label/><knob/><knob 1=\"2\"/><button/><combo 2=\"3\"/><fader/><keyboard/></Player>";
    withEditor.loadLayout();
    ASSERT_EQ (withEditor.controls.size(), 7);

    // Synchronous notification delivers the listener call before setValue returns, so the count
    // can be checked at once.
    withEditor.knobs[0]->setValue (0.5, juce::sendNotificationSync);
    withEditor.knobs[1]->setValue (0.25, juce::sendNotificationSync);
    EXPECT_EQ (editor.sliderChanges, 2);

    // A click is delivered asynchronously, so the message loop is pumped until it arrives.
    withEditor.buttons[0]->triggerClick();
    pumpMessagesUntil ([&] { return editor.buttonClicks > 0; });
    EXPECT_EQ (editor.buttonClicks, 1);

    withEditor.combos[0]->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (editor.comboChanges, 1);

    // Faders report through a delegate pointer rather than a registered listener.
    EXPECT_EQ (withEditor.faders[0]->delegate, &editor);
    withEditor.faders[0]->setValue (0.5f, true, true);
    EXPECT_EQ (editor.faderChanges, 1);

    // A note-on in the panel's keyboard state reaches the editor's keyboard listener with the same
    // note number.
    withEditor.keyboardState.noteOn (1, 64, 0.5f);
    EXPECT_EQ (editor.notesOn, std::vector<int> { 64 });

    // Without an editor nothing is registered.
    loadBody ("<fader/>");
    EXPECT_EQ (panel->faders[0]->delegate, nullptr);
}
