// The instrument library: scan order and exclusions, host programs, the
// settings file's keys and save timing, the list-box model and the info box.

#include "LibraryFixture.h"

#include <filesystem>
#include <sys/stat.h>

using namespace libtest;
namespace fs = std::filesystem;

namespace
{
// Each test gets the JUCE GUI runtime, a HOME of its own for the settings file, and an empty
// instruments folder; members are built in this order and torn down in reverse, so the JUCE
// runtime outlives the folders and the settings.
struct LibraryTest : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginHome home;
    TempDir instruments;

    // The instruments folder as the string that scanInstrumentFolder takes and that the settings
    // keys store.
    juce::String folder() const { return jpath (instruments.path().string()); }

    // Paths of the programs in index order, so a test can compare the whole scan order with one
    // expectation.
    std::vector<juce::String> listedPaths (CTVX& p)
    {
        std::vector<juce::String> paths;
        for (int i = 0; i < p.getNumPrograms(); ++i)
            paths.push_back (p.getInstrumentPath (i));
        return paths;
    }
};

// An instrument with the fixture's defaults (version 200, one group at level 0.25) and only the
// name and vendor chosen.
InstrumentDesc named (const std::string& name, const std::string& vendor = "Test Vendor")
{
    InstrumentDesc s;
    s.name = name;
    s.vendor = vendor;
    return s;
}
} // namespace

// Natural order puts 2 before 10 here, and case does not matter, so "Piano 2" and "piano 10" sit
// side by side in that order.
TEST_F (LibraryTest, ScanSortsNaturallyAndLeavesOutWhatIsNoInstrument)
{
    const auto piano2 = writeInstrument (instruments, "Piano 2.qzk", named ("Piano Two"));
    const auto piano10 = writeInstrument (instruments, "piano 10.qzk", named ("Piano Ten"));
    // Found two folders down, under B.
    const auto nested = writeInstrument (instruments, "B/deep/Bells.qzk", named ("Bells"));
    // A leading dot does not hide it: it is listed, and it sorts first.
    const auto hidden = writeInstrument (instruments, ".hidden.qzk", named ("Hidden"));
    // An upper-case extension is accepted.
    const auto upper = writeInstrument (instruments, "ORGAN.QZK", named ("Organ"));
    auto old = named ("Old Format");
    // Version 199 still passes the scan; it is in the expected list below.
    old.version = 199;
    const auto oldFormat = writeInstrument (instruments, "Old.qzk", old);
    // An empty vendor keeps this file out of the list.
    writeInstrument (instruments, "NoVendor.qzk", named ("Nobody", ""));
    auto badMagic = InstrumentFileWriter::build (makeRecord (named ("Bad")));
    // One byte at the start of the file changed, so it is left out.
    badMagic[1] = 'X';
    instruments.write ("BadMagic.qzk", badMagic);
    // The empty file, the wrong extension, the folder with the extension, the FIFO and the symlink
    // back to the root are none of them listed, and the cycle does not list Bells a second time.
    instruments.write ("Empty.qzk", {});
    instruments.write ("notes.txt", InstrumentFileWriter::build (makeRecord (named ("Text"))));
    fs::create_directories (instruments.path() / "Folder.qzk");
    ASSERT_EQ (mkfifo ((instruments.path() / "Pipe.qzk").c_str(), 0600), 0); // would block a reader
    fs::create_directory_symlink (instruments.path(), instruments.path() / "B" / "loop"); // a cycle

    CTVX p;
    scriptDialogs (p);
    // The scan fills the program list before it returns; the load it asks for ends later on the
    // loader.
    p.scanInstrumentFolder (folder());

    // Compared without case and with numbers by value: .hidden, B/deep/Bells, Old, ORGAN (l before
    // r), Piano 2, piano 10.
    const std::vector<juce::String> expected { jpath (hidden), jpath (nested), jpath (oldFormat), jpath (upper),
                                               jpath (piano2), jpath (piano10) };
    EXPECT_EQ (listedPaths (p), expected);

    // Program names come from the headers, not from the file names.
    const std::vector<juce::String> names { "Hidden", "Bells", "Old Format", "Organ", "Piano Two", "Piano Ten" };
    ASSERT_EQ (p.getNumPrograms(), static_cast<int> (names.size()));
    EXPECT_EQ (p.getNumRows(), p.getNumPrograms());
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (p.getProgramName (i), names[static_cast<size_t> (i)]);
    }
    // An index below zero or at the count gives an empty name.
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");

    // The scan asks for the first file; the vendor is that of the last header read.
    EXPECT_EQ (requestedPath (p), jpath (hidden));
    EXPECT_EQ (p.vendorName, "Test Vendor");
    // Once the load ends, the first file is current and the program is 0.
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (currentPath (p), jpath (hidden));
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST_F (LibraryTest, FolderListedTwiceListsItsInstrumentsTwice)
{
    const auto a = writeInstrument (instruments, "A.qzk", named ("A"));
    writeInstrument (instruments, "Z.qzk", named ("Z"));

    CTVX p;
    scriptDialogs (p);
    // Two copies of one folder joined with ';': nothing is merged and the combined list is sorted
    // as one, so it runs A, A, Z, Z rather than A, Z, A, Z.
    p.scanInstrumentFolder (folder() + ";" + folder());
    EXPECT_EQ (p.getNumPrograms(), 4);
    EXPECT_EQ (p.getInstrumentPath (0), jpath (a));
    EXPECT_EQ (p.getInstrumentPath (1), jpath (a));
    // The joined string is kept as given.
    EXPECT_EQ (p.instrumentsFolder, folder() + ";" + folder());
}

TEST_F (LibraryTest, LastHeaderWithoutVendorEmptiesTheVendorOfTheFolderKey)
{
    writeInstrument (instruments, "A.qzk", named ("A", "Maker"));
    writeInstrument (instruments, "Z.qzk", named ("Z", "")); // sorted last, left out

    {
        // The processor goes out of scope before the settings file is read back below.
        CTVX p;
        scriptDialogs (p);
        p.scanInstrumentFolder (folder());
        EXPECT_EQ (p.getNumPrograms(), 1);
        // Z is left out, yet its header is read last, so its empty vendor replaces Maker.
        EXPECT_EQ (p.vendorName, "");
        ASSERT_TRUE (waitForLoads (p));
    }

    auto settings = openSettings();
    // The key is the vendor followed by ':Dravlin 2 Zede.instruments', so an empty vendor gives a
    // key that starts with ':'; the brelvatone key is written as well.
    EXPECT_EQ (settings->getValue (":Dravlin 2 Zede.instruments"), folder());
    EXPECT_EQ (settings->getValue ("brelvatone:Dravlin 2 Zede.instruments"), folder());
    EXPECT_FALSE (settings->containsKey ("Maker:Dravlin 2 Zede.instruments"));
}

TEST_F (LibraryTest, ScanWithoutInstrumentsKeepsTheLoadedOneAndWritesNoKey)
{
    const auto a = writeInstrument (instruments, "A.qzk", named ("A"));
    // Stays empty, as a folder with no instruments.
    TempDir empty;

    CTVX p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));
    auto settings = openSettings();
    ASSERT_EQ (settings->getValue ("brelvatone:Dravlin 2 Zede.instruments"), folder());

    p.scanInstrumentFolder (jpath (empty.path().string()));
    // The list empties and the index becomes -1, but the program reported stays 0, and A stays
    // loaded with nothing pending.
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.loadRequests.currentIndex(), -1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (currentPath (p), jpath (a));
    EXPECT_FALSE (p.loadRequests.isPending());
    EXPECT_EQ (p.engine.name, "A");

    // Reopened so the check reads the file on disk: the key still names the first folder.
    settings = openSettings();
    EXPECT_EQ (settings->getValue ("brelvatone:Dravlin 2 Zede.instruments"), folder());
}

TEST_F (LibraryTest, RescanKeepsTheIndexOfTheLoadedInstrument)
{
    const auto b = writeInstrument (instruments, "B.qzk", named ("B"));
    const auto c = writeInstrument (instruments, "C.qzk", named ("C"));

    RecordingProcessor p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));
    ASSERT_EQ (currentPath (p), jpath (b));
    ASSERT_EQ (p.loadRequests.currentIndex(), 0);
    // Drops the reports of the first load, so instrumentsRead below sees only C.
    p.takeReports();

    // The first file is the one asked for last: nothing is requested, and
    // the loaded instrument keeps its place, so "next" still works.
    p.scanInstrumentFolder (folder());
    EXPECT_FALSE (p.loadRequests.isPending());
    EXPECT_EQ (p.loadRequests.currentIndex(), 0);

    // Index 0 plus one asks for C.
    p.setCurrentProgram (p.loadRequests.currentIndex() + 1);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (currentPath (p), jpath (c));
    EXPECT_EQ (p.loadRequests.currentIndex(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 1);
    EXPECT_EQ (p.instrumentsRead(), (std::vector<std::string> { "C" }));

    // Loaded by a path outside the list: no index, program 0.
    TempDir elsewhere;
    const auto outside = writeInstrument (elsewhere, "Out.qzk", named ("Out"));
    p.loadInstrument (-1, jpath (outside), {}, false);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (currentPath (p), jpath (outside));
    EXPECT_EQ (p.loadRequests.currentIndex(), -1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST_F (LibraryTest, SettingsFileOptionsAndTheRememberedFolder)
{
    const auto options = CTVX::settingsFileOptions();
    EXPECT_EQ (options.applicationName, "pluginsettings");
    EXPECT_EQ (options.filenameSuffix, "dat");
    EXPECT_EQ (options.folderName, "Vemra Soundbox");
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsBinary);
    EXPECT_TRUE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.commonToAllUsers);
    // The default file lands inside the test's HOME, at the path PluginHome computes.
    EXPECT_EQ (options.getDefaultFile(), home.settingsFile());

    // A vendor of its own, so its key can be told from the others.
    writeInstrument (instruments, "A.qzk", named ("A", "Other Maker"));
    {
        CTVX p;
        scriptDialogs (p);
        p.scanInstrumentFolder (folder());
        // Saved at once after the scan, not three seconds later.
        EXPECT_TRUE (home.settingsFile().existsAsFile());
        EXPECT_FALSE (p.settingsFile->needsToBeSaved());
        ASSERT_TRUE (waitForLoads (p));
    }

    auto settings = openSettings();
    // The scan writes the folder under the loaded vendor's key and under the brelvatone key.
    EXPECT_EQ (settings->getValue ("Other Maker:Dravlin 2 Zede.instruments"), folder());
    EXPECT_EQ (settings->getValue ("BRELVATONE:dravlin 2 zede.INSTRUMENTS"), folder()); // keys ignore case

    // The next instance scans the remembered folder from its constructor.
    CTVX next;
    scriptDialogs (next);
    EXPECT_EQ (next.instrumentsFolder, folder());
    EXPECT_EQ (next.getNumPrograms(), 1);
    EXPECT_EQ (next.getProgramName (0), "A");
    ASSERT_TRUE (waitForLoads (next));
}

TEST_F (LibraryTest, RememberedFolderMustBeAnExistingAbsoluteFolder)
{
    writeInstrument (instruments, "A.qzk", named ("A"));
    // An existing file, not a folder, offered below as the remembered value.
    const auto file = writeInstrument (instruments, "file.txt", named ("x"));

    struct Case
    {
        const char* name;
        juce::String value;
    };
    // Every value here is refused, even two valid folders joined with ';', though a scan accepts
    // such a list.
    const Case cases[] {
        { "relative", "relative/folder" },
        { "missing", folder() + "/missing" },
        { "a file", jpath (file) },
        { "a list", folder() + ";" + folder() },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // Saved and released in an inner scope before the processor opens the same file.
            auto settings = openSettings();
            settings->setValue ("brelvatone:Dravlin 2 Zede.instruments", c.value);
            settings->saveIfNeeded();
        }
        CTVX p;
        // Falls back to the default folder derived from the module's file, and lists nothing.
        EXPECT_EQ (p.instrumentsFolder, CTVX::defaultInstrumentsFolder (CTVX::getModuleFile()));
        EXPECT_EQ (p.getNumPrograms(), 0);
    }
}

TEST_F (LibraryTest, MissingFolderIsSavedThreeSecondsLaterOrOnDestruction)
{
    auto p = std::make_unique<CTVX>();
    // Written through the processor's own settings object, so that object's delayed save applies
    // to it.
    p->settingsFile->setValue (CTVX::missingFolderKey, folder());
    EXPECT_TRUE (p->settingsFile->needsToBeSaved());
    EXPECT_FALSE (home.settingsFile().existsAsFile()); // not yet: the delay runs
    // Destroying the processor writes the pending value without waiting for the delay.
    p.reset();

    EXPECT_TRUE (home.settingsFile().existsAsFile());
    // Read back by the key's literal name.
    EXPECT_EQ (openSettings()->getValue ("missing folder"), folder());
}

TEST_F (LibraryTest, InfoBoxShowsTheLoadedInstrumentsVendor)
{
    writeInstrument (instruments, "A.qzk", named ("A", "Maker A"));
    writeInstrument (instruments, "Z.qzk", named ("Z", "Maker Z"));

    CTVX p;
    scriptDialogs (p);
    // Before any load, the vendor line says that no instrument is loaded.
    EXPECT_EQ (p.infoBoxText(), "Vendor: No instrument loaded\nEngine Version: 2.93\nPlayer Version: 2.9.3");

    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.vendorName, "Maker Z"); // the last header scanned
    // vendorName comes from the last header scanned (Z), while the box shows the vendor of the
    // loaded instrument, A, the first file.
    EXPECT_EQ (p.infoBoxText(), "Vendor: Maker A\nEngine Version: 2.93\nPlayer Version: 2.9.3");

    // The instrument's colour, made opaque.
    zk::relaxedStore (p.engine.settings.colour, 0x10204080u);
    // Alpha 0x10 becomes 0xFF, and the colour channels stay as they were.
    EXPECT_EQ (p.infoBoxColour(), juce::Colour (0xFF204080u));
}

TEST_F (LibraryTest, ListRowsArePaintedInTheirColours)
{
    writeInstrument (instruments, "A.qzk", named ("A"));
    writeInstrument (instruments, "B.qzk", named ("B"));
    CTVX p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));

    struct Case
    {
        int row;
        bool selected;
        juce::uint32 fill;
    };
    // Rows 0 and 1 unselected get different fills, and a selected row gets a third.
    for (const auto& c : { Case { 0, false, 0xFFFFFFFF }, Case { 1, false, 0xFFEDF3FE }, Case { 1, true, 0xFF3875D7 } })
    {
        SCOPED_TRACE (c.row);
        // Cleared to transparent, so the checked pixel holds only what the row painted.
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        {
            // Scoped so the Graphics is gone before the pixel is read.
            juce::Graphics g (image);
            p.paintListBoxItem (c.row, g, 100, 20, c.selected);
        }
        EXPECT_EQ (image.getPixelAt (99, 0).getARGB(), c.fill); // outside the text
    }

    // A double click loads the row.
    p.listBoxItemDoubleClicked (1, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {},
                                                     juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, nullptr,
                                                     nullptr, juce::Time(), {}, juce::Time(), 2, false));
    ASSERT_TRUE (waitForLoads (p));
    // Row 1 is B in the sorted list.
    EXPECT_EQ (p.engine.name, "B");
}

TEST_F (LibraryTest, ChosenFolderIsScannedOnlyWhenItExists)
{
    writeInstrument (instruments, "A.qzk", named ("A"));
    CTVX p;
    scriptDialogs (p);

    struct Case
    {
        const char* name;
        juce::File chosen;
        int programs;
    };
    // Run in order on one processor: the empty File of a cancelled chooser and a folder that does
    // not exist both leave the list empty, and only the existing folder is scanned.
    const Case cases[] {
        { "cancelled", juce::File(), 0 },
        { "gone", juce::File (folder() + "/gone"), 0 },
        { "the folder", juce::File (folder()), 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.scanChosenFolder (c.chosen);
        EXPECT_EQ (p.getNumPrograms(), c.programs);
    }
    // Only the folder that was scanned is kept as instrumentsFolder.
    EXPECT_EQ (p.instrumentsFolder, folder());
    ASSERT_TRUE (waitForLoads (p));
}
