/*
 * Rebuilds the player panel from a layout document and paints its background. loadLayout and
 * loadDefaultLayout both call startRebuild first, which deletes the old controls and resets the
 * image pixel budget. They then pick a background image and pass the layout text to buildFrom.
 * buildFrom refuses unreadable text, then sizes the panel, reads embedded images and makes
 * controls in document order, and finally drops images no control names. Failures go through
 * reportError to showMessageBox. Painting is handed to the kept CPanelBackground, filled with the
 * instrument's colour.
 */
#include "CPlayerGUI.h"

#include "CLayoutImage.h"
#include "CLayoutScan.h"
#include "CLayoutValues.h"
#include "CPlayerImages.h"
#include "ZDefaultLayout.h"
#include "ZInstrument.h"

namespace
{
const juce::Colour lightGrey (0xffd3d3d3);

// An absent attribute gives whenAbsent (600 or 250 from buildFrom) unclamped; a present one is
// clamped, so "0" gives 1 and "9000" gives 4096.
int panelDimension (const juce::XmlElement& root, const char* name, int whenAbsent)
{
    if (! root.hasAttribute (name))
        return whenAbsent;

    // Never empty: the editor takes this size, and a host cannot open a window without one.
    return juce::jlimit (CPlayerGUI::minPanelSize, CPlayerGUI::maxPanelSize,
                         CLayoutValues::toInt (root.getStringAttribute (name)));
}
} // namespace

// Control properties are keyed by the key's decimal text, so LayoutKey::imageId becomes "1", the
// same name the layout attribute uses.
juce::Identifier CPlayerGUI::propertyName (LayoutKey key)
{
    return juce::Identifier (juce::String (static_cast<int> (key)));
}

CPlayerGUI::CPlayerGUI (ZInstrument* instrumentToShow, CTVXGUI* editorToNotify, const ControlListeners& listenersToUse)
    : instrument (instrumentToShow), editor (editorToNotify), listeners (listenersToUse)
{
    // A null keyboard listener (a panel without editor) registers nothing.
    if (listeners.keyboard != nullptr)
        keyboardState.addListener (listeners.keyboard);

    // buildFrom replaces this with the instrument's colour once a layout is built.
    setColour (juce::Slider::backgroundColourId, lightGrey);
    setOpaque (true);
}

CPlayerGUI::~CPlayerGUI()
{
    // Children are detached before clearControls deletes them through the owned lists, so the
    // component never holds deleted children.
    removeAllChildren();
    clearControls();
}

void CPlayerGUI::removeAllChildren()
{
    // Counting down from the last index keeps every index still to visit valid as children are
    // removed.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);
}

void CPlayerGUI::clearControls()
{
    // controls only points into the owned lists below, so it is emptied before those delete what
    // it points to.
    controls.clear();
    images.clear();
    imageIds.clear();
    keyboards.clear();
    labels.clear();
    knobs.clear();
    combos.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
}

void CPlayerGUI::reportError (const juce::String& title, const juce::String& message)
{
    // With no handler set, errors are silently dropped.
    if (showMessageBox)
        showMessageBox (title, message);
}

bool CPlayerGUI::loadLayout()
{
    jassert (instrument != nullptr);
    if (instrument == nullptr)
        return false;

    startRebuild();

    // The instrument's own image is used only when it has both a size and data. It is decoded
    // against the same budget the layout's embedded images draw on later.
    if (instrument->imageSize > 0 && instrument->imageData != nullptr)
        backgroundImage = CLayoutImage::decode (instrument->imageData.get(), (size_t) instrument->imageSize, imagePixelBudget);
    else
        backgroundImage = CPlayerImages::decode (defaultBackgroundPng, defaultBackgroundPngSize);

    return buildFrom (CLayoutValues::fromBytes (instrument->layoutXml));
}

bool CPlayerGUI::loadDefaultLayout()
{
    jassert (instrument != nullptr);
    if (instrument == nullptr)
        return false;

    // The instrument's own image was drawn for its own layout.
    startRebuild();
    backgroundImage = CPlayerImages::decode (defaultBackgroundPng, defaultBackgroundPngSize);
    return buildFrom (CLayoutValues::fromBytes (defaultLayoutXml));
}

void CPlayerGUI::startRebuild()
{
    removeAllChildren();
    clearControls();
    imagePixelBudget = CLayoutImage::layoutPixelBudget;
}

bool CPlayerGUI::buildFrom (const juce::String& text)
{
    // Texts the parser cannot read safely are refused before it runs.
    if (const auto refusal = CLayoutScan::check (text); refusal.isNotEmpty())
    {
        reportError ("Layout XML Format Error", refusal);
        return false;
    }

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        reportError ("Layout XML Format Error", document.getLastParseError());
        return false;
    }

    if (! root->getTagName().equalsIgnoreCase ("Player"))
    {
        reportError ("Vemra Soundbox", "No Player Node found");
        return false;
    }

    // Size is set before any control, so it holds even if the document has no valid controls.
    setSize (panelDimension (*root, "width", 600), panelDimension (*root, "height", 250));
    website = root->getStringAttribute ("website");

    for (auto* element : root->getChildIterator())
    {
        if (element->isTextElement())
            continue;

        // Images are read where the element stands. A control can only find images from an Images
        // element that comes before it, because createControl looks them up as it is made.
        if (element->getTagName().equalsIgnoreCase ("Images"))
        {
            readImages (*element);
            continue;
        }

        // Past the limit, further controls are skipped but the loop goes on, so later Images
        // elements are still read.
        if (controls.size() >= maxControls)
            continue;

        auto* c = createControl (*element);
        if (c == nullptr)
            continue;

        // 50 by 50 is the size of a control with no width or height attributes.
        applyBounds (*c, *element, 50, 50);
        applyJustification (*c, *element);
        applyFont (*c, *element);
        applyRange (*c, *element);
        applyMidiNote (*c, *element);
        applyColours (*c, *element);
        applyText (*c, *element);
        applyFlag (*c, *element);
        applyFunctionId (*c, *element);
        applyFrameCount (*c, *element);

        addAndMakeVisible (c);
        controls.add (c);
    }

    // The instrument's colour fills the panel and, when not transparent,
    // highlights every pop-up menu of the plug-in.
    const juce::Colour colour (zk::relaxedLoad (instrument->settings.colour));
    setColour (juce::Slider::backgroundColourId, colour);

    if (colour.getAlpha() != 0)
    {
        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
        lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, colour.contrasting (1.0f));
    }

    // Runs after every control is made, because whether an image is used is known only from all
    // controls' imageId properties.
    removeUnusedImages();
    repaint();
    return true;
}

void CPlayerGUI::readImages (const juce::XmlElement& imagesElement)
{
    for (auto* element : imagesElement.getChildIterator())
    {
        if (element->isTextElement())
            continue;

        // Images beyond the limit end the read, unlike controls, which are skipped one by one.
        if (images.size() >= maxImages)
            return;

        juce::MemoryBlock bytes;
        if (! CLayoutImage::fromBase64 (element->getAllSubText(), bytes))
            continue;

        auto image = CLayoutImage::decode (bytes.getData(), bytes.getSize(), imagePixelBudget);
        if (! image.isValid())
            continue;

        // The tag name is both the image's "path" property and, read as a number, its id in
        // imageIds.
        image.getProperties()->set ("path", element->getTagName());
        images.add (image);
        imageIds.add (CLayoutValues::toInt (element->getTagName()));
    }
}

juce::Image CPlayerGUI::findImage (int imageId) const
{
    const auto index = imageIds.indexOf (imageId);
    // imageIds and images stay index-aligned. indexOf gives the first match, so duplicate ids
    // resolve to the earliest image.
    return index >= 0 ? images[index] : juce::Image();
}

void CPlayerGUI::removeUnusedImages()
{
    const auto imageKey = propertyName (LayoutKey::imageId);
    juce::Array<int> used;

    auto collect = [&] (const auto& list)
    {
        // Only a present, non-void imageId property counts. Plain knobs and text buttons never set
        // one, so they keep no image.
        for (const auto* c : list)
            if (const auto* id = c->getProperties().getVarPointer (imageKey); id != nullptr && ! id->isVoid())
                used.addIfNotAlreadyThere (static_cast<int> (*id));
    };

    collect (knobs);
    collect (buttons);
    collect (meters);
    collect (faders);

    // Counting down keeps the parallel indexes of images and imageIds aligned while both are
    // removed together.
    for (int i = images.size(); --i >= 0;)
    {
        if (! used.contains (imageIds[i]))
        {
            images.remove (i);
            imageIds.remove (i);
        }
    }
}

void CPlayerGUI::paint (juce::Graphics& g)
{
    // Without an instrument the panel fills with the constructor's light grey.
    const auto fill = instrument != nullptr ? juce::Colour (zk::relaxedLoad (instrument->settings.colour)) : lightGrey;
    background.paint (g, backgroundImage, getWidth(), getHeight(), fill);
}
