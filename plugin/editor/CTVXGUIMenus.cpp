// The editor's menus, choosers and group selection: the instrument menu
// (flat, or one sub-menu per folder), the group menu, the "Open Instrument"
// and "Load Instrument" choosers, the instruments-folder chooser, group
// masks and the info box.
#include "CTVXGUI.h"

#include "CControlProperties.h"
#include "CEditorMaps.h"
#include "CGroupMask.h"
#include "CLabelFunction.h"
#include "CStructureAccess.h"
#include "CTVX.h"
#include "ZGroup.h"

#include <map>

namespace
{
// The last separator of a path; files authored on Windows use backslashes.
int lastSeparator (const juce::String& path)
{
    return juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
}

// The path up to its last separator; the separator alone when it is the
// first character; the whole path when there is none.
juce::String folderOf (const juce::String& path)
{
    const int separator = lastSeparator (path);
    if (separator < 0)
        return path;
    return path.substring (0, juce::jmax (separator, 1));
}

// The folder's own name, cut at its last dot when the dot follows the separator.
juce::String folderTitle (const juce::String& folder)
{
    const int separator = lastSeparator (folder);
    const int dot = folder.lastIndexOfChar ('.');
    const auto name = dot > separator ? folder.substring (0, dot) : folder;
    return name.substring (separator + 1);
}
} // namespace

//==============================================================================
// Mouse

void CTVXGUI::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == nullptr)
        return;

    switch (CControlProperties::getFunctionId (*e.eventComponent))
    {
        case CLabelFunction::instrumentName:
            // The menu waits out the double-click interval: shown at once, it
            // would take the second click of a double-click that means the
            // "Open Instrument" chooser.
            if (e.getNumberOfClicks() == 1)
                startTimer (instrumentMenuTimerId, juce::MouseEvent::getDoubleClickTimeout());
            else
                stopTimer (instrumentMenuTimerId);
            break;
        case CLabelFunction::currentGroupName: showGroupMenu(); break;
        default: break;
    }
}

void CTVXGUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent != nullptr && CControlProperties::getFunctionId (*e.eventComponent) == CLabelFunction::instrumentName)
    {
        stopTimer (instrumentMenuTimerId);
        openInstrumentChooser();
    }
}

//==============================================================================
// Instrument menu

juce::PopupMenu CTVXGUI::buildInstrumentMenu()
{
    juce::Array<juce::File> files;
    juce::StringArray names;
    {
        const std::lock_guard<std::mutex> lock (audioProcessor->libraryMutex);
        files = audioProcessor->instrumentFiles;
        for (const auto& file : files)
            names.add (audioProcessor->instrumentNames[file.getFullPathName()]);
    }
    const auto current = audioProcessor->loadRequests.currentPath();

    // Folders in order of first appearance, each with its list positions.
    juce::StringArray folders;
    std::map<juce::String, juce::Array<int>> positions;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto folder = folderOf (files.getReference (i).getFullPathName());
        if (! folders.contains (folder))
            folders.add (folder);
        positions[folder].add (i);
    }

    juce::PopupMenu menu;
    if (folders.size() == 1)
    {
        for (int i = 0; i < files.size(); ++i)
        {
            const auto path = files.getReference (i).getFullPathName();
            menu.addItem (i + 1, names[i], true, path == current);
        }
        return menu;
    }

    for (const auto& folder : folders)
    {
        juce::PopupMenu sub;
        for (int i : positions[folder])
        {
            const auto& file = files.getReference (i);
            // The first entry naming the same file, as the platform compares names.
            const int id = files.indexOf (file) + 1;
            sub.addItem (id, names[i], true, file.getFullPathName() == current);
        }
        menu.addSubMenu (folderTitle (folder), sub, true);
    }
    return menu;
}

void CTVXGUI::showInstrumentMenu()
{
    showMenu (buildInstrumentMenu(), [editor = selfReference] (int result)
    {
        if (editor != nullptr)
            editor->instrumentMenuPicked (result);
    });
}

void CTVXGUI::instrumentMenuPicked (int result)
{
    if (result != 0)
        audioProcessor->loadInstrument (result - 1, {}, {}, false);
}

//==============================================================================
// Group menu and selection

juce::PopupMenu CTVXGUI::buildGroupMenu()
{
    juce::PopupMenu menu;
    const CStructureAccess access (audioProcessor->engine);
    if (! access.owns())
        return menu;

    auto& engine = audioProcessor->engine;
    const auto* current = engine.getCurrentGroup();
    for (int i = 0; i < engine.getNumGroups(); ++i)
        if (const auto* group = engine.getGroup (i))
            menu.addItem (i + 1, CLabelFunction::fromLatin1 (group->name), true, group == current);
    return menu;
}

void CTVXGUI::showGroupMenu()
{
    showMenu (buildGroupMenu(), [editor = selfReference] (int result)
    {
        if (editor != nullptr)
            editor->groupMenuPicked (result);
    });
}

void CTVXGUI::groupMenuPicked (int result)
{
    if (result != 0)
        selectGroup (result - 1);
}

void CTVXGUI::selectGroup (int index)
{
    auto& engine = audioProcessor->engine;
    const CStructureAccess access (engine);
    if (! access.owns())
        return;

    auto* group = engine.getGroup (index); // null outside the list
    if (group == nullptr)
        return;

    engine.deactivateAllGroups();
    engine.activateGroup (group); // notifies: the editor refreshes
    engine.setCurrentGroup (index);
}

std::vector<ZGroup*> CTVXGUI::getGroupsForMask (const juce::String& mask)
{
    auto& engine = audioProcessor->engine;
    std::vector<ZGroup*> groups;
    for (int index : CGroupMask::selectedIndices (mask, engine.getNumGroups()))
        groups.push_back (engine.getGroup (index));

    if (groups.empty())
        groups.push_back (engine.getCurrentGroup());
    return groups;
}

ZGroup* CTVXGUI::getFirstGroupForMask (const juce::String& mask)
{
    return getGroupsForMask (mask).front();
}

float CTVXGUI::proportionToValue (float x, float min, float max)
{
    return static_cast<float> (CEditorMaps::proportionToValue (x, min, max));
}

float CTVXGUI::valueToProportion (float v, float min, float max)
{
    return static_cast<float> (CEditorMaps::valueToProportion (v, min, max));
}

//==============================================================================
// Choosers

juce::File CTVXGUI::getModuleFolder()
{
    // The default instruments folder lies beside the module as the user
    // sees it (the bundle, for a bundled plug-in).
    const auto beside = CTVX::defaultInstrumentsFolder (CTVX::getModuleFile());
    return beside.isEmpty() ? juce::File() : juce::File (beside).getParentDirectory();
}

void CTVXGUI::openInstrumentChooser()
{
    const auto remembered = audioProcessor->settingsFile != nullptr
                                ? audioProcessor->settingsFile->getValue (CTVX::loadInstrumentKey, {})
                                : juce::String();
    const auto start = remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered) ? juce::File (remembered)
                                                                                           : getModuleFolder();

    chooseFile ("Open Instrument", start, "*.qzk", [editor = selfReference] (const juce::File& file)
    {
        if (editor == nullptr || file == juce::File())
            return;
        auto* processor = editor->audioProcessor;
        processor->loadInstrument (-1, file.getFullPathName(), {}, false);
        if (processor->settingsFile != nullptr)
            processor->settingsFile->setValue (CTVX::loadInstrumentKey, file.getParentDirectory().getFullPathName());
    });
}

void CTVXGUI::loadInstrumentChooser()
{
    chooseFile ("Load Instrument", getModuleFolder(), "*.qzk", [editor = selfReference] (const juce::File& file)
    {
        if (editor != nullptr && file != juce::File())
            editor->audioProcessor->loadInstrument (-1, file.getFullPathName(), {}, false);
    });
}

void CTVXGUI::chooseInstrumentFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    audioProcessor->dialogs->chooseFolder ("Locate instrument folder", home, [editor = selfReference] (const juce::File& folder)
    {
        if (editor == nullptr)
            return;
        const auto path = folder.getFullPathName();
        if (path.isNotEmpty() && folder.exists())
            editor->audioProcessor->scanInstrumentFolder (path);
    });
}

void CTVXGUI::showInfoBox()
{
    audioProcessor->showInfoBox();
}
