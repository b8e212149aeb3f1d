// The instrument library: folder scan, host programs, the list-box model
// over the list, and the info box.
#include "CTVX.h"

#include "CFolderWalk.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr double engineVersion = 2.93;

// Header texts are UTF-8; bytes that are not read as Latin-1, one
// character each, so a name never comes out empty or cut.
juce::String textFromBytes (const std::string& bytes)
{
    if (bytes.empty())
        return {};
    if (bytes.size() <= INT32_MAX && juce::CharPointer_UTF8::isValidString (bytes.c_str(), static_cast<int> (bytes.size())))
        return juce::String::fromUTF8 (bytes.c_str(), static_cast<int> (bytes.size()));

    juce::String text;
    text.preallocateBytes (bytes.size() * 2);
    for (const unsigned char c : bytes)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (c));
    return text;
}

struct HeaderTexts
{
    juce::String vendor;
    juce::String name;
};

HeaderTexts readHeaderTexts (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    std::string vendor, name;
    ZInstrument::readFileHeader (path, vendor, true);
    HeaderTexts texts { textFromBytes (vendor), {} };
    if (texts.vendor.isNotEmpty())
    {
        ZInstrument::readFileHeader (path, name, false);
        texts.name = textFromBytes (name);
    }
    return texts;
}
} // namespace

//==============================================================================
// Scan

juce::Array<juce::File> CTVX::findInstrumentFiles (const juce::String& folderList)
{
    // Every listed folder is walked on its own: a folder listed twice gives
    // its files twice.
    juce::Array<juce::File> files;
    for (const auto& folder : CFolderWalk::splitFolderList (folderList))
    {
        CFolderWalk::forEachFile (folder, [&files] (const juce::String& path)
        {
            // Letter case of the extension is ignored, as on the system the
            // instrument files come from.
            if (path.endsWithIgnoreCase (".qzk"))
                files.add (juce::File (path));
            return true;
        });
    }
    return files;
}

void CTVX::sortInstrumentFiles (juce::Array<juce::File>& files)
{
    // Natural order of the upper-cased full paths. A stable sort: unlike an
    // introsort it stays within the array whatever the comparison does.
    struct Entry
    {
        juce::String key;
        juce::File file;
    };
    std::vector<Entry> entries;
    entries.reserve (static_cast<size_t> (files.size()));
    for (const auto& file : files)
        entries.push_back ({ file.getFullPathName().toUpperCase(), file });

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
    {
        return a.key.compareNatural (b.key, false) < 0;
    });

    files.clearQuick();
    for (auto& entry : entries)
        files.add (entry.file);
}

void CTVX::scanInstrumentFolder (const juce::String& folderList)
{
    // The files are read without the lock; the finished list replaces the
    // old one at once.
    auto files = findInstrumentFiles (folderList);
    sortInstrumentFiles (files);

    std::vector<juce::String> names;
    juce::String lastVendor;
    bool anyHeaderRead = false;
    for (int i = 0; i < files.size();)
    {
        auto texts = readHeaderTexts (files.getReference (i));
        lastVendor = texts.vendor;
        anyHeaderRead = true;
        if (texts.vendor.isEmpty())
        {
            files.remove (i);
            continue;
        }
        names.push_back (texts.name);
        ++i;
    }

    const bool found = ! files.isEmpty();
    juce::StringArray programs;
    for (const auto& file : files)
        programs.add (file.getFullPathName());

    juce::String vendor;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        instrumentFiles.swapWith (files);
        instrumentNames.clear();
        for (int i = 0; i < instrumentFiles.size(); ++i)
            instrumentNames.set (instrumentFiles.getReference (i).getFullPathName(), names[static_cast<size_t> (i)]);

        instrumentsFolder = folderList;
        if (anyHeaderRead)
            vendorName = lastVendor;
        vendor = vendorName;
    }
    loadRequests.setPrograms (std::move (programs));

    // Nothing found: nothing is requested or remembered, and the loaded
    // instrument stays.
    if (! found)
        return;

    loadInstrument (0, {}, {}, false);

    // The key under the vendor last read, and under the edition's vendor,
    // which is the one the next construction looks for.
    settingsFile->setValue (instrumentsFolderKey (vendor, productName), folderList);
    settingsFile->setValue (instrumentsFolderKey (pluginVendor, productName), folderList);
    settingsFile->saveIfNeeded();
}

void CTVX::scanChosenFolder (const juce::File& chosen)
{
    const auto path = chosen.getFullPathName();
    if (path.isNotEmpty() && chosen.exists())
        scanInstrumentFolder (path);
}

juce::String CTVX::getInstrumentPath (int index)
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return instrumentFiles.getReference (index).getFullPathName();
}

//==============================================================================
// Host programs

int CTVX::getNumPrograms()
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    return instrumentFiles.size();
}

int CTVX::getCurrentProgram()
{
    // The instrument a save reports: a kept restore's, else the one loaded
    // last. A VST3 host's restore reads the program twice (to show it, then
    // to compare) and changes it when the two differ: the project's
    // instrument is the answer throughout its restore, whenever a load
    // ends, so none is loaded over it.
    return loadRequests.currentProgram();
}

void CTVX::setCurrentProgram (int index)
{
    loadInstrument (index, {}, {}, false);
}

const juce::String CTVX::getProgramName (int index)
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return instrumentNames[instrumentFiles.getReference (index).getFullPathName()];
}

void CTVX::changeProgramName (int, const juce::String&) {}

//==============================================================================
// List-box model

int CTVX::getNumRows()
{
    return getNumPrograms();
}

void CTVX::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xFF3875D7));
    else
        g.fillAll (rowNumber % 2 == 0 ? juce::Colour (0xFFFFFFFF) : juce::Colour (0xFFEDF3FE));

    g.setColour (rowIsSelected ? juce::Colour (0xFFFFFFFF) : juce::Colour (0xFF000000));
    g.drawText (getProgramName (rowNumber), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void CTVX::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    loadInstrument (row, {}, {}, false);
}

//==============================================================================
// Info box

juce::String CTVX::infoBoxText()
{
    const auto vendor = loadRequests.currentPath().isEmpty() ? juce::String ("No instrument loaded")
                                                             : loadRequests.loadedVendor();
    return "Vendor: " + vendor + "\nEngine Version: " + juce::String (engineVersion, 2) + "\n" + "Player Version: "
           + pluginVersion;
}

juce::Colour CTVX::infoBoxColour() const
{
    return juce::Colour (zk::relaxedLoad (engine.settings.colour)).withAlpha (static_cast<juce::uint8> (0xFF));
}

void CTVX::showInfoBox()
{
    dialogs->showInfoBox (productName, infoBoxText(), infoBoxColour());
}
