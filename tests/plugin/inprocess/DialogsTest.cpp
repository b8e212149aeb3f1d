// The processor's own dialogs on a display: every one it opens is its own to
// close and delete. Closing answers whoever waits (a chooser as cancelled),
// and a processor released with a dialog open leaves none behind for JUCE's
// modal manager to delete at shutdown.
#include "CDialogs.h"
#include "LibraryFixture.h"

using namespace libtest;

namespace
{
int modalCount() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

// What a dialog answered, and how often.
struct Answers
{
    int count = 0;
    juce::File file { "/not/answered" };
};

struct DialogCase
{
    const char* name;
    std::function<void (CDialogs&, Answers&)> open;
    bool answers; // the info box has nobody waiting
};

std::vector<DialogCase> dialogCases()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return {
        { "folder chooser",
          [home] (CDialogs& d, Answers& a)
          { d.chooseFolder ("Locate Sample Folder for x.wav", home, [&a] (const juce::File& f) { ++a.count; a.file = f; }); },
          true },
        { "file chooser",
          [home] (CDialogs& d, Answers& a)
          { d.chooseFile ("Open Instrument", home, "*.qzk", [&a] (const juce::File& f) { ++a.count; a.file = f; }); },
          true },
        { "message box",
          [] (CDialogs& d, Answers& a) { d.showMessage ("Dravlin 2 Zede", "text", [&a] { ++a.count; a.file = juce::File(); }); },
          true },
        { "info box",
          [] (CDialogs& d, Answers&) { d.showInfoBox ("Dravlin 2 Zede", "Vendor: x", juce::Colours::red); },
          false },
    };
}

struct DialogsTest : public ::testing::Test
{
    void SetUp() override
    {
        if (! CDialogs::hasDisplay())
            GTEST_SKIP() << "needs a display";
        ASSERT_EQ (modalCount(), 0);
    }

    PluginHome home;
    TempDir instruments;

    juce::String folder() const { return jpath (instruments.path().string()); }

    // An instrument whose one sample is an external file that does not exist:
    // loading it asks for the sample's folder.
    void writeMissingSampleInstrument()
    {
        InstrumentDesc s;
        s.name = "Blocker";
        s.externalSamples = { "gone.wav" };
        writeInstrument (instruments, "Blocker.qzk", s);
    }
};
} // namespace

TEST_F (DialogsTest, CloseAllDeletesEachOpenDialogAndAnswersItOnce)
{
    for (const auto& c : dialogCases())
    {
        SCOPED_TRACE (c.name);
        CDialogs dialogs;
        Answers answers;
        c.open (dialogs, answers);
        ASSERT_TRUE (pumpUntil ([&] { return modalCount() == 1; }));
        EXPECT_EQ (dialogs.getNumOpen(), 1);
        EXPECT_EQ (answers.count, 0);

        dialogs.closeAll();
        EXPECT_EQ (dialogs.getNumOpen(), 0);
        EXPECT_EQ (answers.count, c.answers ? 1 : 0);
        EXPECT_EQ (answers.file, c.answers ? juce::File() : juce::File ("/not/answered")) << "answered as cancelled";

        // JUCE's late word on the deleted dialog reaches nobody.
        ASSERT_TRUE (pumpUntil ([&] { return modalCount() == 0; }));
        pumpFor (30);
        EXPECT_EQ (answers.count, c.answers ? 1 : 0);

        // Closed for good: a later dialog answers at once, unshown.
        c.open (dialogs, answers);
        EXPECT_EQ (answers.count, c.answers ? 2 : 0);
        EXPECT_EQ (dialogs.getNumOpen(), 0);
        EXPECT_EQ (modalCount(), 0);
    }
}

TEST_F (DialogsTest, DialogClosedByTheUserAnswersAndIsDeleted)
{
    for (const auto& c : dialogCases())
    {
        SCOPED_TRACE (c.name);
        CDialogs dialogs;
        Answers answers;
        c.open (dialogs, answers);
        ASSERT_TRUE (pumpUntil ([&] { return modalCount() == 1; }));

        // Dismissed as by its cancel or OK button.
        auto* shown = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        ASSERT_NE (shown, nullptr);
        shown->exitModalState (0);

        ASSERT_TRUE (pumpUntil ([&] { return dialogs.getNumOpen() == 0; }));
        EXPECT_EQ (answers.count, c.answers ? 1 : 0);
        EXPECT_EQ (answers.file, c.answers ? juce::File() : juce::File ("/not/answered"));
        EXPECT_EQ (modalCount(), 0);

        // Nothing is left to close.
        dialogs.closeAll();
        EXPECT_EQ (answers.count, c.answers ? 1 : 0);
    }
}

TEST_F (DialogsTest, ProcessorReleasedWithTheSampleFolderChooserOpenLeavesNoDialog)
{
    writeMissingSampleInstrument();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto p = std::make_unique<CTVX>();
        p->scanInstrumentFolder (folder());
        ASSERT_TRUE (pumpUntil ([&] { return modalCount() == 1; }));
        ASSERT_TRUE (p->loadRequests.isPending());

        p.reset();
        pumpFor (30);
        EXPECT_EQ (modalCount(), 0);
    }
}

TEST_F (DialogsTest, ChooserClosedByTheProcessorCountsAsCancelledForTheWaitingLoad)
{
    writeMissingSampleInstrument();

    CTVX p;
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (pumpUntil ([&] { return modalCount() == 1; }));

    p.dialogs->closeAll();
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (modalCount(), 0);
    EXPECT_EQ (p.dialogs->getNumOpen(), 0);
    EXPECT_FALSE (p.settingsFile->containsKey (CTVX::missingFolderKey));
}
