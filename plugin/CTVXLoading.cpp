// Instrument loading: requests, the loader thread's load and state jobs, and
// the hand-back of a finished load to the message thread.
//
// A request takes the next load generation; the request's job ends it, so
// "pending" holds from the newest request until its job has ended. A job
// that finds a newer request already made when it starts is skipped: two
// threads requesting at once cannot leave an older load running last.
#include "CScopedSuspension.h"
#include "CTVX.h"

#include <exception>

namespace
{
// The cursor belongs to the message thread; the posted calls hold nothing
// of the processor.
void postWaitCursor (bool show)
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

bool isUsablePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}
} // namespace

// The jobs queued on the loader pool; each holds copies of what it needs.
struct CTVXLoadJob
{
    CTVX* owner;
    juce::String path;
    int index;
    juce::MemoryBlock state;
    uint32_t generation;
    uint64_t restoreToken;

    void operator()() const { owner->runLoadJob (path, index, state, generation, restoreToken); }
};

struct CTVXStateJob
{
    CTVX* owner;
    juce::String path;
    juce::MemoryBlock state;
    uint64_t restoreToken;

    void operator()() const { owner->runStateJob (path, state, restoreToken); }
};

//==============================================================================
// Requests

void CTVX::loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyState)
{
    requestLoad (index, std::move (path), std::move (state), applyState, nullptr);
}

void CTVX::resolveRequest (int& index, juce::String& path) const
{
    if (index < 0 || index >= instrumentFiles.size() || path.isNotEmpty())
    {
        for (int i = 0; i < instrumentFiles.size(); ++i)
        {
            if (instrumentFiles.getReference (i).getFullPathName().equalsIgnoreCase (path))
            {
                index = i;
                break;
            }
        }
    }
    else
    {
        path = instrumentFiles.getReference (index).getFullPathName();
    }
}

bool CTVX::wantsLoad (const juce::String& path, bool applyState) const
{
    // A click on the path asked for last does nothing, also after it
    // failed; a host restore of a path whose load failed tries again.
    const bool newPath = path.isNotEmpty() && path != requestedInstrumentPath;
    const bool retry = applyState && path.isNotEmpty() && path == requestedInstrumentPath
                       && path == failedInstrumentPath && ! loadPending.isPending();
    return newPath || retry;
}

juce::uint32 CTVX::readInstrumentColour (const juce::String& path)
{
    std::string scratch;
    return static_cast<juce::uint32> (ZInstrument::readFileHeader (path.toStdString(), scratch, false));
}

void CTVX::requestLoad (int index, juce::String path, juce::MemoryBlock state, bool applyState, HeldState* restore)
{
    const uint64_t restoreToken = restore != nullptr ? restore->token : 0;

    // The header is read for the overlay's colour, outside the lock (the
    // disk may be slow), before anything of the request takes effect.
    bool mayLoad;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        resolveRequest (index, path);
        if (path.isNotEmpty() && ! isUsablePath (path))
            return;
        mayLoad = wantsLoad (path, applyState);
    }
    const juce::uint32 colour = mayLoad ? readInstrumentColour (path) : 0;

    enum class Action { none, load, applyState };
    Action action = Action::none;
    uint32_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);

        if (wantsLoad (path, applyState))
            action = Action::load;
        else if (applyState && ! state.isEmpty())
            action = Action::applyState;

        if (action == Action::load)
        {
            generation = loadPending.request();
            requestedInstrumentPath = path;
            loadProgressFraction.store (-1.0f); // the bar waits for this load's first report
        }

        // A restore's kept block is set together with the load it waits for:
        // the one made here, or the one of its path already requested (and
        // its state job). No load requested before it can release it. It is
        // not kept when the instrument it names is loaded and there is
        // nothing to apply.
        if (restore != nullptr)
        {
            restore->held = true;
            restore->generation = action == Action::load ? generation : loadPending.latestRequest();
            restore->awaitsStateJob = action == Action::applyState;
            restore->awaitsLoad = true;
            const bool loaded = action == Action::none && ! loadPending.isPending() && path == currentInstrumentPath
                                && failedInstrumentPath.isEmpty();
            heldState = loaded ? HeldState {} : std::move (*restore);
        }
    }

    if (action == Action::load)
    {
        // With an editor open, host calls arrive on the message thread.
        if (juce::MessageManager::existsAndIsCurrentThread() && getActiveEditor() != nullptr)
            editorLoadStarted (juce::Colour (colour));
        else
            requestEditorRefresh();

        // Jobs not yet started are dropped; a running one is given a second
        // and is never interrupted.
        loaderPool.removeAllJobs (loaderWaitMs);
        loaderPool.addJob (CTVXLoadJob { this, path, index, std::move (state), generation, restoreToken });
    }
    else if (action == Action::applyState)
    {
        loaderPool.addJob (CTVXStateJob { this, path, std::move (state), restoreToken });
    }
}

void CTVX::reloadAfterFailedLoad()
{
    juce::String path;
    juce::MemoryBlock records;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        if (loadSucceeded.load() || ! loadedInstrumentLost)
            return;
        path = currentInstrumentPath;
        records = loadedRecords;
    }

    // Applied as a host restore applies them, so the user's settings come
    // back with the instrument.
    const bool withRecords = ! records.isEmpty();
    loadInstrument (-1, path, std::move (records), withRecords);
}

//==============================================================================
// Jobs (loader thread)

void CTVX::runLoadJob (juce::String path, int index, juce::MemoryBlock state, uint32_t generation, uint64_t restoreToken)
{
    if (CLoadGenerations::isNewer (loadPending.latestRequest(), generation))
    {
        loadPending.finish (generation); // superseded before it started
        return;
    }

    bool heldLoaded;
    try
    {
        heldLoaded = keepLoadedRecords();
    }
    catch (...)
    {
        loadPending.finish (generation); // no memory for the copy: nothing loads
        return;
    }

    postWaitCursor (true);
    bool succeeded = false;
    bool changed = true;
    {
        const ScopedSuspension suspension (*this);
        loadRunning.store (true);
        try
        {
            succeeded = engine.loadFromFile (path.toStdString());
        }
        catch (...)
        {
            // Out of memory or any other failure inside the engine: the
            // load failed, processing resumes.
            succeeded = false;
        }
        changed = engine.lastLoadChangedInstrument();
        loadRunning.store (false);

        try
        {
            const ZInstrument::StructureLock lock (engine);
            applyPendingSampleRate();
        }
        catch (...)
        {
        }
    }
    postWaitCursor (false);

    bool applied = false;
    if (succeeded)
    {
        try
        {
            applySavedState (std::move (state));
            applied = true;
        }
        catch (...)
        {
        }
    }

    // The new instrument counts as loaded once it has its settings, so no
    // save in between pairs its path with the defaults of its file.
    loadSucceeded.store (succeeded);
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        if (succeeded)
        {
            currentInstrumentPath = path;
            currentInstrumentIndex.store (index);
            loadedVendorName = juce::String::fromUTF8 (engine.vendor.c_str(), static_cast<int> (engine.vendor.size()));
            failedInstrumentPath.clear();
            engineHoldsLoaded = true;
        }
        else
        {
            failedInstrumentPath = path;
            if (! changed)
                engineHoldsLoaded = heldLoaded; // refused before it touched the instrument
        }
        loadedInstrumentLost = ! engineHoldsLoaded && currentInstrumentPath.isNotEmpty();
    }

    loadPending.finish (generation);

    // The kept host state goes once the instrument that replaces it has its
    // settings: the restore's own load, the load it waited for (unless a
    // state job brings its settings), or any load requested after it.
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        if (heldState.held && succeeded)
        {
            const bool ownLoad = restoreToken != 0 && restoreToken == heldState.token;
            const bool awaitedLoad = heldState.awaitsLoad && generation == heldState.generation && ! heldState.awaitsStateJob;
            if (ownLoad ? applied : (awaitedLoad || CLoadGenerations::isNewer (generation, heldState.generation)))
                heldState = {};
        }
    }

    if (getActiveEditor() != nullptr)
    {
        handBack.callAndAwait ([this, succeeded, path] (std::function<void()> finished)
        {
            onInstrumentLoaded (succeeded, path, std::move (finished));
        });
    }
}

void CTVX::runStateJob (juce::String path, juce::MemoryBlock state, uint64_t restoreToken)
{
    // Only onto the instrument the state names, and only when its load
    // succeeded.
    bool applies;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        applies = path.isNotEmpty() && path == currentInstrumentPath && failedInstrumentPath.isEmpty();
    }
    if (! applies)
        return;

    try
    {
        applySavedState (std::move (state));
    }
    catch (...)
    {
        return;
    }

    const std::lock_guard<std::mutex> lock (libraryMutex);
    if (heldState.held && restoreToken != 0 && heldState.token == restoreToken)
        heldState = {};
}

bool CTVX::keepLoadedRecords()
{
    juce::MemoryBlock records;
    const ZInstrument::StructureLock structure (engine);
    const std::lock_guard<std::mutex> lock (libraryMutex);
    const bool held = engineHoldsLoaded;
    if (held && currentInstrumentPath.isNotEmpty())
    {
        appendEngineRecords (records);
        loadedRecords.swapWith (records);
    }
    engineHoldsLoaded = false;
    return held;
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
