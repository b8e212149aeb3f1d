// Where the processor looks for instruments: beside the module (beside the
// bundle for a bundled module), or the folder remembered in the settings file.
#include "PluginTestSupport.h"
#include "ScopedHome.h"

#include <gtest/gtest.h>

TEST (InstrumentsFolder, DefaultFolderFromTheModulePath)
{
    struct Case
    {
        const char* module;
        const char* folder;
    };
    // The last extension of the module is replaced by ".instruments", beside the module. A module
    // under X.vst3/Contents/<arch>/ instead gives X.instruments beside the bundle, named after the
    // bundle. A parent that is not a .vst3 bundle keeps the module's own folder, and a dot-leading
    // name keeps its whole name.
    const Case cases[] = {
        { "/x/Synth.beta.so", "/x/Synth.beta.instruments" },
        { "/x.y/Synth", "/x.y/Synth.instruments" },
        { "/plugins/Player.vst3", "/plugins/Player.instruments" },
        { "/home/u/.vst3/Dravlin 2 Zede.vst3/Contents/x86_64-linux/Dravlin 2 Zede.so",
          "/home/u/.vst3/Dravlin 2 Zede.instruments" },
        { "/b/Odd.vst3/Contents/aarch64-linux/Other.so", "/b/Odd.instruments" },
        { "/b/NotABundle/Contents/x86_64-linux/Inner.so", "/b/NotABundle/Contents/x86_64-linux/Inner.instruments" },
        { "/x/.hidden", "/x/.hidden.instruments" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module);
        // The folder is compared as text, so the exact separators and spelling matter.
        EXPECT_EQ (CTVX::defaultInstrumentsFolder (juce::File (c.module)), c.folder);
    }

    // Without a module path there is nothing to scan.
    EXPECT_EQ (CTVX::defaultInstrumentsFolder (juce::File()), "");
}

TEST (InstrumentsFolder, ProcessorStartsFromTheDefaultBesideItsModule)
{
    ScopedHome home; // no settings file: nothing remembered
    CTVX processor;
    // With nothing remembered, the processor uses the default derived from its own module file.
    EXPECT_EQ (processor.instrumentsFolder, CTVX::defaultInstrumentsFolder (CTVX::getModuleFile()));
    EXPECT_TRUE (processor.instrumentsFolder.endsWith (".instruments"));
}

TEST (InstrumentsFolder, RememberedFolderReplacesTheDefaultWhenItExists)
{
    TempDir dir;
    const auto existing = juce::File (dir.path().string()).getChildFile ("Remembered");
    ASSERT_TRUE (existing.createDirectory());
    const auto aFile = juce::File (dir.write ("plain.txt", { 'x' }));

    struct Case
    {
        const char* name;
        juce::String value;
        bool used;
    };
    // The remembered text is used only if it names an existing folder by an absolute path. Missing
    // paths, files, lists, relative text and empty text all fall back to the default.
    const Case cases[] = {
        { "existing folder", existing.getFullPathName(), true },
        { "missing folder", existing.getFullPathName() + "-gone", false },
        { "a file", aFile.getFullPathName(), false },
        { "a folder list", existing.getFullPathName() + ";" + existing.getFullPathName(), false },
        { "relative text", "Remembered", false },
        { "empty", "", false },
    };

    // The key joins the two names with a colon and ends in ".instruments".
    const auto key = CTVX::instrumentsFolderKey ("brelvatone", "Dravlin 2 Zede");
    EXPECT_EQ (key, "brelvatone:Dravlin 2 Zede.instruments");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            // The settings are saved and the file object destroyed inside this scope, before a new
            // processor reads them.
            juce::PropertiesFile settings (CTVX::settingsFileOptions());
            settings.setValue (key, c.value);
            ASSERT_TRUE (settings.save());
        }

        CTVX processor;
        // Each case builds a fresh processor, so each one reads only the value just saved.
        const auto expected = c.used ? c.value : CTVX::defaultInstrumentsFolder (CTVX::getModuleFile());
        EXPECT_EQ (processor.instrumentsFolder, expected);
    }
}

TEST (InstrumentsFolder, SettingsFileOptions)
{
    const auto options = CTVX::settingsFileOptions();
    EXPECT_EQ (options.applicationName, "pluginsettings");
    EXPECT_EQ (options.filenameSuffix, "dat");
    EXPECT_EQ (options.folderName, "Vemra Soundbox");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_TRUE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    // Changes are written after a 3000 ms delay, in binary form, and no process lock is used.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsBinary);
    EXPECT_EQ (options.processLock, nullptr);

    // Kept in the user's home folder (a private one in these tests).
    EXPECT_TRUE (options.getDefaultFile().isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
    // The file is named from applicationName plus filenameSuffix.
    EXPECT_EQ (options.getDefaultFile().getFileName(), "pluginsettings.dat");
}
