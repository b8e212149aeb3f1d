#pragma once
// A player panel on a bare engine instrument, for the layout tests: the
// layout text, image bytes and colour are set straight on the instrument,
// message boxes are recorded instead of shown, and images are encoded into
// layout elements the way layout files carry them.

#include "CPlayerGUI.h"
#include "ZInstrument.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct RecordedBox
{
    juce::String title, message;
};

class PlayerPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instrument = std::make_unique<ZInstrument>();
        panel = std::make_unique<CPlayerGUI> (instrument.get(), nullptr);
        panel->showMessageBox = [this] (const juce::String& title, const juce::String& message)
        {
            boxes.push_back ({ title, message });
        };
    }

    void TearDown() override
    {
        panel.reset();
        instrument.reset();
    }

    // Loads a layout text (bytes as stored in the instrument file).
    void load (const std::string& layout)
    {
        boxes.clear();
        instrument->layoutXml = layout;
        panel->loadLayout();
    }

    // Loads a "Player" root of the given size around the body.
    void loadBody (const std::string& body, const std::string& rootAttributes = "width=\"400\" height=\"300\"")
    {
        load ("<Player " + rootAttributes + ">" + body + "</Player>");
    }

    void setInstrumentImage (const juce::MemoryBlock& bytes)
    {
        instrument->imageSize = static_cast<int32_t> (bytes.getSize());
        instrument->imageData = std::make_unique<uint8_t[]> (bytes.getSize());
        std::memcpy (instrument->imageData.get(), bytes.getData(), bytes.getSize());
    }

    juce::var property (const juce::Component& c, const char* name) const
    {
        return c.getProperties()[juce::Identifier (name)];
    }

    bool hasProperty (const juce::Component& c, const char* name) const
    {
        return c.getProperties().contains (juce::Identifier (name));
    }

    // The only control made by a one-element body.
    juce::Component* onlyControl()
    {
        return panel->controls.size() == 1 ? panel->controls.getFirst() : nullptr;
    }

    std::unique_ptr<ZInstrument> instrument;
    std::unique_ptr<CPlayerGUI> panel;
    std::vector<RecordedBox> boxes;
};

// A test image: a colour per quarter, so the halves and frames can be told apart.
inline juce::Image makeTestImage (int width, int height, bool withAlpha = true)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::red);
    g.setColour (juce::Colours::blue);
    g.fillRect (width / 2, 0, width - width / 2, height);
    return image;
}

inline juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock encodeJpeg (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// An "Images" child element carrying the bytes under the given tag.
inline std::string imageElement (const std::string& tag, const juce::MemoryBlock& bytes)
{
    return "<" + tag + ">" + bytes.toBase64Encoding().toStdString() + "</" + tag + ">";
}
