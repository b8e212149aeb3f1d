/*
 * Walks folder trees with std::filesystem, reporting failures through error codes so that nothing
 * throws. forEachFile keeps its own stack of folders still to read and a set of canonical paths it
 * has already entered. It reports each folder's regular files in sorted order, then pushes the
 * subfolders in reverse order. splitFolderList and isFileSystemRoot use the same absolute-path
 * check, and isFileSystemRoot also uses the link-resolving helper.
 */
#include "CFolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path toPath (const juce::String& text)
{
    return fs::path (text.toStdString());
}

juce::String toString (const fs::path& path)
{
    const auto& native = path.native();
    // Builds the string from the native bytes, read as UTF-8, with their length given explicitly.
    return juce::String::fromUTF8 (native.data(), static_cast<int> (native.size()));
}

// The identity of a folder: its path with every link resolved.
bool realFolder (const fs::path& folder, fs::path& real)
{
    std::error_code error;
    // Fails instead of throwing when the folder is missing or a link in it is broken, and the
    // caller then skips that folder.
    real = fs::canonical (folder, error);
    return ! error;
}
} // namespace

bool CFolderWalk::forEachFile (const juce::String& folder, const std::function<bool (const juce::String&)>& visit)
{
    // True because the walk was not stopped, even though no file was visited.
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return true;

    std::set<fs::path> entered;
    std::vector<fs::path> pending { toPath (juce::File (folder).getFullPathName()) };

    while (! pending.empty())
    {
        const fs::path current = std::move (pending.back());
        pending.pop_back();

        fs::path real;
        // A repeated canonical path is skipped. For example, with link /a/l pointing to /a, /a/l
        // is not entered again, so the cycle ends.
        if (! realFolder (current, real) || ! entered.insert (real).second)
            continue;

        std::vector<fs::path> files, folders;
        std::error_code error;
        // An unreadable folder simply stops yielding entries, and the files gathered before the
        // error are still reported.
        for (fs::directory_iterator it (current, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end; it.increment (error))
        {
            std::error_code statError;
            const auto status = it->status (statError); // follows links
            // A broken link, or an entry whose status cannot be read, is ignored.
            if (statError)
                continue;
            if (fs::is_directory (status))
                folders.push_back (it->path());
            else if (fs::is_regular_file (status))
                files.push_back (it->path());
        }

        std::sort (files.begin(), files.end());
        for (const auto& file : files)
            if (! visit (toString (file)))
                return false;

        // Depth first, subfolders in name order: push them reversed.
        std::sort (folders.begin(), folders.end());
        // Subfolders a, b, c are pushed as c, b, a, so a is popped first. Its own subfolders land
        // on top of the stack, so all of a is walked before b.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            pending.push_back (*it);
    }
    return true;
}

juce::StringArray CFolderWalk::splitFolderList (const juce::String& folderList)
{
    juce::StringArray folders;
    folders.addTokens (folderList, ";", "\"");
    folders.trim();
    folders.removeEmptyStrings();

    juce::StringArray absolute;
    for (auto folder : folders)
    {
        // addTokens keeps the quotes that grouped an entry, so they are stripped here.
        folder = folder.unquoted();
        if (juce::File::isAbsolutePath (folder))
            absolute.add (folder);
    }
    return absolute;
}

bool CFolderWalk::isFileSystemRoot (const juce::String& folder)
{
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return false;

    const auto path = toPath (juce::File (folder).getFullPathName());
    fs::path real;
    // A folder that does not exist is compared lexically instead. "/" has "/" as its root path,
    // but "/home" does not.
    if (! realFolder (path, real))
        real = path.lexically_normal();
    return real == real.root_path();
}
