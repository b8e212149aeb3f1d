#pragma once
// Recursive walks over folders for the instrument scan and the missing-sample
// search. Hidden files count; symbolic links are followed, but every real
// folder is entered at most once per walk, so link cycles end and a folder
// reached by two links is read once. Only regular files (or links to them)
// are reported: a FIFO or device named like an instrument would block a
// reader. The walk uses its own stack, so a deep tree cannot overflow the
// thread's stack.

#include <juce_core/juce_core.h>

#include <functional>

class CFolderWalk
{
public:
    // Calls visit with the full path of each file below folder, the folder's
    // own files before its subfolders, each in name order. visit returns
    // false to stop the walk. Returns false when stopped; a folder that does
    // not exist or is not absolute gives no files.
    static bool forEachFile (const juce::String& folder, const std::function<bool (const juce::String& path)>& visit);

    // Splits a folder list at ";" as JUCE's search paths do (quotes group,
    // blanks trimmed, empty entries dropped) and keeps the absolute entries.
    static juce::StringArray splitFolderList (const juce::String& folderList);

    // True for the file system's root folder ("/"), which a search must
    // never start from.
    static bool isFileSystemRoot (const juce::String& folder);
};
