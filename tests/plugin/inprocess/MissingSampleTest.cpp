// Missing samples: found under the sample's folder or the remembered
// folder (whole name, any letter case), else in a folder the user picks;
// three unanswered requests end the asking; answers that do not fit are no
// answers; no search ever starts from the root folder.

#include "LibraryFixture.h"

#include <filesystem>

using namespace libtest;
namespace fs = std::filesystem;

namespace
{
// Members are destroyed in reverse order, so the JUCE initialiser, declared first, outlives the
// settings home and the temporary root. Each test starts from an empty root.
struct MissingSampleTest : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginHome home;
    TempDir root;

    std::string instrumentFolder() const { return root.file ("instrument"); }

    // Parent folders are created first so deep paths such as instrument/Sub/deeper/kick.wav can be
    // written. The wave holds 256 samples of value 8000. A failed ASSERT here ends only this
    // helper, not the calling test.
    void writeSample (const std::string& path) const
    {
        fs::create_directories (fs::path (path).parent_path());
        WaveDesc desc;
        desc.samples.assign (256, 8000);
        ASSERT_TRUE (writeWave (path, desc));
    }

    // Writes instrument/External.qzk listing the given sample names as they are, so each sample is
    // looked for beside the instrument, where the tests leave it missing.
    std::string writeInstrumentUsing (const std::vector<std::string>& samples) const
    {
        InstrumentDesc s;
        s.name = "External";
        s.externalSamples = samples;
        return writeInstrument (root, "instrument/External.qzk", s);
    }

    // Counts the zones of the first group while holding the engine's structure lock; gives 0 when
    // loading produced no group.
    size_t zonesLoaded (CTVX& p)
    {
        const ZInstrument::StructureLock lock (p.engine);
        return p.engine.getNumGroups() > 0 ? p.engine.getGroup (0)->getZones().size() : 0;
    }

    // Writes the remembered folder through a separate settings object and saves it. Passing an
    // empty string is how cases without a remembered folder are set up.
    void remember (const juce::String& folder)
    {
        auto settings = openSettings();
        settings->setValue (CTVX::missingFolderKey, folder);
        settings->saveIfNeeded();
    }
};
} // namespace

// Two cases are found by searching below the instrument's folder and two below the remembered
// folder; in each pair, one differs only in letter case. None may open a chooser.
TEST_F (MissingSampleTest, FoundWithoutAskingUnderTheSampleFolderOrTheRememberedOne)
{
    struct Case
    {
        const char* name;
        std::string stored;  // where the sample really is, below root
        bool rememberIt;     // "missing folder" names the folder that holds it
    };
    const Case cases[] {
        { "moved into a subfolder", "instrument/Sub/deeper/kick.wav", false },
        { "other letter case", "instrument/Sub/KICK.WAV", false },
        { "under the remembered folder", "library/drums/kick.wav", true },
        { "remembered, other letter case", "library/Kick.Wav", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both folders are removed before each case, so a sample written by an earlier case cannot
        // be found instead.
        fs::remove_all (root.path() / "instrument");
        fs::remove_all (root.path() / "library");
        const auto instrument = writeInstrumentUsing ({ "kick.wav" });
        writeSample (root.file (c.stored));
        // The remembered folder is rewritten for every case, empty when unused, so a previous
        // case's setting does not carry over.
        remember (c.rememberIt ? jpath (root.file ("library")) : juce::String());

        CTVX p;
        auto dialogs = scriptDialogs (p);
        p.loadInstrument (-1, jpath (instrument), {}, false);
        ASSERT_TRUE (waitForLoads (p));
        EXPECT_TRUE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (zonesLoaded (p), 1u);
        EXPECT_TRUE (dialogs->chooserTitles.empty());
        // missingSamplePath holds the file actually found, in its stored letter case, for example
        // instrument/Sub/KICK.WAV.
        EXPECT_EQ (p.missingSamplePath, jpath (root.file (c.stored)));
    }
}

// kick.wav is not found, so the chooser opens in the remembered folder. The answer, picked, holds
// kick.wav directly and snare.wav one level down in picked/more. Once picked is remembered,
// snare.wav is found there without a second chooser, and both zones load.
TEST_F (MissingSampleTest, PickedFolderIsRememberedForTheNextSample)
{
    const auto instrument = writeInstrumentUsing ({ "kick.wav", "snare.wav" });
    const auto picked = root.file ("picked");
    writeSample (picked + "/kick.wav");
    writeSample (picked + "/more/snare.wav");
    remember (jpath (root.file ("nothing-here")));
    // The remembered folder exists but holds nothing, so the search there fails and the chooser
    // must still open, starting from it.
    fs::create_directories (root.file ("nothing-here"));

    CTVX p;
    auto dialogs = scriptDialogs (p);
    // One queued answer, consumed by the first chooser.
    dialogs->answers.push_back (juce::File (jpath (picked)));
    p.loadInstrument (-1, jpath (instrument), {}, false);
    ASSERT_TRUE (waitForLoads (p));

    ASSERT_EQ (dialogs->chooserTitles.size(), 1u);
    EXPECT_EQ (dialogs->chooserTitles[0], "Locate Sample Folder for kick.wav");
    EXPECT_EQ (dialogs->chooserStarts[0], juce::File (jpath (root.file ("nothing-here"))));
    EXPECT_EQ (zonesLoaded (p), 2u);
    EXPECT_EQ (p.settingsFile->getValue ("missing folder"), jpath (picked));
}

// A picked folder that holds no matching sample still replaces the remembered folder, while no
// zone loads.
TEST_F (MissingSampleTest, PickedFolderWithoutTheSampleIsRememberedAllTheSame)
{
    const auto instrument = writeInstrumentUsing ({ "kick.wav" });
    const auto empty = root.file ("empty");
    fs::create_directories (empty);

    CTVX p;
    auto dialogs = scriptDialogs (p);
    dialogs->answers.push_back (juce::File (jpath (empty)));
    p.loadInstrument (-1, jpath (instrument), {}, false);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (zonesLoaded (p), 0u);
    EXPECT_EQ (p.settingsFile->getValue ("missing folder"), jpath (empty));
}

// Five samples are missing and every chooser is cancelled. Only a, b and c are asked for, and the
// load still counts as successful with no zones.
TEST_F (MissingSampleTest, ThreeUnansweredRequestsThenSilence)
{
    const auto instrument = writeInstrumentUsing ({ "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" });
    CTVX p;
    auto dialogs = scriptDialogs (p); // every chooser cancelled
    p.loadInstrument (-1, jpath (instrument), {}, false);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_TRUE (p.loadRequests.lastLoadSucceeded());
    EXPECT_EQ (dialogs->chooserTitles,
               (std::vector<juce::String> { "Locate Sample Folder for a.wav", "Locate Sample Folder for b.wav",
                                            "Locate Sample Folder for c.wav" }));
    EXPECT_EQ (zonesLoaded (p), 0u);
    // Cancelled choosers write no remembered folder at all, not even an empty one.
    EXPECT_FALSE (p.settingsFile->containsKey ("missing folder"));
}

// The sample files sit in instrument/sub, so each name is found only by searching. '*' and '?' in
// the asked name do not match aXb.wav, and ';' and ',' are kept as part of the name, not read as
// list separators. A name that is only the tail of a file's name, such as two.wav, matches
// nothing.
TEST_F (MissingSampleTest, NamesMatchWholeNotAsPatterns)
{
    const auto folder = root.file ("instrument");
    writeSample (folder + "/sub/aXb.wav");
    writeSample (folder + "/sub/one;two.wav");
    writeSample (folder + "/sub/three,four.wav");

    CTVX p;
    auto dialogs = scriptDialogs (p);
    struct Case
    {
        const char* sample;
        juce::String expected;
    };
    const Case cases[] {
        { "a*b.wav", {} },
        { "a?b.wav", {} },
        { "one;two.wav", jpath (folder + "/sub/one;two.wav") },
        { "three,four.wav", jpath (folder + "/sub/three,four.wav") },
        { "two.wav", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sample);
        // On the message thread the chooser step counts as cancelled.
        EXPECT_EQ (p.resolveMissingSample (jpath (folder + "/" + c.sample)), c.expected);
    }
}

// The asked path is split at the last '/' or '\\', and the search starts in that folder.
// instrument\\Old Samples names a folder that does not exist, so nothing is found.
// instrument/Sub\\kick.wav searches instrument/Sub, and instrument\\kick.wav searches instrument
// and finds Sub/kick.wav.
TEST_F (MissingSampleTest, PathsSplitAtEitherSeparator)
{
    const auto folder = root.file ("instrument");
    writeSample (folder + "/Sub/kick.wav");
    CTVX p;
    scriptDialogs (p);
    EXPECT_EQ (p.resolveMissingSample (jpath (folder) + "\\Old Samples\\kick.wav"), juce::String());
    EXPECT_EQ (p.resolveMissingSample (jpath (folder) + "/Sub\\kick.wav"), jpath (folder + "/Sub/kick.wav"));
    EXPECT_EQ (p.resolveMissingSample (jpath (folder) + "\\kick.wav"), jpath (folder + "/Sub/kick.wav"));
}

// The temp folder's name makes the file name unique to this run. The asked path's folder "/" is
// not searched, and neither is a remembered "/". An asked path under root/gone, a folder that does
// not exist, finds nothing either, though the file lies in root/somewhere.
TEST_F (MissingSampleTest, NoSearchStartsFromTheRootFolder)
{
    // A file that a walk from "/" would find.
    const auto unique = "zk-root-search-" + root.path().filename().string() + ".wav";
    writeSample (root.file ("somewhere/" + unique));

    CTVX p;
    scriptDialogs (p);
    EXPECT_EQ (p.resolveMissingSample (jpath ("/" + unique)), juce::String());
    remember ("/");
    // remember wrote through another settings object, so the processor's copy is reloaded to see
    // "/".
    p.settingsFile->reload();
    EXPECT_EQ (p.resolveMissingSample (jpath ("/" + unique)), juce::String());
    EXPECT_EQ (p.resolveMissingSample (jpath (root.file ("gone/" + unique))), juce::String());
}

// up points back to instrument and side points back to a, so following links would loop. The
// search must still find target.wav two levels down and must end when asked for a file that does
// not exist.
TEST_F (MissingSampleTest, SearchEndsInAFolderWithALinkCycle)
{
    const auto folder = root.file ("instrument");
    fs::create_directories (folder + "/a/b");
    fs::create_directory_symlink (folder, folder + "/a/b/up");
    fs::create_directory_symlink (folder + "/a", folder + "/a/b/side");
    writeSample (folder + "/a/b/target.wav");

    CTVX p;
    scriptDialogs (p);
    EXPECT_EQ (p.resolveMissingSample (jpath (folder + "/target.wav")), jpath (folder + "/a/b/target.wav"));
    EXPECT_EQ (p.resolveMissingSample (jpath (folder + "/absent.wav")), juce::String());
}

// locateMissingSample writes into a 512-byte buffer. A 511-character path fits with its
// terminating zero, while 512 or 700 characters must yield an empty string. The 'x' fill shows
// that a terminated string is written either way.
TEST_F (MissingSampleTest, AnswerThatDoesNotFitIsNoAnswer)
{
    // Folders whose names bring the full path to a chosen length.
    auto pathOfLength = [&] (size_t length, const std::string& sub)
    {
        // Appends folders of 'd' characters, at most 200 per name plus a '/', until the path plus
        // "s.wav" reaches the wanted length; the ASSERT below checks the exact length.
        auto base = root.file (sub) + "/";
        const std::string name = "s.wav";
        std::string path = base;
        while (path.size() + name.size() < length)
        {
            const auto room = length - name.size() - path.size();
            path += std::string (std::min<size_t> (room > 1 ? room - 1 : 1, 200), 'd') + "/";
        }
        path += name;
        return path;
    };

    struct Case
    {
        size_t length;
        bool answered;
    };
    for (const auto& c : { Case { 511, true }, Case { 512, false }, Case { 700, false } })
    {
        SCOPED_TRACE (c.length);
        const auto path = pathOfLength (c.length, "len" + std::to_string (c.length));
        ASSERT_EQ (path.size(), c.length);
        writeSample (path);

        CTVX p;
        scriptDialogs (p);
        char answer[512];
        std::memset (answer, 'x', sizeof (answer));
        // Asked for the sample in the folder above: the search finds it below.
        const auto asked = fs::path (path).parent_path().parent_path() / "s.wav";
        p.locateMissingSample (asked.string(), answer);
        EXPECT_EQ (std::string (answer), c.answered ? path : std::string());
    }
}
