// Instrument loading: requests, the loader thread's load and state jobs, and
// the hand-back of a finished load to the message thread.
//
// What a request does, and what a job's end changes, is decided in
// loadRequests; this file runs the jobs against the engine.
#include "CScopedSuspension.h"
#include "CTVX.h"

// The cursor belongs to the message thread; the posted call holds nothing of
// the processor.
void CTVX::showWaitCursor (bool show)
{
    juce::MessageManager::callAsync ([show]
    {
        if (! CDialogs::hasDisplay())
            return;
        if (show)
            juce::MouseCursor::showWaitCursor();
        else
            juce::MouseCursor::hideWaitCursor();
    });
}

CLoadRequests::JobMaker CTVX::makeJobs()
{
    CLoadRequests::JobMaker jobs;
    jobs.load = [this] (CLoadRequests::LoadJob job) -> CLoaderPool::Job
    {
        loadProgressFraction.store (-1.0f); // the bar waits for this load's first report
        return [this, job = std::move (job)] { runLoadJob (job); };
    };
    jobs.state = [this] (CLoadRequests::StateJob job) -> CLoaderPool::Job
    {
        return [this, job = std::move (job)] { runStateJob (job); };
    };
    return jobs;
}

//==============================================================================
// Requests

void CTVX::loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyState)
{
    CLoadRequests::Request r;
    r.index = index;
    r.path = std::move (path);
    r.rest = std::move (state);
    r.applyState = applyState;
    request (std::move (r));
}

juce::uint32 CTVX::readInstrumentColour (const juce::String& path)
{
    std::string scratch;
    return static_cast<juce::uint32> (ZInstrument::readFileHeader (path.toStdString(), scratch, false));
}

void CTVX::request (CLoadRequests::Request r)
{
    // The header is read for the overlay's colour before the request (the
    // disk may be slow); it decides nothing.
    const auto toLoad = loadRequests.pathToLoad (r);
    juce::uint32 colour = toLoad.has_value() ? readInstrumentColour (*toLoad) : 0;

    const auto decision = loadRequests.request (std::move (r));
    if (decision.action == CLoadRequests::Action::failed)
    {
        loadFailedAtOnce (decision.path);
        return;
    }
    if (decision.action != CLoadRequests::Action::load)
        return;

    // With an editor open, host calls arrive on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread() && getActiveEditor() != nullptr)
    {
        if (toLoad != decision.path)
            colour = readInstrumentColour (decision.path);
        editorLoadStarted (juce::Colour (colour));
    }
    else
    {
        requestEditorRefresh();
    }

    // The load is queued already; the job running when it was made is given
    // a second and never interrupted.
    loaderPool.waitForJobToEnd (decision.runningJob, loaderWaitMs);
}

void CTVX::loadFailedAtOnce (const juce::String& path)
{
    // As a load that ran and failed ends: the editor, if open, says so.
    if (getActiveEditor() == nullptr)
        return;
    handBack.call ([this, path] { onInstrumentLoaded (false, path, [] {}); });
}

void CTVX::reloadAfterFailedLoad()
{
    if (auto reload = loadRequests.reloadAfterFailure())
        request (std::move (*reload));
}

//==============================================================================
// Jobs (loader thread)

void CTVX::runLoadJob (const CLoadRequests::LoadJob& job)
{
    if (! loadRequests.startLoad (job.generation))
        return; // superseded before it started

    bool succeeded = false;
    try
    {
        {
            const ZInstrument::StructureLock structure (engine);
            loadRequests.engineChanging ([this]
            {
                juce::MemoryBlock records;
                appendEngineRecords (records);
                return records;
            });
        }
        showWaitCursor (true);
    }
    catch (...)
    {
        // Nothing of the instrument has changed: the load fails as one
        // refused before it began.
        const ScopedSuspension suspension (*this);
        const ZInstrument::StructureLock structure (engine);
        CLoadRequests::LoadResult result;
        result.changed = false;
        loadRequests.endLoad (job, result, [this] (const juce::MemoryBlock& rest) { applySavedState (rest); });
        handBackLoad (false, job.path);
        return;
    }

    {
        const ScopedSuspension suspension (*this);
        succeeded = readAndCommit (job);
    }

    try
    {
        showWaitCursor (false);
    }
    catch (...)
    {
    }
    handBackLoad (succeeded, job.path);
}

bool CTVX::readAndCommit (const CLoadRequests::LoadJob& job)
{
    const auto applyRest = [this] (const juce::MemoryBlock& rest) { applySavedState (rest); };

    loadRunning.store (true);
    bool read = false;
    try
    {
        read = engine.loadFromFile (job.path.toStdString());
    }
    catch (...)
    {
        // Out of memory or any other failure inside the engine: the load
        // failed.
        read = false;
    }
    loadRunning.store (false);

    CLoadRequests::LoadResult result;
    result.changed = engine.lastLoadChangedInstrument();
    try
    {
        if (fileReadHookForTesting)
            fileReadHookForTesting();

        // The load takes effect here, before processing resumes: from its
        // first sound the instrument has its settings, and saves and the
        // current program report it.
        result.succeeded = read;
        if (read)
            result.vendor = juce::String::fromUTF8 (engine.vendor.c_str(), static_cast<int> (engine.vendor.size()));
        const ZInstrument::StructureLock structure (engine);
        applyPendingSampleRate();
        return loadRequests.endLoad (job, result, applyRest);
    }
    catch (...)
    {
        // A file read but not taken into effect must not be heard while
        // saves and the program report the instrument before it: it goes,
        // and the load fails as one that cleared the instrument.
        const ZInstrument::StructureLock structure (engine);
        if (read)
        {
            engine.clear();
            result.changed = true;
        }
        result.succeeded = false;
        result.vendor = {};
        loadRequests.endLoad (job, result, applyRest);
        return false;
    }
}

void CTVX::handBackLoad (bool succeeded, const juce::String& path)
{
    if (getActiveEditor() == nullptr)
        return;
    try
    {
        handBack.callAndAwait ([this, succeeded, path] (std::function<void()> finished)
        {
            onInstrumentLoaded (succeeded, path, std::move (finished));
        });
    }
    catch (...)
    {
        // No memory for the hand-back: the editor's timer sees the end.
    }
}

void CTVX::runStateJob (const CLoadRequests::StateJob& job)
{
    // Applied as a load applies it: the active list is emptied and rebuilt,
    // so not while a block renders.
    const ScopedSuspension suspension (*this);
    const ZInstrument::StructureLock structure (engine);
    loadRequests.runStateJob (job, [this] (const juce::MemoryBlock& rest) { applySavedState (rest); });
}

//==============================================================================
// Completion (message thread)

void CTVX::onInstrumentLoaded (bool succeeded, const juce::String& path, std::function<void()> finished)
{
    if (getActiveEditor() != nullptr)
        editorLoadFinished (succeeded);

    if (succeeded)
    {
        updateHostDisplay (juce::AudioProcessor::ChangeDetails()
                               .withLatencyChanged (true)
                               .withParameterInfoChanged (true)
                               .withProgramChanged (true));
        finished();
        return;
    }

    // The box names the path of this load, even if another has been
    // requested since; the loader waits until it is closed.
    dialogs->showMessage (productName, "Unable to load this instrument: " + path, std::move (finished));
}

//==============================================================================
// Engine callbacks (loader thread)

bool CTVX::loadProgress (float fraction, const std::string&, const std::string&)
{
    loadProgressFraction.store (fraction);
    return ! loaderStopping.load();
}
