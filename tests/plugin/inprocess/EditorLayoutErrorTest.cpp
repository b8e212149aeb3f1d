// An instrument whose layout cannot be read: the editor reports it once the
// call that built the panel has returned (never from inside its own
// constructor, which a host may run while JUCE's message thread waits), and
// shows the built-in panel for the instrument, from which the user can still
// play and choose another instrument.
#include "CDialogs.h"
#include "EditorFixture.h"

using namespace edtest;

namespace
{
juce::MouseEvent clickOn (juce::Component& c)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {}, now, 1, false);
}

int modalCount() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

const char* const brokenName = "Broken Layout";
} // namespace

TEST (EditorLayoutError, UnreadableLayoutLeavesTheBuiltInPanelBehindTheBox)
{
    struct Case
    {
        const char* name;
        std::string layout;
        const char* title;
        bool editorOpensAfterTheLoad;
    };
    const Case cases[] = {
        { "empty text, editor opened after the load", "", "Layout XML Format Error", true },
        { "text that does not parse, editor opened after the load", "<Player><knob/>", "Layout XML Format Error", true },
        { "refused text, editor opened after the load", "<!DOCTYPE p [<!ENTITY a \"&a;\">]><Player>&a;</Player>",
          "Layout XML Format Error", true },
        { "empty text, loaded while the editor is open", "", "Layout XML Format Error", false },
        { "another root, loaded while the editor is open", "<Players/>", "Vemra Soundbox", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorHarness h;
        const auto good = h.write ("A Good.qzk", controlsLayout, 4, "Good");
        h.write ("B Broken.qzk", c.layout, 4, brokenName, 0xff884422u);
        h.scan();

        if (c.editorOpensAfterTheLoad)
        {
            h.processor->setCurrentProgram (1);
            h.settle();
            h.open();
        }
        else
        {
            h.open();
            h.processor->setCurrentProgram (1);
            h.settle();
        }
        ASSERT_EQ (h.engine().name, brokenName);
        ASSERT_TRUE (libtest::pumpUntil ([&] { return h.dialogs->messages.size() == 1; }));
        EXPECT_EQ (h.dialogs->messages[0].first, juce::String (c.title));

        // The default layout's panel, whole: size, background and controls.
        auto& editor = *h.editor;
        auto& panel = h.panel();
        EXPECT_EQ (editor.getWidth(), 593);
        EXPECT_EQ (editor.getHeight(), 242);
        EXPECT_EQ (panel.getBounds(), editor.getLocalBounds());
        EXPECT_TRUE (panel.isVisible());
        EXPECT_TRUE (panel.isOpaque());
        ASSERT_TRUE (panel.backgroundImage.isValid());
        EXPECT_EQ (panel.backgroundImage.getBounds(), juce::Rectangle<int> (0, 0, 593, 242));
        EXPECT_EQ (panel.controls.size(), 12);
        EXPECT_EQ (panel.getNumChildComponents(), 12);
        EXPECT_EQ (panel.labels.size(), 2);
        EXPECT_EQ (panel.keyboards.size(), 1);
        EXPECT_EQ (panel.knobs.size(), 6);
        EXPECT_EQ (panel.buttons.size(), 1);
        EXPECT_EQ (panel.meters.size(), 2);
        EXPECT_EQ (panel.findColour (juce::Slider::backgroundColourId), juce::Colour (0xff884422u));

        // Its name, and from it the instrument menu.
        ASSERT_GE (panel.labels.size(), 1);
        EXPECT_EQ (panel.labels[0]->getText(), juce::String (brokenName));
        h.menuAnswers.push_back (1);
        editor.mouseDown (clickOn (*panel.labels[0]));
        ASSERT_TRUE (libtest::pumpUntil ([&] { return h.menusShown.size() == 1; }));
        EXPECT_EQ (libtest::requestedPath (*h.processor), libtest::jpath (good)) << "the menu's pick loads";
        h.settle();
        EXPECT_EQ (h.engine().name, "Good");
        EXPECT_EQ (h.dialogs->messages.size(), 1u);
    }
}

TEST (EditorLayoutError, ConstructingTheEditorShowsNoDialog)
{
    EditorHarness h;
    h.write ("Broken.qzk", "", 4, brokenName);
    h.scan();

    // Recorded: not called from inside the constructor, called once it has
    // returned; dropped when the editor closes first.
    h.open();
    EXPECT_TRUE (h.dialogs->messages.empty());
    ASSERT_TRUE (libtest::pumpUntil ([&] { return h.dialogs->messages.size() == 1; }));
    EXPECT_EQ (h.dialogs->messages[0].first, "Layout XML Format Error");

    h.close();
    h.open();
    h.close();
    libtest::pumpFor (50);
    EXPECT_EQ (h.dialogs->messages.size(), 1u);

    // On a display, the real box: none while the constructor runs.
    if (! CDialogs::hasDisplay())
        return;
    h.processor->dialogs = std::make_unique<CDialogs>();
    ASSERT_EQ (modalCount(), 0);
    h.open();
    EXPECT_EQ (modalCount(), 0);
    ASSERT_TRUE (libtest::pumpUntil ([&] { return modalCount() == 1; }));
    EXPECT_EQ (h.processor->dialogs->getNumOpen(), 1);

    // The processor closes it when it goes.
    h.close();
    h.processor.reset();
    ASSERT_TRUE (libtest::pumpUntil ([&] { return modalCount() == 0; }));
}
