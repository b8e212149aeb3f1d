// The editor's menus and choosers: the instrument menu (flat or by folder),
// the group menu and group selection, label clicks, the "Open Instrument"
// and "Load Instrument" choosers, and which web addresses may be opened.
#include "CWebAddress.h"
#include "EditorFixture.h"
#include "ZGroup.h"

using namespace edtest;

namespace
{
// One leaf entry of a menu. Equality and printing let gtest compare vectors of them and show any
// mismatch.
struct Item
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const Item& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

std::ostream& operator<< (std::ostream& os, const Item& i)
{
    return os << "{" << i.id << " '" << i.text << "'" << (i.ticked ? " ticked" : "") << "}";
}

// Collects only the menu's own leaf items. The iterator's default does not enter sub-menus, and
// sub-menu entries are skipped.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu == nullptr)
            items.push_back ({ item.itemID, item.text, item.isTicked });
    }
    return items;
}

// Sub-menu titles with their items.
std::vector<std::pair<juce::String, std::vector<Item>>> subMenusOf (const juce::PopupMenu& menu)
{
    // Each sub-menu entry gives its title paired with its own leaf items, one level deep.
    std::vector<std::pair<juce::String, std::vector<Item>>> subs;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (const auto& item = it.getItem(); item.subMenu != nullptr)
            subs.emplace_back (item.text, itemsOf (*item.subMenu));
    return subs;
}

// A synthetic press on c with zero position and pressure. The click count lets double-clicks be
// built by hand.
juce::MouseEvent clickOn (juce::Component& c, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {}, now, clicks, false);
}

// A layout of three labels only, so the name and group labels can be clicked with no other
// controls.
const char* const labelsOnly = R"(<Player><label 2="1"/><label 2="2"/><label 2="3"/></Player>)";
} // namespace

TEST (EditorMenu, InstrumentsOfOneFolderGiveAFlatMenu)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 1, "Alpha");
    h.write ("b.qzk", labelsOnly, 1, "Beta");
    h.write ("c.qzk", labelsOnly, 1, "Gamma");
    h.scan();
    auto& editor = h.open();

    const auto menu = editor.buildInstrumentMenu();
    EXPECT_TRUE (subMenusOf (menu).empty());
    // Ids are the library index plus one, and the loaded instrument is ticked.
    EXPECT_EQ (itemsOf (menu), (std::vector<Item> { { 1, "Alpha", true }, { 2, "Beta", false }, { 3, "Gamma", false } }));

    // A click on the instrument label shows it once the double-click
    // interval has passed; the pick loads that entry.
    h.menuAnswers.push_back (3);
    // The menu's answer 3 selects index 2.
    editor.mouseDown (clickOn (h.label (instrumentLabel)));
    ASSERT_TRUE (libtest::pumpUntil ([&] { return h.menusShown.size() == 1; }));
    h.settle();
    EXPECT_EQ (h.processor->loadRequests.currentIndex(), 2);
    EXPECT_EQ (h.engine().name, "Gamma");

    // Dismissed: nothing.
    editor.mouseDown (clickOn (h.label (instrumentLabel)));
    // No answer is queued, so the menu returns nothing and no load is requested.
    ASSERT_TRUE (libtest::pumpUntil ([&] { return h.menusShown.size() == 2; }));
    EXPECT_FALSE (h.processor->loadRequests.isPending());
    EXPECT_EQ (h.processor->loadRequests.currentIndex(), 2);
}

TEST (EditorMenu, InstrumentsOfSeveralFoldersGiveOneSubMenuEach)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 1, "Root");
    h.write ("strings.v2/s.qzk", labelsOnly, 1, "Strings");
    h.write ("strings.v2/t.qzk", labelsOnly, 1, "Tremolo");
    h.scan();
    auto& editor = h.open();

    const auto subs = subMenusOf (editor.buildInstrumentMenu());
    ASSERT_EQ (subs.size(), 2u);
    EXPECT_EQ (subs[0].first, juce::File (h.folder()).getFileName());
    EXPECT_EQ (subs[0].second, (std::vector<Item> { { 1, "Root", true } }));
    EXPECT_EQ (subs[1].first, "strings") << "the folder's name without its extension";
    // Ids run on across sub-menus: the root folder has 1, and the strings folder 2 and 3.
    EXPECT_EQ (subs[1].second, (std::vector<Item> { { 2, "Strings", false }, { 3, "Tremolo", false } }));

    editor.instrumentMenuPicked (2);
    h.settle();
    EXPECT_EQ (h.engine().name, "Strings");
    const auto after = subMenusOf (editor.buildInstrumentMenu());
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[1].second, (std::vector<Item> { { 2, "Strings", true }, { 3, "Tremolo", false } }));
}

TEST (EditorMenu, EmptyLibraryGivesAnEmptyMenu)
{
    EditorHarness h;
    auto& editor = h.open();
    EXPECT_TRUE (itemsOf (editor.buildInstrumentMenu()).empty());
    editor.showInstrumentMenu();
    EXPECT_FALSE (h.processor->loadRequests.isPending());
}

TEST (EditorMenu, GroupMenuSelectsTheOnlyActiveGroup)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 4);
    h.scan();
    auto& editor = h.open();
    auto& e = h.engine();
    e.setCurrentGroup (1);

    // Ids are group index plus one; the current group is ticked.
    EXPECT_EQ (itemsOf (editor.buildGroupMenu()),
               (std::vector<Item> { { 1, "Group 0", false }, { 2, "Group 1", true }, { 3, "Group 2", false }, { 4, "Group 3", false } }));

    h.menuAnswers.push_back (3);
    editor.mouseDown (clickOn (h.label (currentGroupLabel)));
    // Checked without pumping: unlike the instrument menu, the group menu shows at once on the
    // press.
    EXPECT_EQ (e.getCurrentGroupIndex(), 2);
    EXPECT_EQ (e.getActiveGroups(), std::vector<ZGroup*> { h.group (2) });

    // Picking the ticked group again still leaves it the only active one.
    e.activateGroup (h.group (0));
    // Group 0 was activated as well. Picking group 2 again resets the active set to it alone.
    editor.groupMenuPicked (3);
    EXPECT_EQ (e.getActiveGroups(), std::vector<ZGroup*> { h.group (2) });

    // The refresh that the activation asked for shows the new names.
    ASSERT_TRUE (libtest::pumpUntil ([&] { return h.label (currentGroupLabel).getText() == "Group 2"; }));
    EXPECT_EQ (h.label (activeGroupsLabel).getText(), "Group 2 ");

    for (int bad : { -1, 4, 99 })
    {
        // Indices outside 0..3 are ignored, leaving the current group unchanged.
        editor.selectGroup (bad);
        EXPECT_EQ (e.getCurrentGroupIndex(), 2) << bad;
    }

    // A click elsewhere shows nothing.
    editor.mouseDown (clickOn (h.label (activeGroupsLabel)));
    // Neither click shows a menu, so the count stays at the single group menu.
    editor.mouseDown (clickOn (editor));
    EXPECT_EQ (h.menusShown.size(), 1u);
}

TEST (EditorMenu, SingleClickOnTheNameOpensTheMenuAndDoubleClickTheChooser)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 1, "Alpha");
    h.scan();
    auto& editor = h.open();
    auto& name = h.label (instrumentLabel);
    const int interval = juce::MouseEvent::getDoubleClickTimeout();

    // A double-click, as JUCE delivers it: two presses, then the double-click.
    editor.mouseDown (clickOn (name, 1));
    // The double-click opens the chooser and cancels the menu the first press was waiting to show.
    editor.mouseDown (clickOn (name, 2));
    editor.mouseDoubleClick (clickOn (name, 2));
    EXPECT_EQ (h.choosersShown.size(), 1u);
    libtest::pumpFor (interval + 200);
    EXPECT_TRUE (h.menusShown.empty()) << "no menu to catch the second click";
    EXPECT_EQ (h.choosersShown.size(), 1u);

    // A single click: the menu, once the interval has passed without a second click.
    editor.mouseDown (clickOn (name, 1));
    // Nothing shows on the press itself; the menu comes only after the interval.
    EXPECT_TRUE (h.menusShown.empty());
    ASSERT_TRUE (libtest::pumpUntil ([&] { return ! h.menusShown.empty(); }));
    libtest::pumpFor (interval + 100);
    EXPECT_EQ (h.menusShown.size(), 1u);
    EXPECT_EQ (h.choosersShown.size(), 1u);

    // The editor closing with a click still waiting shows nothing.
    editor.mouseDown (clickOn (name, 1));
    // Closing cancels the waiting click, so no menu appears later.
    h.close();
    libtest::pumpFor (interval + 100);
    EXPECT_EQ (h.menusShown.size(), 1u);
}

TEST (EditorMenu, GroupsForMask)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 4);
    h.scan();
    auto& editor = h.open();
    h.engine().setCurrentGroup (3);

    struct Case
    {
        const char* mask;
        std::vector<int> groups; // -1: the current group
    };
    // Masks are decimal bit sets: "5" is 101 in binary, giving groups 0 and 2, and "12" is 1100,
    // giving 2 and 3. "0", empty and "1024" (bit 10, past the four groups) fall back to the
    // current group.
    const Case cases[] { { "5", { 0, 2 } }, { "0", { 3 } }, { "", { 3 } }, { "1024", { 3 } }, { "12", { 2, 3 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mask);
        std::vector<ZGroup*> expected;
        for (int i : c.groups)
            expected.push_back (h.group (i));
        EXPECT_EQ (editor.getGroupsForMask (c.mask), expected);
        EXPECT_EQ (editor.getFirstGroupForMask (c.mask), expected.front());
    }

    h.engine().currentGroup = nullptr;
    // With no current group, the fallback is a vector holding one null.
    EXPECT_EQ (editor.getGroupsForMask (""), std::vector<ZGroup*> { nullptr });
}

TEST (EditorMenu, OpenInstrumentChooserRemembersItsFolder)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 1, "Alpha");
    h.scan();
    TempDir elsewhere;
    auto record = libtest::makeRecord ({});
    record.layout = labelsOnly;
    const auto other = libtest::jpath (elsewhere.write ("deep/other.qzk", InstrumentFileWriter::build (record)));
    auto& editor = h.open();

    // Dismissed: nothing loads and nothing is remembered.
    editor.mouseDoubleClick (clickOn (h.label (instrumentLabel)));
    // No file is queued, so the chooser is dismissed. Nothing loads and no folder is stored.
    ASSERT_EQ (h.choosersShown.size(), 1u);
    EXPECT_EQ (h.choosersShown[0].title, "Open Instrument");
    EXPECT_EQ (h.choosersShown[0].patterns, "*.qzk");
    EXPECT_EQ (h.choosersShown[0].start, CTVXGUI::getModuleFolder());
    EXPECT_EQ (h.processor->settingsFile->getValue (CTVX::loadInstrumentKey), juce::String());

    h.fileAnswers.push_back (juce::File (other));
    editor.mouseDoubleClick (clickOn (h.label (instrumentLabel)));
    h.settle();
    EXPECT_EQ (libtest::currentPath (*h.processor), other);
    // After a pick, the chosen file's folder is stored, and the next chooser starts there.
    EXPECT_EQ (h.processor->settingsFile->getValue (CTVX::loadInstrumentKey), juce::File (other).getParentDirectory().getFullPathName());

    editor.mouseDoubleClick (clickOn (h.label (instrumentLabel)));
    EXPECT_EQ (h.choosersShown.back().start, juce::File (other).getParentDirectory());

    // Only the instrument label opens it.
    editor.mouseDoubleClick (clickOn (h.label (currentGroupLabel)));
    // Three choosers came from the instrument label; the group label's double-click added none.
    EXPECT_EQ (h.choosersShown.size(), 3u);
}

TEST (EditorMenu, LoadInstrumentChooserStartsBesideTheModule)
{
    EditorHarness h;
    h.write ("a.qzk", labelsOnly, 1, "Alpha");
    const auto b = libtest::jpath (h.write ("b.qzk", labelsOnly, 1, "Beta"));
    h.scan();
    auto& editor = h.open();

    h.fileAnswers.push_back (juce::File (b));
    editor.loadInstrumentChooser();
    h.settle();
    ASSERT_EQ (h.choosersShown.size(), 1u);
    EXPECT_EQ (h.choosersShown[0].title, "Load Instrument");
    EXPECT_EQ (h.choosersShown[0].start, CTVXGUI::getModuleFolder());
    EXPECT_EQ (h.engine().name, "Beta");
    // This chooser loads the file but, unlike "Open Instrument", stores no folder.
    EXPECT_EQ (h.processor->settingsFile->getValue (CTVX::loadInstrumentKey), juce::String()) << "not remembered";
}

TEST (EditorMenu, ModuleFolderIsBesideTheModule)
{
    EXPECT_EQ (CTVXGUI::getModuleFolder(), CTVX::getModuleFile().getParentDirectory());
}

TEST (WebAddress, OnlyPlainHttpAddressesOpen)
{
    struct Case
    {
        const char* address;
        bool openable;
    };
    // Only http or https (in any case) with a non-empty host opens. Spaces, newlines, quotes and
    // backticks are refused.
    const Case cases[] {
        { "https://example.com/", true },
        { "HTTP://example.com/a?b=c#d", true },
        { "http://example.com", true },
        { "", false },
        { "example.com", false },
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "http://", false },
        { "http:///path", false },
        { "http://x/\"; touch /tmp/owned; \"", false },
        { "http://x/$(reboot)", true }, // no shell ever sees it: one argument to the browser
        { "http://x/`id`", false },
        { "http://ex ample.com", false },
        { "http://example.com/\n", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (CWebAddress::isOpenable (c.address), c.openable);
    }
    // A plain path is not an address, so open refuses it and returns false.
    EXPECT_FALSE (CWebAddress::open ("/bin/true"));
}
