#pragma once
// The player panel: the component the editor shows for the loaded
// instrument, rebuilt from the instrument's layout document (a PlayerLayout
// text: size, web address, embedded images and a list of controls) each time
// a load completes. The panel owns its controls in one list per kind; the
// editor reads those lists, the controls' properties and keyboardState to
// bind the controls to the engine, and is the listener of every control.
//
// Layout documents come from instrument files and may be hostile: the text is
// checked before it is parsed (nesting, element counts, parser work), images
// are decoded only within pixel and byte budgets, and sizes and numbers are
// kept within working limits. A refused document shows the format-error box.
//
// Message thread only, except keyboardState, which the processor's audio
// callback also feeds (juce::MidiKeyboardState has its own lock).

#include "CKnob.h"
#include "CPanelBackground.h"
#include "CPlayerKeyboard.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "RVUMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>

class CTVXGUI;
class ZInstrument;

// The fifteen JUCE colour ids a layout may set on a control, in the order the
// panel applies them. A layout names each by the decimal text of id + 100.
extern const juce::Array<int> playerColourIds;

class CPlayerGUI : public juce::Component
{
public:
    //==========================================================================
    // The attribute names a control element may carry, beside "x", "y",
    // "width" and "height". Each control keeps what the panel read in its
    // properties under the same decimal name (see propertyName).
    enum class LayoutKey
    {
        imageId = 1,        // integer: the embedded image the control shows
        functionId = 2,     // integer (or text, e.g. a web address): what the control does
        flag = 3,           // boolean: toggle, note labels, fade mode, horizontal fader
        range = 4,          // text "low,high": keyboard notes, vu meter dB range
        justification = 5,  // integer: juce::Justification flags of a label
        fontName = 6,       // text
        fontHeight = 7,     // floating-point number
        text = 8,           // text of a label or button
        groupMask = 9,      // text: decimal bit mask of the groups a control acts on
        midiNote = 10,      // integer: the note of a note button
        frameCount = 11     // integer: frames of a knob or vu strip
    };
    static juce::Identifier propertyName (LayoutKey key);

    //==========================================================================
    // What the panel registers its controls with: keyboardState's listener,
    // the labels' mouse listener, and the listeners of knobs, buttons, combo
    // boxes and faders. The editor is all of them.
    struct ControlListeners
    {
        juce::MidiKeyboardState::Listener* keyboard = nullptr;
        juce::MouseListener* labels = nullptr;
        juce::Slider::Listener* knobs = nullptr;
        juce::Button::Listener* buttons = nullptr;
        juce::ComboBox::Listener* combos = nullptr;
        RFaderDelegate* faders = nullptr;

        template <typename Editor>
        static ControlListeners of (Editor* e) noexcept
        {
            if (e == nullptr)
                return {};
            return { e, e, e, e, e, e };
        }
    };

    // The editor builds its panel with `new CPlayerGUI (&processor.engine, this)`:
    // the panel makes the editor the listener of keyboardState and of every
    // control it makes. `instrument` may be null until loadLayout is called.
    template <typename Editor>
    CPlayerGUI (ZInstrument* instrumentToShow, Editor* editorToNotify)
        : CPlayerGUI (instrumentToShow, asEditor (editorToNotify), ControlListeners::of (editorToNotify))
    {
    }

    // A panel without editor: no control gets a listener.
    CPlayerGUI (ZInstrument* instrumentToShow, std::nullptr_t)
        : CPlayerGUI (instrumentToShow, nullptr, ControlListeners {})
    {
    }

    CPlayerGUI (ZInstrument* instrumentToShow, CTVXGUI* editorToNotify, const ControlListeners& listenersToUse);
    ~CPlayerGUI() override;

    //==========================================================================
    // Rebuilds the panel from instrument's layout text, image bytes and colour
    // (instrument must not be null). A document that does not parse, or is
    // refused, shows "Layout XML Format Error"; a root other than "Player"
    // shows "No Player Node found". Either way the panel is left without
    // controls and the result is false.
    bool loadLayout();

    // Rebuilds the panel from the built-in default layout and background,
    // with instrument's colour: the panel a new instrument shows.
    bool loadDefaultLayout();

    // The first image of `images` whose id is `imageId`, or a null image.
    juce::Image findImage (int imageId) const;
    // Drops the images that no knob, button, meter or fader names.
    void removeUnusedImages();
    // Empties controls and images and deletes every control.
    void clearControls();

    void paint (juce::Graphics& g) override;

    //==========================================================================
    // Control making and the attribute appliers loadLayout runs, in this
    // order, on each control right after createControl made it.
    juce::Component* createControl (const juce::XmlElement& element);
    void fillComboItems (juce::ComboBox& combo, const juce::XmlElement& element);
    void applyBounds (juce::Component& c, const juce::XmlElement& element, int defaultWidth, int defaultHeight);
    void applyJustification (juce::Component& c, const juce::XmlElement& element);
    void applyFont (juce::Component& c, const juce::XmlElement& element);
    void applyRange (juce::Component& c, const juce::XmlElement& element);
    void applyMidiNote (juce::Component& c, const juce::XmlElement& element);
    void applyColours (juce::Component& c, const juce::XmlElement& element);
    void applyText (juce::Component& c, const juce::XmlElement& element);
    void applyFlag (juce::Component& c, const juce::XmlElement& element);
    void applyFunctionId (juce::Component& c, const juce::XmlElement& element);
    void applyFrameCount (juce::Component& c, const juce::XmlElement& element);

    //==========================================================================
    // How the panel reports its two message boxes (title, message). The
    // editor posts them to the processor's dialogs, to be shown after the
    // call that rebuilt the panel has returned; tests record them. Unset,
    // nothing is shown.
    std::function<void (const juce::String& title, const juce::String& message)> showMessageBox;

    //==========================================================================
    // Working limits for layout documents.
    static constexpr int minPanelSize = 1;         // panel width and height, pixels: a window has a size
    static constexpr int maxPanelSize = 4096;      // panel width and height, pixels: what a screen shows
    static constexpr int maxControlCoordinate = 16384; // control x, y, width, height (absolute)
    static constexpr int maxControls = 4096;       // controls made from one document
    static constexpr int maxImages = 1024;         // embedded images kept from one document
    static constexpr int maxGroupMaskLength = 4096; // characters of a "9" text

    //==========================================================================
    // Members. The seven kind lists, keyboardState and website are read
    // directly by the editor.
    juce::MidiKeyboardState keyboardState;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;       // CKnob or a plain rotary slider
    juce::OwnedArray<juce::ComboBox> combos;
    juce::OwnedArray<juce::Button> buttons;     // juce::ImageButton or juce::TextButton
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;       // RVUMeter for a "vu" element
    juce::Array<juce::Image> images;            // embedded images, document order
    juce::Array<juce::Component*> controls;     // every control, document order; not owned
    juce::Image backgroundImage;
    juce::String website;
    ZInstrument* instrument = nullptr;          // not owned
    CTVXGUI* editor = nullptr;                  // not owned

private:
    static CTVXGUI* asEditor (CTVXGUI* e) noexcept { return e; }
    template <typename Other>
    static CTVXGUI* asEditor (Other*) noexcept { return nullptr; }

    void removeAllChildren();
    void startRebuild();
    bool buildFrom (const juce::String& text);
    void reportError (const juce::String& title, const juce::String& message);
    void readImages (const juce::XmlElement& imagesElement);

    ControlListeners listeners;
    juce::Array<int> imageIds;                  // the id of each of images, read once from its "path"
    CPanelBackground background;                // backgroundImage stretched to the panel, kept between repaints
    juce::int64 imagePixelBudget = 0;           // pixels still allowed for this document's images

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
