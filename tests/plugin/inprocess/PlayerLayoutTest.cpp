// The layout document as a whole: the default layout, the root and its
// attributes, embedded images, the background, colours, malformed and hostile
// documents, and painting.
#include "CLookAndFeel.h"
#include "CPlayerImages.h"
#include "PlayerPanelFixture.h"
#include "ZDefaultLayout.h"

#include <optional>
#include <string>
#include <vector>

namespace
{
template <typename T>
int countOf (const juce::Array<juce::Component*>& controls)
{
    int n = 0;
    for (auto* c : controls)
        n += dynamic_cast<T*> (c) != nullptr ? 1 : 0;
    return n;
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}
} // namespace

// The fixture's instrument starts out holding the default layout text, so calling loadLayout
// directly builds the default panel. The counts per kind add up to the total: 2 labels + 1
// keyboard + 6 knobs + 1 button + 2 meters = 12 controls.
TEST_F (PlayerPanelTest, DefaultLayoutBuildsItsControls)
{
    ASSERT_EQ (instrument->layoutXml, std::string (defaultLayoutXml));
    panel->loadLayout();

    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (panel->getWidth(), 593);
    EXPECT_EQ (panel->getHeight(), 242);
    ASSERT_EQ (panel->controls.size(), 12);
    EXPECT_EQ (panel->labels.size(), 2);
    EXPECT_EQ (panel->keyboards.size(), 1);
    EXPECT_EQ (panel->knobs.size(), 6);
    EXPECT_EQ (panel->buttons.size(), 1);
    EXPECT_EQ (panel->meters.size(), 2);
    EXPECT_EQ (panel->combos.size(), 0);
    EXPECT_EQ (panel->faders.size(), 0);
    EXPECT_EQ (panel->images.size(), 0);
    EXPECT_TRUE (panel->website.isEmpty());

    // Document order, each a visible child of the panel.
    for (int i = 0; i < panel->controls.size(); ++i)
    {
        // Child index i equals control index i only if the controls are added in document order
        // and no other child comes before them.
        EXPECT_EQ (panel->getChildComponent (i), panel->controls[i]);
        EXPECT_TRUE (panel->controls[i]->isVisible());
    }

    EXPECT_EQ (panel->labels[0]->getBounds(), juce::Rectangle<int> (173, 62, 286, 21));
    EXPECT_EQ (property (*panel->labels[0], "2"), juce::var (1));
    EXPECT_EQ (property (*panel->labels[1], "2"), juce::var (2));
    EXPECT_EQ (panel->labels[0]->findColour (juce::Label::textColourId), juce::Colour (0xffffffff));

    auto* keyboard = panel->keyboards[0];
    EXPECT_EQ (keyboard->getRangeStart(), 36);
    EXPECT_EQ (keyboard->getRangeEnd(), 95);
    EXPECT_FALSE (keyboard->getShowNoteLabels());
    EXPECT_EQ (keyboard->getBounds(), juce::Rectangle<int> (9, 180, 574, 60));

    // These are the expected values of the "2" property for the six knobs, in document order.
    const int knobFunctions[] = { 101, 102, 103, 104, 2, 3 };
    for (int i = 0; i < 6; ++i)
    {
        auto* knob = panel->knobs[i];
        SCOPED_TRACE (i);
        // The default knobs carry no image reference, so each one must stay a plain rotary slider
        // with no "1" property, not a CKnob.
        EXPECT_EQ (dynamic_cast<CKnob*> (knob), nullptr);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_FALSE (hasProperty (*knob, "1"));
        EXPECT_EQ (property (*knob, "2"), juce::var (knobFunctions[i]));
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0x66dfc4c4));
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0x7fdadadc));
        // The outline colour is also stored as a property, as hex text matching the ARGB value
        // checked above.
        EXPECT_EQ (property (*knob, "16782198"), juce::var ("66dfc4c4"));
        EXPECT_EQ (knob->getWidth(), 40);
    }

    auto* button = dynamic_cast<juce::ImageButton*> (panel->buttons[0]);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (property (*button, "1"), juce::var (0));
    EXPECT_EQ (property (*button, "2"), juce::var (9));
    // The built-in button image is a 34 x 17 strip. The normal image is its left 17 x 17 half and
    // the down image is its right half, so the down image's pixel (8, 8) is the strip's pixel (8 +
    // 17, 8) = (25, 8).
    const auto defaultButton = CPlayerImages::decode (defaultButtonPng, defaultButtonPngSize);
    EXPECT_EQ (button->getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 17, 17));
    EXPECT_EQ (button->getNormalImage().getPixelAt (8, 8), defaultButton.getPixelAt (8, 8));
    EXPECT_EQ (button->getDownImage().getPixelAt (8, 8), defaultButton.getPixelAt (25, 8));

    for (int i = 0; i < 2; ++i)
    {
        auto* meter = panel->meters[i];
        EXPECT_EQ (dynamic_cast<RVUMeter*> (meter), nullptr);
        // The default meters are not RVUMeter and use the built-in 2 x 14 meter image. The "2"
        // property counts 1, 2 in order, and the "1" property is -1 for both.
        EXPECT_EQ (meter->getImage().getBounds(), juce::Rectangle<int> (0, 0, 2, 14));
        EXPECT_EQ (property (*meter, "2"), juce::var (i + 1));
        EXPECT_EQ (property (*meter, "1"), juce::var (-1));
    }
}

// Each built-in image must decode to the size its layouts rely on, with an alpha channel. For
// example, the background matches the default panel's 593 x 242.
TEST_F (PlayerPanelTest, BuiltInImagesHaveTheirSizes)
{
    struct Case
    {
        const char* name;
        const unsigned char* png;
        int size, width, height;
    };
    const Case cases[] = {
        { "background", defaultBackgroundPng, defaultBackgroundPngSize, 593, 242 },
        { "button", defaultButtonPng, defaultButtonPngSize, 34, 17 },
        { "fader thumb", defaultFaderThumbPng, defaultFaderThumbPngSize, 31, 34 },
        { "meter", defaultMeterPng, defaultMeterPngSize, 2, 14 },
        { "vu strip", defaultVuStripPng, defaultVuStripPngSize, 100, 6000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = CPlayerImages::decode (c.png, c.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

// Without the attributes the root gets 600 x 250. Width and height are read like atoi: " +320px"
// gives 320 and "abc" gives 0. Any result below 1 becomes 1, and any result above maxPanelSize is
// clamped to it. Only the exact lower-case "website" attribute is read, with its entities decoded.
TEST_F (PlayerPanelTest, RootAttributes)
{
    struct Case
    {
        const char* name;
        std::string layout;
        int width, height;
        const char* website;
    };
    const Case cases[] = {
        { "defaults", "<Player/>", 600, 250, "" },
        { "root tag in any case", "<pLAYER width=\"300\" height=\"200\"/>", 300, 200, "" },
        { "atoi rules", "<Player width=\" +320px\" height=\"abc\"/>", 320, 1, "" },
        { "web site", "<Player website=\"https://example.invalid/x?a=1&amp;b=2\"/>", 600, 250,
          "https://example.invalid/x?a=1&b=2" },
        { "web site name is case-sensitive", "<Player WebSite=\"https://example.invalid\"/>", 600, 250, "" },
        { "negative size", "<Player width=\"-5\" height=\"-99999999999\"/>", 1, 1, "" },
        { "huge size", "<Player width=\"99999999999999\" height=\"70000\"/>",
          CPlayerGUI::maxPanelSize, CPlayerGUI::maxPanelSize, "" },
        { "declaration and comments", "<?xml version=\"1.0\"?>\n<!-- c --><Player width=\"10\" height=\"20\"><!-- x --></Player>",
          10, 20, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        load (c.layout);
        EXPECT_TRUE (boxes.empty());
        EXPECT_EQ (panel->getWidth(), c.width);
        EXPECT_EQ (panel->getHeight(), c.height);
        EXPECT_EQ (panel->website, juce::String (c.website));
    }
}

// Each case first builds a panel with two knobs, one kept image, size 123 x 45 and web site "w",
// then loads a bad document. It must raise exactly one message box and clear the controls and
// images.
TEST_F (PlayerPanelTest, RefusedDocumentsReportAndLeaveNoControls)
{
    // The parser's own message for a text it cannot read.
    auto parserMessage = [] (const std::string& text)
    {
        // The expected text comes from the same parser applied to the same input, so the test
        // follows JUCE's own wording rather than a copied string.
        juce::XmlDocument document { juce::String (text) };
        EXPECT_EQ (document.getDocumentElement(), nullptr);
        return document.getLastParseError();
    };

    // 100000 unclosed nested elements, deep enough that the parse must fail instead of building
    // the whole tree.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    struct Case
    {
        const char* name;
        std::string layout;
        const char* title;
        std::optional<juce::String> message; // none: any non-empty message
    };
    const Case cases[] = {
        { "empty text", "", "Layout XML Format Error", parserMessage ("") },
        { "unclosed root", "<Player><knob/>", "Layout XML Format Error", parserMessage ("<Player><knob/>") },
        { "attribute without value", "<Player width/>", "Layout XML Format Error", parserMessage ("<Player width/>") },
        { "other root", "<Players/>", "Vemra Soundbox", "No Player Node found" },
        { "root that starts like Player", "<PlayerLayout><knob/></PlayerLayout>", "Vemra Soundbox", "No Player Node found" },
        { "no element", "just text", "Layout XML Format Error", parserMessage ("just text") },
        { "deep nesting", "<Player>" + deep, "Layout XML Format Error", std::nullopt },
        { "document type with entities", "<!DOCTYPE p [<!ENTITY a \"&a;\">]><Player>&a;</Player>", "Layout XML Format Error", std::nullopt },
        { "reference cut off by the end", "<Player><label 8=\"&#x", "Layout XML Format Error", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The second knob refers to image 1, which is why one image is kept before the bad load.
        // Without it, the later check that images are cleared would prove nothing.
        loadBody ("<knob/><Images>" + imageElement ("1", encodePng (makeTestImage (8, 8))) + "</Images><knob 1=\"1\"/>",
                  "width=\"123\" height=\"45\" website=\"w\"");
        ASSERT_EQ (panel->controls.size(), 2);
        ASSERT_EQ (panel->images.size(), 1);

        load (c.layout);
        // Exactly one box: a refused document must be reported once, never once per problem.
        ASSERT_EQ (boxes.size(), 1u);
        EXPECT_EQ (boxes[0].title, juce::String (c.title));
        if (c.message.has_value())
            EXPECT_EQ (boxes[0].message, *c.message);
        else
            EXPECT_TRUE (boxes[0].message.isNotEmpty());

        // Nothing of the old layout survives but its size and web site.
        EXPECT_EQ (panel->controls.size(), 0);
        EXPECT_EQ (panel->knobs.size(), 0);
        EXPECT_EQ (panel->images.size(), 0);
        EXPECT_EQ (panel->getNumChildComponents(), 0);
        // The failed load leaves the previous width, height and web site in place. Only the
        // control and image lists are emptied.
        EXPECT_EQ (panel->getWidth(), 123);
        EXPECT_EQ (panel->getHeight(), 45);
        EXPECT_EQ (panel->website, juce::String ("w"));
    }
}

// Of the text, the misspelt, unknown, upper-case and CDATA parts and the unknown "vumeter", the
// counts show that exactly one element becomes a control, a knob, and that none of them raises a
// box.
TEST_F (PlayerPanelTest, UnknownElementsAndTextAreSkipped)
{
    loadBody ("hello <knobs/><unknown 2=\"3\"><knob/></unknown> <KNOB/> <![CDATA[<knob/>]]> <vumeter/>");
    EXPECT_TRUE (boxes.empty());
    ASSERT_EQ (panel->controls.size(), 1);
    EXPECT_EQ (panel->knobs.size(), 1);
}

// Elements past maxControls are dropped without a message box: 10 extra labels leave exactly
// maxControls labels.
TEST_F (PlayerPanelTest, ControlCountIsBounded)
{
    std::string body;
    for (int i = 0; i < CPlayerGUI::maxControls + 10; ++i)
        body += "<label/>";

    loadBody (body);
    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (panel->controls.size(), CPlayerGUI::maxControls);
    EXPECT_EQ (panel->labels.size(), CPlayerGUI::maxControls);
}

// Each stored byte becomes one character, as in Latin-1. The single byte 0xe9 reads as "é". A
// UTF-8 pair 0xc3 0xa9 is not combined, so it reads as the two characters "Ã" and "©", written
// here in UTF-8 as c3 83 c2 a9.
TEST_F (PlayerPanelTest, LayoutBytesAreOneCharacterEach)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        juce::String text;
    };
    const Case cases[] = {
        { "Latin-1 byte", "caf\xe9", juce::String::fromUTF8 ("caf\xc3\xa9") },
        { "UTF-8 pair stays two characters", "caf\xc3\xa9", juce::String::fromUTF8 ("caf\xc3\x83\xc2\xa9") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadBody ("<label 8=\"" + c.bytes + "\"/>");
        ASSERT_EQ (panel->labels.size(), 1);
        EXPECT_EQ (panel->labels[0]->getText(), c.text);
    }
}

// The knob's frame count is the image's long side divided by its short side. A 40 x 200 PNG gives
// 5 frames, a 60 x 20 PNG gives 3, and a 32 x 32 JPEG gives 1. An image is kept only if some knob
// refers to it and it decodes.
TEST_F (PlayerPanelTest, EmbeddedImages)
{
    const auto png = encodePng (makeTestImage (40, 200));
    const auto wide = encodePng (makeTestImage (60, 20));
    const auto jpeg = encodeJpeg (makeTestImage (32, 32, false));

    juce::MemoryBlock corrupt (png);
    // Every seventh byte from offset 60 is flipped, sparing the first 60 and last 20 bytes, so the
    // file still starts and ends like a PNG but its data is damaged.
    for (size_t i = 60; i < corrupt.getSize() - 20; i += 7)
        static_cast<char*> (corrupt.getData())[i] ^= 0x5a;

    juce::MemoryBlock truncated (png.getData(), png.getSize() / 2);

    // A valid header naming a 100000 x 100000 image.
    juce::MemoryBlock huge (png);
    // Offsets 16 and 20 are the big-endian width and height fields of the PNG header chunk. Each
    // is overwritten with the four bytes below.
    auto* h = static_cast<unsigned char*> (huge.getData());
    for (int i : { 16, 20 })
    {
        h[i] = 0;
        h[i + 1] = 1;
        h[i + 2] = 0x86;
        h[i + 3] = 0xa0;
    }

    struct Case
    {
        const char* name;
        std::string images;   // children of the "Images" element
        std::string controls; // after it
        int imagesKept;
        int knobFrames;       // of the first knob, a CKnob
    };
    // JUCE's base-64 text has the form "size.data". That is why the "no dot", over-long count and
    // negative count cases must be refused. The tag "7x" still resolves to image 7, and where two
    // images share id 2 the first one, 3 frames, is used.
    const Case cases[] = {
        { "png strip", imageElement ("7", png), "<knob 1=\"7\"/>", 1, 5 },
        { "tag with text after the digits", imageElement ("7x", png), "<knob 1=\"7\"/>", 1, 5 },
        { "jpeg", imageElement ("3", jpeg), "<knob 1=\"3\"/>", 1, 1 },
        { "first of two images with one id", imageElement ("2", wide) + imageElement ("2", png), "<knob 1=\"2\"/>", 2, 3 },
        { "unused images are dropped", imageElement ("1", png) + imageElement ("2", wide), "<knob 1=\"2\"/>", 1, 3 },
        { "labels do not keep images", imageElement ("1", png), "<knob 1=\"5\"/><label 1=\"1\"/>", 0, 0 },
        { "not base-64", "<1>no dot here</1>", "<knob 1=\"1\"/>", 0, 0 },
        { "not an image", "<1>" + juce::MemoryBlock ("hello world!", 12).toBase64Encoding().toStdString() + "</1>", "<knob 1=\"1\"/>", 0, 0 },
        { "damaged png", imageElement ("1", corrupt), "<knob 1=\"1\"/>", 0, 0 },
        { "truncated png", imageElement ("1", truncated), "<knob 1=\"1\"/>", 0, 0 },
        { "huge png", imageElement ("1", huge), "<knob 1=\"1\"/>", 0, 0 },
        { "count beyond the data", "<1>2000000000.abc</1>", "<knob 1=\"1\"/>", 0, 0 },
        { "negative count", "<1>-5.abcdefgh</1>", "<knob 1=\"1\"/>", 0, 0 },
        { "damaged then good", imageElement ("1", corrupt) + imageElement ("1", png), "<knob 1=\"1\"/>", 1, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        loadBody ("<Images>" + c.images + "</Images>" + c.controls);
        EXPECT_TRUE (boxes.empty());
        EXPECT_EQ (panel->images.size(), c.imagesKept);

        // Every case has a knob first, and the image is valid exactly when the knob ended up with
        // frames.
        ASSERT_GE (panel->knobs.size(), 1);
        auto* knob = dynamic_cast<CKnob*> (panel->knobs[0]);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getFrames(), c.knobFrames);
        EXPECT_EQ (knob->getImage().isValid(), c.knobFrames > 0);
    }
}

// Every image is referenced by its own knob, so only the cap on images can drop one. Image
// maxImages is the first over the cap: its knob has no image, while the knob before it does.
TEST_F (PlayerPanelTest, ImageCountIsBounded)
{
    const auto tiny = encodePng (makeTestImage (2, 2));
    std::string images, knobs;
    for (int i = 1; i <= CPlayerGUI::maxImages + 6; ++i)
    {
        images += imageElement (std::to_string (i), tiny);
        knobs += "<knob 1=\"" + std::to_string (i) + "\"/>";
    }

    loadBody ("<Images>" + images + "</Images>" + knobs);
    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (panel->images.size(), CPlayerGUI::maxImages);
    ASSERT_EQ (panel->knobs.size(), CPlayerGUI::maxImages + 6);
    EXPECT_TRUE (dynamic_cast<CKnob*> (panel->knobs[CPlayerGUI::maxImages - 1])->getImage().isValid());
    EXPECT_FALSE (dynamic_cast<CKnob*> (panel->knobs[CPlayerGUI::maxImages])->getImage().isValid());
}

// Each strip is 100 x 12800, so 12800 / 100 = 128 frames, matching each knob's "11" of 128. 40
// strips with 20 knobs each give 800 knobs. "grey" counts knobs that lost their image or frames
// and must stay 0.
TEST_F (PlayerPanelTest, ImageRichLayoutsKeepEveryImage)
{
    // 40 knob strips of 1.28 Mpixel (128 frames of 100 x 100), 20 knobs on
    // each: every strip decodes and every knob shows its frames.
    const auto strip = encodePng (makeTestImage (100, 12800));
    constexpr int strips = 40, knobsPerStrip = 20;
    std::string images, knobs;
    for (int i = 1; i <= strips; ++i)
    {
        images += imageElement (std::to_string (i), strip);
        for (int k = 0; k < knobsPerStrip; ++k)
            knobs += "<knob 1=\"" + std::to_string (i) + "\" 11=\"128\"/>";
    }

    loadBody ("<Images>" + images + "</Images>" + knobs);
    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (panel->images.size(), strips);
    ASSERT_EQ (panel->knobs.size(), strips * knobsPerStrip);
    int grey = 0;
    for (auto* slider : panel->knobs)
    {
        auto* knob = dynamic_cast<CKnob*> (slider);
        grey += (knob == nullptr || ! knob->getImage().isValid() || knob->getFrames() != 128) ? 1 : 0;
    }
    EXPECT_EQ (grey, 0);
}

TEST_F (PlayerPanelTest, ImagesAreFoundOnlyAfterTheirElement)
{
    const auto png = encodePng (makeTestImage (40, 40));
    // The first knob names image 4 before the Images element is read. The empty lower-case images
    // element at the end must not remove image 4.
    loadBody ("<knob 1=\"4\"/><Images>" + imageElement ("4", png) + "</Images><knob 1=\"4\"/><images></images>");

    ASSERT_EQ (panel->knobs.size(), 2);
    auto* before = dynamic_cast<CKnob*> (panel->knobs[0]);
    auto* after = dynamic_cast<CKnob*> (panel->knobs[1]);
    ASSERT_TRUE (before != nullptr && after != nullptr);
    EXPECT_FALSE (before->getImage().isValid());
    // A knob with no image falls back to a 50 x 50 box at its position.
    EXPECT_EQ (before->getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
    EXPECT_TRUE (after->getImage().isValid());
    // A kept image records its tag text as its "path" property. An id that was never defined gives
    // an invalid image.
    EXPECT_EQ (panel->findImage (4).getProperties()->getWithDefault ("path", {}), juce::var ("4"));
    EXPECT_FALSE (panel->findImage (5).isValid());
}

// Each case clears the instrument's image first, so a case never sees the previous case's bytes.
TEST_F (PlayerPanelTest, BackgroundImage)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes; // empty: the instrument has none
        bool valid;
        int width;
    };

    juce::MemoryBlock damaged (encodePng (makeTestImage (20, 10)));
    static_cast<char*> (damaged.getData())[damaged.getSize() / 2] ^= 0x33;

    // With no instrument image the built-in 593-pixel-wide background is used. Bytes that do not
    // decode give no background at all, not the built-in one.
    const Case cases[] = {
        { "none: the built-in one", {}, true, 593 },
        { "instrument image", encodePng (makeTestImage (20, 10)), true, 20 },
        { "damaged", damaged, false, 0 },
        { "no image at all", juce::MemoryBlock ("abcdefgh", 8), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        instrument->imageSize = 0;
        instrument->imageData.reset();
        if (c.bytes.getSize() > 0)
            setInstrumentImage (c.bytes);

        load (defaultLayoutXml);
        EXPECT_EQ (panel->backgroundImage.isValid(), c.valid);
        EXPECT_EQ (panel->backgroundImage.getWidth(), c.width);
    }
}

TEST_F (PlayerPanelTest, PaintsBackgroundOrInstrumentColour)
{
    // The test image is red on its left half and blue on its right. Stretched from 20 x 10 to 200
    // x 100, x = 10 falls in the red half and x = 190 in the blue half.
    zk::relaxedStore (instrument->settings.colour, 0xff204080u);

    // The background stretched over the whole panel.
    setInstrumentImage (encodePng (makeTestImage (20, 10, false)));
    loadBody ("", "width=\"200\" height=\"100\"");
    {
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
        EXPECT_EQ (pixelAt (image, 10, 50), juce::Colour (juce::Colours::red));
        EXPECT_EQ (pixelAt (image, 190, 50), juce::Colour (juce::Colours::blue));
    }

    // No background: the instrument's colour.
    setInstrumentImage (juce::MemoryBlock ("not an image", 12));
    loadBody ("", "width=\"200\" height=\"100\"");
    {
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
        EXPECT_EQ (pixelAt (image, 100, 50), juce::Colour (0xff204080));
    }

    // A panel without instrument is light grey.
    CPlayerGUI bare (nullptr, nullptr);
    bare.setSize (10, 10);
    EXPECT_EQ (pixelAt (bare.createComponentSnapshot (bare.getLocalBounds()), 5, 5), juce::Colour (0xffd3d3d3));
}

TEST_F (PlayerPanelTest, PaintsEveryKindOfControl)
{
    const auto strip = encodePng (makeTestImage (40, 400));
    // The attributes are deliberately odd: empty or huge numbers, out-of-range ranges, missing
    // images, and frame counts past the strip. The test checks that the panel builds 16 controls
    // from them (1 label, 2 keyboards, 3 knobs, 1 combo, 3 buttons, 2 faders, 1 meter, 3 vu) and
    // can take a snapshot.
    loadBody ("<Images>" + imageElement ("1", strip) + "</Images>"
              "<label x=\"0\" y=\"0\" width=\"100\" height=\"20\" 8=\"Name\" 6=\"\" 7=\"1e400\"/>"
              "<keyboard x=\"0\" y=\"20\" width=\"300\" height=\"60\" 4=\"36\" 3=\"yes\"/>"
              "<keyboard x=\"0\" y=\"80\" width=\"300\" height=\"60\" 4=\"200,-5\"/>"
              "<knob x=\"0\" y=\"140\"/><knob 1=\"1\" x=\"50\" y=\"140\" 11=\"10\"/><knob 1=\"9\" 11=\"3\"/>"
              "<combo x=\"100\" y=\"0\" width=\"80\" height=\"20\" 2=\"4\"/>"
              "<button x=\"180\" y=\"0\" 8=\"Go\"/><button 1=\"1\" x=\"230\" y=\"0\"/><button 1=\"1\" x=\"230\" y=\"0\" 2=\"10\" 10=\"61\"/>"
              "<fader x=\"300\" y=\"0\" width=\"31\" height=\"100\"/><fader x=\"300\" y=\"0\" width=\"10\" height=\"5\" 3=\"1\"/>"
              "<meter x=\"340\" y=\"0\" 3=\"1\"/><vu x=\"350\" y=\"0\" 4=\"0,0\"/><vu 1=\"1\" 11=\"400\"/><vu 1=\"1\" 11=\"100000\"/>",
              "width=\"400\" height=\"300\"");

    ASSERT_TRUE (boxes.empty());
    ASSERT_EQ (panel->controls.size(), 16);

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 400);

    // The vu meter whose frame count exceeds its strip keeps its own frames.
    auto* lastVu = dynamic_cast<RVUMeter*> (panel->meters.getLast());
    ASSERT_NE (lastVu, nullptr);
    // The 40 x 400 strip holds 400 / 40 = 10 frames, so the meter uses 10 frames. The requested
    // 100000 survives only as its "11" property.
    EXPECT_EQ (lastVu->getFrameCount(), 10);
    EXPECT_EQ (property (*lastVu, "11"), juce::var (100000));
}

TEST_F (PlayerPanelTest, InstrumentColourSetsMenuHighlights)
{
    // The menu highlights live on the shared default look and feel. The test saves them and
    // restores them at its end so that later tests start from the same colours.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto savedBackground = lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId);
    const auto savedText = lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId);

    zk::relaxedStore (instrument->settings.colour, 0xff3366ccu);
    load (defaultLayoutXml);
    EXPECT_EQ (panel->findColour (juce::Slider::backgroundColourId), juce::Colour (0xff3366cc));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xff3366cc));
    // The highlighted text colour is the instrument colour's full contrast, so it stays readable
    // on the highlight.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xff3366cc).contrasting (1.0f));

    // A transparent colour leaves the menus as they were.
    zk::relaxedStore (instrument->settings.colour, 0x00ff0000u);
    load (defaultLayoutXml);
    EXPECT_EQ (panel->findColour (juce::Slider::backgroundColourId), juce::Colour (0x00ff0000));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xff3366cc));

    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, savedBackground);
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, savedText);
}

TEST_F (PlayerPanelTest, RebuildReplacesEverything)
{
    loadBody ("<knob/><knob/><meter/>");
    ASSERT_EQ (panel->controls.size(), 3);
    // A SafePointer becomes null once its component is deleted. This shows the old controls are
    // destroyed, not just hidden.
    juce::Component::SafePointer<juce::Component> old (panel->controls[0]);

    loadBody ("<label/>");
    EXPECT_EQ (old.getComponent(), nullptr);
    EXPECT_EQ (panel->controls.size(), 1);
    EXPECT_EQ (panel->knobs.size(), 0);
    EXPECT_EQ (panel->meters.size(), 0);
    EXPECT_EQ (panel->getNumChildComponents(), 1);
}

TEST_F (PlayerPanelTest, DefaultLayoutRebuildsTheBuiltInPanelWithItsOwnBackground)
{
    // What the editor falls back to after a layout it cannot read.
    zk::relaxedStore (instrument->settings.colour, 0xff204080u);
    setInstrumentImage (encodePng (makeTestImage (20, 10, false)));
    loadBody ("<knob/><label/>", "width=\"123\" height=\"45\"");
    // An empty text raises one box and leaves no controls, which is the state the built-in layout
    // is loaded from.
    load ("");
    ASSERT_EQ (boxes.size(), 1u);
    ASSERT_EQ (panel->controls.size(), 0);

    boxes.clear();
    // loadDefaultLayout returns true here and raises no box. It builds the same 12 controls as the
    // default layout and keeps the instrument colour.
    EXPECT_TRUE (panel->loadDefaultLayout());
    EXPECT_TRUE (boxes.empty());
    EXPECT_EQ (panel->getWidth(), 593);
    EXPECT_EQ (panel->getHeight(), 242);
    EXPECT_EQ (panel->controls.size(), 12);
    EXPECT_EQ (panel->getNumChildComponents(), 12);
    EXPECT_EQ (panel->labels.size(), 2);
    EXPECT_EQ (panel->keyboards.size(), 1);
    EXPECT_EQ (panel->knobs.size(), 6);
    EXPECT_EQ (panel->buttons.size(), 1);
    EXPECT_EQ (panel->meters.size(), 2);
    EXPECT_EQ (panel->findColour (juce::Slider::backgroundColourId), juce::Colour (0xff204080u));
    // The built-in background, not the instrument's image drawn for its own layout.
    EXPECT_EQ (panel->backgroundImage.getBounds(), juce::Rectangle<int> (0, 0, 593, 242));
}
