// The panel's controls: which tag makes which control, the combo boxes'
// items, and the attribute appliers that loadLayout runs on every control.
#include "CPlayerGUI.h"

#include "CLayoutValues.h"
#include "CPlayerImages.h"

#include <cmath>

// applyColours walks this list in order and reads each id's attribute under the name id + 100.
const juce::Array<int> playerColourIds {
    juce::Slider::rotarySliderOutlineColourId,
    juce::Slider::rotarySliderFillColourId,
    juce::TextButton::buttonColourId,
    juce::TextButton::buttonOnColourId,
    juce::Label::textColourId,
    juce::MidiKeyboardComponent::whiteNoteColourId,
    juce::MidiKeyboardComponent::blackNoteColourId,
    juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
    juce::MidiKeyboardComponent::keyDownOverlayColourId,
    juce::MidiKeyboardComponent::keySeparatorLineColourId,
    juce::ComboBox::textColourId,
    juce::ComboBox::outlineColourId,
    juce::ComboBox::buttonColourId,
    juce::ComboBox::arrowColourId,
    juce::ComboBox::backgroundColourId
};

namespace
{
using Key = CPlayerGUI::LayoutKey;

// For example, Key::text gives "8".
juce::String attributeName (Key key)
{
    return juce::String (static_cast<int> (key));
}

bool has (const juce::XmlElement& element, Key key)
{
    return element.hasAttribute (attributeName (key));
}

// Returns a reference to the element's value, or to an empty string when absent. Callers copy it
// with auto before use.
const juce::String& attribute (const juce::XmlElement& element, Key key)
{
    return element.getStringAttribute (attributeName (key));
}

void setProperty (juce::Component& c, Key key, const juce::var& value)
{
    c.getProperties().set (CPlayerGUI::propertyName (key), value);
}

// A present value is clamped to [lowest, maxControlCoordinate]: width "-5" with lowest 0 gives 0,
// and x "20000" gives 16384. An absent one gives whenAbsent unchanged.
int coordinate (const juce::XmlElement& element, const char* name, int whenAbsent, int lowest)
{
    if (! element.hasAttribute (name))
        return whenAbsent;

    return juce::jlimit (lowest, CPlayerGUI::maxControlCoordinate, CLayoutValues::toInt (element.getStringAttribute (name)));
}

// The image id a control element names: "1" by atoi rules, -1 when absent.
int imageIdOf (const juce::XmlElement& element)
{
    return has (element, Key::imageId) ? CLayoutValues::toInt (attribute (element, Key::imageId)) : -1;
}

// The combo-box item lists, by function id; item ids count from 1.
juce::StringArray comboItems (int function)
{
    // Any other function id gives an empty list, so the combo box has no items.
    switch (function)
    {
        case 1:   return { "Low", "Mid", "High" };
        case 2:   return { "Normal", "Weak", "Strong" };
        case 3:   return { "Poly", "Mono", "Legato" };
        case 4:   return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5:   return { "None", "Pitch", "Expression", "Pan" };
        case 6:   return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7:   return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            // The outputs list holds "1" to "16".
            juce::StringArray outputs;
            for (int i = 1; i <= 16; ++i)
                outputs.add (juce::String (i));
            return outputs;
        }
        // Function ids 200 and 201 share one note-length list.
        case 200:
        case 201:
            return { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                     "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                     "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
        default:
            return {};
    }
}
} // namespace

// Each kind goes into its own owned list; buildFrom adds the returned pointer to controls. Tags
// are matched case-insensitively. An unknown tag gives nullptr, which buildFrom skips.
juce::Component* CPlayerGUI::createControl (const juce::XmlElement& element)
{
    const auto tag = element.getTagName();
    const auto imageKey = propertyName (LayoutKey::imageId);

    if (tag.equalsIgnoreCase ("Label"))
    {
        auto* label = labels.add (new juce::Label());
        if (listeners.labels != nullptr)
            label->addMouseListener (listeners.labels, false);
        return label;
    }

    if (tag.equalsIgnoreCase ("keyboard"))
        return keyboards.add (new CPlayerKeyboard (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard));

    if (tag.equalsIgnoreCase ("knob"))
    {
        // Both an absent attribute and an explicit "-1" give -1 and so the plain kind.
        const int imageId = imageIdOf (element);
        juce::Slider* knob = nullptr;

        if (imageId == -1)
        {
            // A plain rotary knob with a continuous 0..1 range (interval 0) and no text box.
            knob = new juce::Slider();
            knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob->setRange (0.0, 1.0, 0.0);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        }
        else
        {
            auto* imageKnob = new CKnob();
            // An unknown id still makes a CKnob, without an image. The id is recorded either way.
            if (auto image = findImage (imageId); image.isValid())
                imageKnob->setImage (image);
            imageKnob->getProperties().set (imageKey, imageId);
            knob = imageKnob;
        }

        knobs.add (knob);
        if (listeners.knobs != nullptr)
            knob->addListener (listeners.knobs);
        return knob;
    }

    if (tag.equalsIgnoreCase ("Combo"))
    {
        auto* combo = combos.add (new juce::ComboBox());
        fillComboItems (*combo, element);
        if (listeners.combos != nullptr)
            combo->addListener (listeners.combos);
        return combo;
    }

    if (tag.equalsIgnoreCase ("Button"))
    {
        const int imageId = imageIdOf (element);
        juce::Button* button = nullptr;

        if (imageId == -1)
        {
            button = new juce::TextButton();
        }
        else
        {
            // Normal and pressed halves side by side. An image too narrow to
            // halve counts as none.
            auto image = findImage (imageId);
            // A missing image has width 0, so it also takes the built-in button. The recorded
            // imageId is still the layout's.
            if (image.getWidth() < 2)
                image = CPlayerImages::decode (defaultButtonPng, defaultButtonPngSize);

            // For an 80×30 strip, each half is 40×30. With width 81, half is 40 and the last
            // column is never shown.
            const int half = image.getWidth() / 2;
            const int height = image.getHeight();
            auto* imageButton = new juce::ImageButton ("button");
            // The button resizes to the half image here, but applyBounds runs afterwards, so the
            // layout's width and height win.
            imageButton->setImages (true, false, true,
                                    image.getClippedImage ({ 0, 0, half, height }), 1.0f, juce::Colour(),
                                    juce::Image(), 1.0f, juce::Colour(),
                                    image.getClippedImage ({ half, 0, half, height }), 1.0f, juce::Colour(),
                                    0.0f);
            imageButton->getProperties().set (imageKey, imageId);
            button = imageButton;
        }

        buttons.add (button);
        if (listeners.buttons != nullptr)
            button->addListener (listeners.buttons);
        return button;
    }

    if (tag.equalsIgnoreCase ("fader"))
    {
        const int imageId = imageIdOf (element);
        // findImage(-1) finds nothing unless an image's tag reads as -1, so a fader without
        // imageId gets the built-in thumb.
        auto image = findImage (imageId);
        if (! image.isValid())
            image = CPlayerImages::decode (defaultFaderThumbPng, defaultFaderThumbPngSize);

        auto* fader = faders.add (new RFader());
        fader->setThumbImage (image);
        // Faders take a delegate pointer rather than a listener list; without an editor it stays
        // null.
        fader->delegate = listeners.faders;
        fader->getProperties().set (imageKey, imageId);
        return fader;
    }

    if (tag.equalsIgnoreCase ("meter") || tag.equalsIgnoreCase ("vu"))
    {
        const bool vu = tag.equalsIgnoreCase ("vu");
        const int imageId = imageIdOf (element);
        auto image = findImage (imageId);
        if (! image.isValid())
            image = vu ? CPlayerImages::decode (defaultVuStripPng, defaultVuStripPngSize)
                       : CPlayerImages::decode (defaultMeterPng, defaultMeterPngSize);

        // Both kinds share the meters list; applyRange and applyFrameCount tell them apart by
        // dynamic_cast to RVUMeter.
        auto* meter = meters.add (vu ? new RVUMeter (image) : new RLevelMeter (image));
        meter->getProperties().set (imageKey, imageId);
        return meter;
    }

    return nullptr;
}

void CPlayerGUI::fillComboItems (juce::ComboBox& combo, const juce::XmlElement& element)
{
    // The function id has to be stored before the items can be chosen. buildFrom later applies it
    // again, which stores the same values.
    applyFunctionId (combo, element);

    const auto* function = combo.getProperties().getVarPointer (propertyName (LayoutKey::functionId));
    // A text function id (not a non-negative number) leaves the combo box empty.
    if (function == nullptr || ! function->isInt())
        return;

    const auto items = comboItems (static_cast<int> (*function));
    for (int i = 0; i < items.size(); ++i)
        combo.addItem (items[i], i + 1);
}

void CPlayerGUI::applyBounds (juce::Component& c, const juce::XmlElement& element, int defaultWidth, int defaultHeight)
{
    // x and y may be negative down to -16384; width and height are clamped at 0 below.
    c.setBounds (coordinate (element, "x", 0, -maxControlCoordinate),
                 coordinate (element, "y", 0, -maxControlCoordinate),
                 coordinate (element, "width", defaultWidth, 0),
                 coordinate (element, "height", defaultHeight, 0));
}

void CPlayerGUI::applyJustification (juce::Component& c, const juce::XmlElement& element)
{
    auto* label = dynamic_cast<juce::Label*> (&c);
    if (label == nullptr)
        return;

    // An absent attribute gives flags 0, and that 0 is still stored as the property.
    const int flags = has (element, Key::justification) ? CLayoutValues::toInt (attribute (element, Key::justification)) : 0;
    label->setJustificationType (juce::Justification (flags));
    setProperty (c, Key::justification, flags);
}

void CPlayerGUI::applyFont (juce::Component& c, const juce::XmlElement& element)
{
    // An absent name is empty text.
    const auto name = attribute (element, Key::fontName);

    // A value that is no finite number counts as absent; a label's font
    // keeps within JUCE's bounds for font heights.
    double height = 12.0;
    if (has (element, Key::fontHeight))
    {
        const auto read = attribute (element, Key::fontHeight).getDoubleValue();
        if (std::isfinite (read))
            height = read;
    }

    if (auto* label = dynamic_cast<juce::Label*> (&c))
        label->setFont (juce::Font (name, "Regular", (float) juce::jlimit (0.1, 10000.0, height)));

    setProperty (c, Key::fontName, name);
    setProperty (c, Key::fontHeight, height);
}

void CPlayerGUI::applyRange (juce::Component& c, const juce::XmlElement& element)
{
    const auto text = attribute (element, Key::range);
    if (text.isEmpty())
        return;

    const int comma = text.indexOfChar (',');
    // For "36,95", low is 36 and high is 95. Text without a comma gives high 0.
    const int low = CLayoutValues::toInt (comma < 0 ? text : text.substring (0, comma));
    const int high = comma < 0 ? 0 : CLayoutValues::toInt (text.substring (comma + 1));

    // A keyboard takes notes 0..127, lowest first. A reversed pair is swapped
    // rather than clamped, so "95,36" is the keyboard "36,95" is, and "36"
    // alone (high reads as 0) shows notes 0 to 36 instead of no keys at all.
    if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&c))
    {
        // For example, "200,-5" becomes a=127 and b=0, showing keys 0 to 127.
        const int a = juce::jlimit (0, 127, low), b = juce::jlimit (0, 127, high);
        keyboard->setAvailableRange (juce::jmin (a, b), juce::jmax (a, b));
    }

    if (auto* vu = dynamic_cast<RVUMeter*> (&c))
    {
        // A vu meter takes the pair as written, neither clamped nor swapped.
        vu->setMinimum ((float) low);
        vu->setMaximum ((float) high);
    }

    setProperty (c, Key::range, text);
}

void CPlayerGUI::applyMidiNote (juce::Component& c, const juce::XmlElement& element)
{
    const auto text = attribute (element, Key::midiNote);
    // Only buttons take a note. Other controls get no midiNote property.
    if (text.isEmpty() || dynamic_cast<juce::Button*> (&c) == nullptr)
        return;

    const int note = CLayoutValues::toInt (text);
    // A note that reads as 0 falls back to 60.
    setProperty (c, Key::midiNote, note != 0 ? note : 60);
}

void CPlayerGUI::applyColours (juce::Component& c, const juce::XmlElement& element)
{
    for (const int id : playerColourIds)
    {
        // For each id, the attribute name is the decimal text of id + 100.
        const auto name = juce::String (id + 100);
        const auto text = element.getStringAttribute (name);
        if (text.isEmpty())
            continue;

        const auto value = text.getHexValue32();
        c.setColour (id, juce::Colour ((juce::uint32) value));
        // The colour is stored back as the hex text of the parsed value, not the layout's own
        // text.
        c.getProperties().set (juce::Identifier (name), juce::String::toHexString (value));
    }
}

void CPlayerGUI::applyText (juce::Component& c, const juce::XmlElement& element)
{
    const auto text = attribute (element, Key::text);

    if (auto* button = dynamic_cast<juce::Button*> (&c))
        button->setButtonText (text);
    else if (auto* label = dynamic_cast<juce::Label*> (&c))
        label->setText (text, juce::dontSendNotification);

    setProperty (c, Key::text, text);
}

void CPlayerGUI::applyFlag (juce::Component& c, const juce::XmlElement& element)
{
    // An absent or false flag gives false. Each kind reads it in its own way, and every control
    // stores it.
    const bool flag = element.getBoolAttribute (attributeName (Key::flag), false);

    if (auto* button = dynamic_cast<juce::Button*> (&c))
        button->setClickingTogglesState (flag);

    if (auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&c))
        keyboard->setShowNoteLabels (flag);

    if (auto* meter = dynamic_cast<RLevelMeter*> (&c))
    {
        meter->setFadeMode (flag);
        meter->repaint();
    }

    if (auto* fader = dynamic_cast<RFader*> (&c))
        fader->setVertical (! flag);

    setProperty (c, Key::flag, flag);
}

void CPlayerGUI::applyFunctionId (juce::Component& c, const juce::XmlElement& element)
{
    // "-1" names no group. A mask longer than any group count needs is
    // refused: the editor would parse it as a big number on every use.
    if (has (element, Key::groupMask))
    {
        const auto mask = attribute (element, Key::groupMask);
        // A mask of exactly "-1", or one longer than 4096 characters, leaves no groupMask
        // property.
        if (mask != "-1" && mask.length() <= maxGroupMaskLength)
            setProperty (c, Key::groupMask, mask);
    }

    if (! has (element, Key::functionId))
        return;

    const auto text = attribute (element, Key::functionId);
    const int value = CLayoutValues::toInt (text);

    // A non-negative number is stored as an integer. Anything else, such as a web address or "-3",
    // is stored as text.
    if (CLayoutValues::isNumber (text) && value >= 0)
    {
        setProperty (c, Key::functionId, value);

        // Keyboards clamp the function id to channels 1..16, so 0 gives channel 1 and 20 gives
        // channel 16.
        if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&c))
            keyboard->setMidiChannel (juce::jlimit (1, 16, value));
    }
    else
    {
        setProperty (c, Key::functionId, text);
    }
}

void CPlayerGUI::applyFrameCount (juce::Component& c, const juce::XmlElement& element)
{
    const int n = has (element, Key::frameCount) ? CLayoutValues::toInt (attribute (element, Key::frameCount)) : 0;
    // A count of 0 stores no property. A negative count is stored below but never applied.
    if (n == 0)
        return;

    // A frame is at least one pixel long: larger counts are not applied.
    if (auto* vu = dynamic_cast<RVUMeter*> (&c))
    {
        // A vu strip needs at least two frames and no more than its height: a 100-pixel strip
        // takes 2 to 100.
        if (n > 1 && n <= vu->getImage().getHeight())
            vu->setFrames (n);
    }
    else if (auto* knob = dynamic_cast<CKnob*> (&c))
    {
        const auto& strip = knob->getImage();
        // Frames are measured along the strip's direction: height for a vertical strip, width
        // otherwise.
        const int length = knob->isVerticalStrip() ? strip.getHeight() : strip.getWidth();

        // A knob without a valid image accepts any positive count.
        if (n > 0 && (! strip.isValid() || n <= length))
            knob->setFrames (n);
    }

    setProperty (c, Key::frameCount, n);
}
