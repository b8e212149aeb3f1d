// Instrument loading: requests by index and by path, suspension around the
// engine read only, failures and the no-retry rule, loads past the memory
// bound, a series of requests of which only the last loads, exceptions
// inside a job, shutdown while a job waits for the message thread, and the
// reload of the last instrument after a failed load.

#include "LibraryFixture.h"
#include "ScopedLoadBound.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace libtest;

namespace
{
// Each test gets a JUCE GUI initialiser, so there is a message loop to pump, plus a PluginHome and
// a fresh temporary folder of instruments; members are destroyed in reverse order, so the folder
// and the home go before JUCE shuts down.
struct LoadingTest : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginHome home;
    TempDir instruments;

    juce::String folder() const { return jpath (instruments.path().string()); }
};

// One group at the given level; the tests compare peaks across levels, so 0.5 against 0.25 should
// give twice the peak.
InstrumentDesc desc (const std::string& name, float level)
{
    InstrumentDesc s;
    s.name = name;
    s.groupLevels = { level };
    return s;
}

// The loudest sample of two blocks after a note-on, then the note released.
float notePeak (CTVX& p)
{
    // Measures only channel 0 over the first two 256-sample blocks after a velocity-127 note-on at
    // sample 0, then adds the note-off and runs forty more blocks.
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (32, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (127)), 0);
    float peak = 0.0f;
    for (int block = 0; block < 2; ++block)
    {
        p.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    }
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    for (int block = 0; block < 40; ++block)
        p.processBlock (buffer, midi);
    return peak;
}

// Counts audioProcessorChanged calls, but the three flags keep only what the latest call reported.
struct HostNotes : public juce::AudioProcessorListener
{
    int changes = 0;
    bool latency = false, parameterInfo = false, program = false;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        ++changes;
        latency = details.latencyChanged;
        parameterInfo = details.parameterInfoChanged;
        program = details.programChanged;
    }
};

// The instrument of desc() with a pool of 8 streaming voices x 2 halves x
// 65,536 stereo 16-bit frames (4 MiB).
std::string writeLargePoolInstrument (const TempDir& dir, const std::string& relative, const std::string& name)
{
    auto r = makeRecord (desc (name, 0.5f));
    // Each setting is written both as its value and as its stored copy. The pool comes to 8 voices
    // × 2 halves × 65,536 frames × 2 channels × 2 bytes = 4,194,304 bytes, the 4 MiB the
    // memory-bound test below relies on.
    r.settings.streaming = r.settings.streamingStored = 1;
    r.settings.polyphony = r.settings.polyphonyStored = 8;
    r.settings.streamFrames = r.settings.streamFramesStored = 65536;
    r.settings.sample16Bit = r.settings.sample16BitStored = 1;
    return dir.write (relative, InstrumentFileWriter::build (r));
}

// An instrument whose one sample is an external file that does not exist.
std::string writeMissingSampleInstrument (const TempDir& dir, const std::string& relative, const std::string& name)
{
    InstrumentDesc s;
    s.name = name;
    // With the file absent, the load asks for it through the scripted file chooser, which the
    // tests can hold open to keep a load waiting.
    s.externalSamples = { "gone.wav" };
    return writeInstrument (dir, relative, s);
}
} // namespace

TEST_F (LoadingTest, LoadByIndexAndByPathSuspendsAudioOnlyDuringTheEngineRead)
{
    const auto a = writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    const auto b = writeInstrument (instruments, "B.qzk", desc ("B", 0.5f));

    RecordingProcessor p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    // The scan loads the first listed instrument, A, whose peak is the reference that B is
    // compared with at the end.
    ASSERT_TRUE (waitForLoads (p));
    const float peakA = notePeak (p);

    struct Case
    {
        const char* name;
        int index;
        juce::String path;
        std::string instrument;
        int expectedIndex;
    };
    // A path wins over the index: the last case asks for index 7 with B's path and ends at index
    // 1, B's place in the list.
    const Case cases[] {
        { "by index", 1, {}, "B", 1 },
        { "by path", -1, jpath (a), "A", 0 },
        { "by path with an index beyond the list", 7, jpath (b), "B", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.takeReports();
        // Each accepted request gives a new generation, so a changed value shows that the call
        // queued a load.
        const auto generation = p.loadRequests.latestRequest();
        p.loadInstrument (c.index, c.path, {}, false);
        EXPECT_NE (p.loadRequests.latestRequest(), generation);
        ASSERT_TRUE (waitForLoads (p));

        const auto reports = p.takeReports();
        ASSERT_FALSE (reports.empty());
        // Every report made during the load must come from inside the suspension, and audio must
        // be running again once the load is done.
        for (const auto& r : reports)
        {
            EXPECT_EQ (r.instrument, c.instrument);
            EXPECT_TRUE (r.suspended);
        }
        EXPECT_FALSE (p.isSuspended());
        EXPECT_TRUE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (p.loadRequests.currentIndex(), c.expectedIndex);
        EXPECT_EQ (p.getCurrentProgram(), c.expectedIndex);
        EXPECT_EQ (currentPath (p), p.getInstrumentPath (c.expectedIndex));
    }

    // The audio follows the instrument: B's sample is twice as loud as A's.
    const float peakB = notePeak (p);
    EXPECT_GT (peakA, 0.01f);
    EXPECT_NEAR (peakB / peakA, 2.0f, 0.2f);
}

TEST_F (LoadingTest, IndexOutsideTheListWithoutPathLoadsNothing)
{
    writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    RecordingProcessor p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));
    p.takeReports();

    // With one instrument listed, -1, 1 and 99 all fall outside the list, and with no path given
    // nothing is queued.
    for (int index : { -1, 1, 99 })
    {
        SCOPED_TRACE (index);
        p.loadInstrument (index, {}, {}, false);
        EXPECT_FALSE (p.loadRequests.isPending());
    }
    p.setCurrentProgram (5);
    EXPECT_FALSE (p.loadRequests.isPending());
    waitForLoads (p);
    // No reports means the engine never read a file.
    EXPECT_TRUE (p.takeReports().empty());
}

TEST_F (LoadingTest, FailedLoadIsReportedOnceAndNotRetriedByAClick)
{
    const auto good = writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    auto old = desc ("Old", 0.25f);
    old.version = 199; // listed, but the reader refuses it
    const auto refused = writeInstrument (instruments, "B.qzk", old);
    const auto missing = folder() + "/Missing.qzk";

    ProcessorWithEditor p;
    auto dialogs = scriptDialogs (p);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    HostNotes host;
    p.addListener (&host);

    p.scanInstrumentFolder (folder());
    // The first scan's load tells the host once, with latency, parameter info and program all
    // flagged.
    ASSERT_TRUE (pumpUntil ([&] { return host.changes == 1; }));
    EXPECT_TRUE (host.latency && host.parameterInfo && host.program);
    EXPECT_TRUE (dialogs->messages.empty());
    ASSERT_EQ (p.getNumPrograms(), 2);

    struct Case
    {
        const char* name;
        int index;
        juce::String path;
        juce::String failedPath;
    };
    // A failing listed index names its listed path in the message; an unlisted path names itself.
    const Case cases[] {
        { "version 199", 1, {}, jpath (refused) },
        { "no such file", -1, missing, missing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialogs->messages.clear();
        host.changes = 0;

        p.loadInstrument (c.index, c.path, {}, false);
        ASSERT_TRUE (pumpUntil ([&] { return dialogs->messages.size() == 1; }));
        EXPECT_EQ (dialogs->messages[0].first, "Dravlin 2 Zede");
        EXPECT_EQ (dialogs->messages[0].second, "Unable to load this instrument: " + c.failedPath);
        EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
        // A failed load leaves A as the current instrument and index and sends the host no change.
        EXPECT_EQ (currentPath (p), jpath (good));
        EXPECT_EQ (p.loadRequests.currentIndex(), 0);
        EXPECT_EQ (host.changes, 0);

        // Asking again for the failed path does nothing.
        const auto generation = p.loadRequests.latestRequest();
        p.loadInstrument (c.index, c.path, {}, false);
        EXPECT_EQ (p.loadRequests.latestRequest(), generation);
        pumpFor (20);
        EXPECT_EQ (dialogs->messages.size(), 1u);

        // Another path first makes it loadable again.
        p.setCurrentProgram (0);
        ASSERT_TRUE (pumpUntil ([&] { return host.changes == 1; }));
        // After A's reload, the same request is accepted again and fails with a second message.
        p.loadInstrument (c.index, c.path, {}, false);
        ASSERT_TRUE (pumpUntil ([&] { return dialogs->messages.size() == 2; }));
        // Because the last load failed, asking for A again is a new request rather than nothing;
        // it gives the second host change and leaves A loaded for the next case.
        p.setCurrentProgram (0);
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_TRUE (pumpUntil ([&] { return host.changes == 2; }));
    }

    // The listener is removed here because host is destroyed before p at the end of the scope.
    p.removeListener (&host);
    editor.reset();
}

TEST_F (LoadingTest, FailedLoadWithoutEditorShowsNothingAndTellsTheHostNothing)
{
    writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    CTVX p;
    auto dialogs = scriptDialogs (p);
    HostNotes host;
    p.addListener (&host);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));

    p.loadInstrument (-1, folder() + "/Missing.qzk", {}, false);
    ASSERT_TRUE (waitForLoads (p));
    pumpFor (20);
    EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
    EXPECT_TRUE (dialogs->messages.empty());
    EXPECT_EQ (host.changes, 0);
    // host is declared after p and so destroyed first, so it must leave p's listeners here.
    p.removeListener (&host);
}

TEST_F (LoadingTest, ALoadPastTheMemoryBoundIsRefusedAndEveryInstancePlaysOn)
{
    constexpr uint64_t MiB = 1024 * 1024;
    const auto small = writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    const auto large = writeLargePoolInstrument (instruments, "Large.qzk", "Large");

    // The bound holds for every instance of the process together.
    struct Case
    {
        const char* name;
        uint64_t bound;
        bool otherHoldsLarge; // the other instance loads "Large" first
    };
    // At 2 MiB the 4 MiB pool is too big on its own; at 6 MiB one 4 MiB pool fits, but the other
    // instance's 4 MiB plus another 4 MiB for p would come to 8 MiB.
    const Case cases[] {
        { "past the bound alone", 2 * MiB, false },
        { "past the bound beside another instance's instrument", 6 * MiB, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both instances scan the same folder, so each starts on A before the bound is set.
        CTVX other, p;
        scriptDialogs (other);
        scriptDialogs (p);
        other.scanInstrumentFolder (folder());
        p.scanInstrumentFolder (folder());
        ASSERT_TRUE (waitForLoads (other));
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_EQ (currentPath (p), jpath (small));
        const float peakBefore = notePeak (p);
        ASSERT_GT (peakBefore, 0.01f);

        const ScopedLoadBound bound (c.bound);
        if (c.otherHoldsLarge)
        {
            other.loadInstrument (-1, jpath (large), {}, false);
            ASSERT_TRUE (waitForLoads (other));
            ASSERT_TRUE (other.loadRequests.lastLoadSucceeded());
        }

        p.loadInstrument (-1, jpath (large), {}, false);
        ASSERT_TRUE (waitForLoads (p));
        EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (currentPath (p), jpath (small));
        EXPECT_EQ (p.engine.name, "A");
        // The refused load must leave p's A untouched, at the peak it had before, and the other
        // instance must still sound.
        EXPECT_NEAR (notePeak (p), peakBefore, 0.01f) << "it plays on as before";
        EXPECT_GT (notePeak (other), 0.01f);
    }
}

TEST_F (LoadingTest, RapidSeriesOfRequestsLoadsOnlyTheLast)
{
    // The leading "0 " puts the blocker first in the list, so the scan's load is the one that
    // waits; A, B and C follow at indices 1 to 3.
    const auto blocker = writeMissingSampleInstrument (instruments, "0 Blocker.qzk", "Blocker");
    writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    writeInstrument (instruments, "B.qzk", desc ("B", 0.25f));
    const auto c = writeInstrument (instruments, "C.qzk", desc ("C", 0.5f));

    RecordingProcessor p;
    auto dialogs = scriptDialogs (p);
    dialogs->holdChooser = true;
    p.loaderWaitMs = 10;

    // The first load waits for the user to find its sample.
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
    ASSERT_EQ (requestedPath (p), jpath (blocker));

    // Three requests while the first load waits; each replaces the one before, so only C is left
    // requested.
    p.setCurrentProgram (1);
    p.setCurrentProgram (2);
    p.setCurrentProgram (3);
    EXPECT_EQ (requestedPath (p), jpath (c));
    EXPECT_TRUE (p.loadRequests.isPending());

    dialogs->heldChoosers[0] ({}); // cancelled
    // Answering the held chooser with an empty result lets the blocked job end, after which only
    // the newest request is run.
    ASSERT_TRUE (waitForLoads (p));

    // Only the blocker and C were read: A and B were replaced before any job started on them.
    EXPECT_EQ (p.instrumentsRead(), (std::vector<std::string> { "Blocker", "C" }));
    EXPECT_EQ (currentPath (p), jpath (c));
    EXPECT_EQ (p.loadRequests.currentIndex(), 3);
}

TEST_F (LoadingTest, PendingHoldsFromTheNewestRequestUntilItsJobEnds)
{
    writeMissingSampleInstrument (instruments, "A.qzk", "A");
    writeMissingSampleInstrument (instruments, "B.qzk", "B");

    RecordingProcessor p;
    auto dialogs = scriptDialogs (p);
    dialogs->holdChooser = true;
    p.loaderWaitMs = 10;
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
    const auto first = p.loadRequests.latestRequest();

    p.setCurrentProgram (1);
    const auto second = p.loadRequests.latestRequest();
    ASSERT_NE (first, second);

    // The older job ends while the newer one waits: still pending.
    dialogs->heldChoosers[0] ({});
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 2; }));
    // latestFinished now reports the first job, but isPending follows the newest request, whose
    // job is still held at its chooser.
    EXPECT_EQ (p.loadRequests.latestFinished(), first);
    EXPECT_TRUE (p.loadRequests.isPending());

    dialogs->heldChoosers[1] ({});
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.loadRequests.latestFinished(), second);
    EXPECT_EQ (p.engine.name, "B");
}

namespace
{
// Throws from a load job once, at a chosen place: inside the engine's read
// (an allocation), before it (the wait cursor) or after it (once the file
// has been read). The editor reports what the job ended with.
class ThrowingProcessor : public FailingProcessor
{
public:
    // engineRead reuses the base class's failNext; the other two places use the flags below.
    enum class Where { engineRead, waitCursor, afterRead };
    std::atomic<bool> throwAtCursor { false };
    std::atomic<bool> throwAfterRead { false };

    ThrowingProcessor()
    {
        // The hook runs once the file has been read; exchange(false) clears the flag as it reads
        // it, so only the next load throws.
        fileReadHookForTesting = [this]
        {
            if (throwAfterRead.exchange (false))
                throw std::runtime_error ("after the read");
        };
    }

    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }

    void throwNext (Where where)
    {
        switch (where)
        {
            case Where::engineRead: failNext = Failure::exception; break;
            case Where::waitCursor: throwAtCursor = true; break;
            case Where::afterRead: throwAfterRead = true; break;
        }
    }

    // Throws std::bad_alloc on the first call after throwNext(waitCursor), and from then on
    // behaves as the base class.
    void showWaitCursor (bool show) override
    {
        if (throwAtCursor.exchange (false))
            throw std::bad_alloc();
        FailingProcessor::showWaitCursor (show);
    }
};
} // namespace

TEST_F (LoadingTest, AnExceptionInALoadJobFailsTheLoadAndTheLoaderGoesOn)
{
    writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    writeInstrument (instruments, "B.qzk", desc ("B", 0.5f));

    using Where = ThrowingProcessor::Where;
    // A fresh processor for each place, each loaded with A before B is requested with the throw
    // armed.
    for (const auto where : { Where::engineRead, Where::waitCursor, Where::afterRead })
    {
        SCOPED_TRACE (static_cast<int> (where));
        ThrowingProcessor p;
        auto dialogs = scriptDialogs (p);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        p.scanInstrumentFolder (folder());
        ASSERT_TRUE (waitForLoads (p));

        p.throwNext (where);
        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForLoads (p));
        // After any of the three throws the load counts as failed, audio is no longer suspended,
        // no load is marked running, A stays current and B's path is kept as the failed one.
        EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
        EXPECT_FALSE (p.isSuspended());
        EXPECT_FALSE (p.loadRunning.load());
        EXPECT_EQ (currentPath (p), p.getInstrumentPath (0));
        EXPECT_EQ (p.loadRequests.failedPath(), p.getInstrumentPath (1));
        ASSERT_TRUE (pumpUntil ([&] { return dialogs->messages.size() == 1; }));
        EXPECT_EQ (dialogs->messages[0].second, "Unable to load this instrument: " + p.getInstrumentPath (1));
        if (where == Where::afterRead)
        {
            // B was read but never took effect: it is not heard while saves
            // and the program report A.
            EXPECT_EQ (p.getCurrentProgram(), 0);
            EXPECT_EQ (notePeak (p), 0.0f);
        }

        // The loader keeps working.
        p.setCurrentProgram (0);
        ASSERT_TRUE (waitForLoads (p));
        // B is asked for only after A's reload, because asking straight away for the failed B
        // again would be ignored by the no-retry rule.
        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForLoads (p));
        EXPECT_TRUE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (p.engine.name, "B");
        EXPECT_GT (notePeak (p), 0.01f);
        editor.reset();
    }
}

TEST_F (LoadingTest, DestructionWhileTheLoaderThreadWaitsForTheMessageThread)
{
    writeMissingSampleInstrument (instruments, "Blocker.qzk", "Blocker");

    struct Case
    {
        const char* name;
        bool letTheChooserOpen;
    };
    for (const auto& c : { Case { "hand-back not yet run", false }, Case { "chooser open", true } })
    {
        SCOPED_TRACE (c.name);
        forgetRememberedFolders();
        auto p = std::make_unique<RecordingProcessor>();
        auto dialogs = scriptDialogs (*p);
        dialogs->holdChooser = true;
        p->scanInstrumentFolder (folder());

        // One case destroys the processor while the job is already reading, the other once the
        // chooser for the missing sample is open.
        if (c.letTheChooserOpen)
            ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
        else
            ASSERT_TRUE (pumpUntil ([&] { return ! p->takeReports().empty(); })); // the job is reading

        const auto start = std::chrono::steady_clock::now();
        p.reset();
        // Destruction must not block on the waiting job; five seconds is the limit allowed.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));

        // What was posted or left open may still answer: it reaches nothing.
        pumpFor (20);
        for (auto& answer : dialogs->heldChoosers)
            answer ({});
        pumpFor (20);
    }
}

TEST_F (LoadingTest, ReleaseJoinsALoaderThatIsSlowToLeaveWithoutKillingIt)
{
    const auto a = writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    const auto blocker = writeMissingSampleInstrument (instruments, "Blocker.qzk", "Blocker");

    enum class When { loading, afterItsLoad, chooserOpen };
    struct Case
    {
        const char* name;
        When when;
    };
    const Case cases[] = {
        { "a load in flight", When::loading },
        { "the worker held after its load", When::afterItsLoad },
        { "a load waiting on the chooser", When::chooserOpen },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetRememberedFolders();
        auto p = std::make_unique<RecordingProcessor>();
        auto dialogs = scriptDialogs (*p);
        dialogs->holdChooser = true;

        // A busy machine: the worker is slow to come back from each job,
        // well past the half second after which a thread pool kills it.
        std::atomic<int> jobsLeft { 0 };
        // The hook sleeps 800 ms as each job ends and only then counts it, so a worker killed
        // during the sleep would never add to jobsLeft.
        p->loaderPool.setJobEndHookForTesting ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (800));
            jobsLeft.fetch_add (1);
        });

        switch (c.when)
        {
            case When::loading:
                p->loadInstrument (-1, jpath (a), {}, false);
                ASSERT_TRUE (pumpUntil ([&] { return ! p->takeReports().empty(); }));
                break;
            case When::afterItsLoad:
                p->loadInstrument (-1, jpath (a), {}, false);
                // Here the load has finished but the worker is still inside the 800 ms hook.
                ASSERT_TRUE (waitForLoads (*p));
                break;
            case When::chooserOpen:
                p->loadInstrument (-1, jpath (blocker), {}, false);
                ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
                break;
        }

        // Returns once the worker has left on its own: joined, never killed.
        p.reset();
        // One counted job shows that reset waited out the whole sleep rather than abandoning the
        // thread.
        EXPECT_EQ (jobsLeft.load(), 1);

        pumpFor (20);
        // Held choosers are answered after the processor is gone; their answers must reach
        // nothing.
        for (auto& answer : dialogs->heldChoosers)
            answer ({});
    }
}

TEST_F (LoadingTest, DestructionWhileTheFailureBoxIsOpenOnTheMessageThread)
{
    writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    auto p = std::make_unique<ProcessorWithEditor>();
    auto dialogs = scriptDialogs (*p);
    // Holding messages keeps the failure box open, so the processor can be destroyed while it is
    // showing.
    dialogs->holdMessages = true;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    p->scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (*p));

    p->loadInstrument (-1, folder() + "/Missing.qzk", {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldMessages.size() == 1; }));

    editor.reset();
    p.reset();
    // The box is closed only after the editor and processor are gone; the test passes if this and
    // the pumping that follows do not touch them.
    dialogs->heldMessages[0]();
    pumpFor (20);
}

TEST_F (LoadingTest, AfterAFailedLoadTheReloadBringsBackTheUsersSettingsOnlyWhereTheLoadChangedThem)
{
    const auto a = writeInstrument (instruments, "A.qzk", desc ("A", 0.25f));
    auto two = desc ("B", 0.5f);
    two.groupLevels = { 0.5f, 0.5f };
    const auto b = writeInstrument (instruments, "B.qzk", two);
    auto old = desc ("Old", 0.5f);
    old.version = 199;
    const auto refused = writeInstrument (instruments, "C.qzk", old);

    using Failure = FailingProcessor::Failure;
    struct Case
    {
        const char* name;
        juce::String path;
        Failure failure;
        bool reloads;
    };
    // The first two fail before the engine lets go of A, so A stays and there is nothing to
    // reload; the last two fail after B has begun to replace A, leaving the engine named B until
    // the reload.
    const Case cases[] {
        { "no such file", folder() + "/Missing.qzk", Failure::none, false },
        { "version 199", jpath (refused), Failure::none, false },
        { "aborted once the instrument was cleared", jpath (b), Failure::abort, true },
        { "out of memory once the instrument was cleared", jpath (b), Failure::exception, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetRememberedFolders();
        FailingProcessor p;
        scriptDialogs (p);

        p.reloadAfterFailedLoad(); // nothing has failed, nothing loaded: nothing to do
        EXPECT_FALSE (p.loadRequests.isPending());

        p.scanInstrumentFolder (folder());
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_EQ (currentPath (p), jpath (a));
        p.reloadAfterFailedLoad(); // the last load succeeded
        EXPECT_FALSE (p.loadRequests.isPending());

        // The user's settings and groups on the instrument loaded last.
        zk::relaxedStore (p.engine.settings.volumeDb, -20.0f);
        // Settings moved away from A's: volume, glide, group 0's pan and the current group.
        zk::relaxedStore (p.engine.settings.glideMs, 300.0f);
        p.engine.updateParameters();
        {
            // The group and current-group changes are made under the engine's structure lock.
            const ZInstrument::StructureLock lock (p.engine);
            zk::relaxedStore (p.engine.getGroup (0)->settings.pan, -0.5f);
            p.engine.setCurrentGroup (-1);
        }
        const auto before = saveState (p);

        p.failNext = c.failure;
        p.loadInstrument (-1, c.path, {}, false);
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_FALSE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (p.engine.name, c.reloads ? "B" : "A");
        // Even with the engine part-replaced, the saved state still matches the one taken on A.
        EXPECT_EQ (saveState (p), before);
        p.takeReports();

        const auto generation = p.loadRequests.latestRequest();
        p.reloadAfterFailedLoad();
        // A reload is queued only where the engine was cleared, as the new generation shows.
        EXPECT_EQ (p.loadRequests.latestRequest() != generation, c.reloads);
        ASSERT_TRUE (waitForLoads (p));
        // The reload reads A and nothing else; the cases that kept A read nothing.
        EXPECT_EQ (p.instrumentsRead(), c.reloads ? std::vector<std::string> { "A" } : std::vector<std::string> {});
        EXPECT_EQ (p.loadRequests.lastLoadSucceeded(), c.reloads);
        EXPECT_EQ (p.engine.name, "A");
        EXPECT_EQ (saveState (p), before);
        // The user's -20 dB volume is back after the reload.
        EXPECT_FLOAT_EQ (zk::relaxedLoad (p.engine.settings.volumeDb), -20.0f);
    }
}
