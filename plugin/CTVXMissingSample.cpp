// Missing samples: a file of the same name under the sample's own folder,
// then under the folder remembered as "missing folder", then in a folder the
// user picks (remembered for the next one). The searches run on the loader
// thread; only the chooser is handed to the message thread, and the loader
// waits for the user's answer in a wait that shutdown breaks.
#include "CTVX.h"

#include "CFolderWalk.h"

#include <cstring>

namespace
{
// The sample's file name and folder, split at either separator: paths
// written on another system keep their backslashes.
struct SplitPath
{
    juce::String folder;
    juce::String fileName;
};

SplitPath splitSamplePath (const juce::String& path)
{
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    if (cut < 0)
        return { {}, path };
    // The folder of "/x.wav" is the root folder, which no search starts from.
    return { cut == 0 ? juce::String ("/") : path.substring (0, cut), path.substring (cut + 1) };
}

// A folder worth searching: absolute, not the file system's root.
bool isSearchable (const juce::String& folder)
{
    return folder.isNotEmpty() && juce::File::isAbsolutePath (folder) && ! CFolderWalk::isFileSystemRoot (folder);
}

// The whole name, letter case ignored; no wildcard characters, so names
// with ";", "," or "*" match only themselves. A set stop flag ends the walk.
juce::String findInFolder (const juce::String& folder, const juce::String& fileName,
                           const std::atomic<bool>* stop = nullptr)
{
    juce::String found;
    CFolderWalk::forEachFile (folder, [&] (const juce::String& path)
    {
        if (stop != nullptr && stop->load())
            return false;
        if (juce::File (path).getFileName().equalsIgnoreCase (fileName))
        {
            found = path;
            return false;
        }
        return true;
    });
    return found;
}
} // namespace

void CTVX::locateMissingSample (const std::string& resolvedPath, char answer[512])
{
    missingSamplePath = juce::String::fromUTF8 (resolvedPath.data(), static_cast<int> (resolvedPath.size()));
    missingSamplePath = resolveMissingSample (missingSamplePath);

    // An answer that does not fit is no answer: a cut path names another file.
    const auto bytes = missingSamplePath.getNumBytesAsUTF8();
    if (missingSamplePath.isEmpty() || bytes + 1 > missingAnswerBytes)
    {
        answer[0] = 0;
        return;
    }
    std::memcpy (answer, missingSamplePath.toRawUTF8(), bytes);
    answer[bytes] = 0;
}

juce::String CTVX::resolveMissingSample (const juce::String& samplePath)
{
    if (loaderStopping.load())
        return {};

    const auto remembered = settingsFile->getValue (missingFolderKey, {});
    const auto [sampleFolder, fileName] = splitSamplePath (samplePath);
    if (fileName.isEmpty())
        return {};

    // Each folder is searched as one folder, even with ";" in its name. A
    // shutdown ends a long search.
    if (isSearchable (sampleFolder))
        if (auto found = findInFolder (sampleFolder, fileName, &loaderStopping); found.isNotEmpty())
            return found;

    // With nothing remembered there is no such step: never the whole disk.
    if (isSearchable (remembered))
        if (auto found = findInFolder (remembered, fileName, &loaderStopping); found.isNotEmpty())
            return found;

    const auto chosen = askForSampleFolder (fileName, remembered);
    if (chosen == juce::File())
        return {};

    // The pick is remembered even when it does not hold the sample.
    const auto folder = chosen.getFullPathName();
    settingsFile->setValue (missingFolderKey, folder);
    return isSearchable (folder) ? findInFolder (folder, fileName, &loaderStopping) : juce::String();
}

juce::File CTVX::askForSampleFolder (const juce::String& fileName, const juce::String& rememberedFolder)
{
    // The answer lives with the request, not with this processor: the
    // chooser may answer after a shutdown gave up waiting.
    struct Answer
    {
        juce::CriticalSection lock;
        juce::File folder;
    };
    auto answer = std::make_shared<Answer>();

    const auto start = juce::File::isAbsolutePath (rememberedFolder) ? juce::File (rememberedFolder) : juce::File();
    const auto title = "Locate Sample Folder for " + fileName;

    const bool answered = handBack.callAndAwait ([this, answer, start, title] (std::function<void()> finished)
    {
        dialogs->chooseFolder (title, start, [answer, finished] (const juce::File& folder)
        {
            {
                const juce::ScopedLock sl (answer->lock);
                answer->folder = folder;
            }
            finished();
        });
    });

    if (! answered)
        return {};
    const juce::ScopedLock sl (answer->lock);
    return answer->folder;
}

juce::String CTVX::findFileInFolders (const juce::String& folderList, const juce::String& fileName)
{
    for (const auto& folder : CFolderWalk::splitFolderList (folderList))
        if (isSearchable (folder))
            if (auto found = findInFolder (folder, fileName); found.isNotEmpty())
                return found;
    return {};
}
