#include "CLoadRequests.h"

#include "CTVXState.h"

CLoadRequests::CLoadRequests (CLoaderPool& pool, JobMaker jobMaker) : loader (pool), makeJobs (std::move (jobMaker)) {}

//==============================================================================
// Requests

CLoadRequests::Request CLoadRequests::program (int index)
{
    Request r;
    r.index = index;
    return r;
}

CLoadRequests::Request CLoadRequests::path (juce::String path)
{
    Request r;
    r.path = std::move (path);
    return r;
}

CLoadRequests::Request CLoadRequests::restore (juce::String path, juce::MemoryBlock rest, juce::MemoryBlock block)
{
    Request r;
    r.path = std::move (path);
    r.rest = std::move (rest);
    r.applyState = true;
    r.restoredBlock = std::move (block);
    return r;
}

bool CLoadRequests::isUsablePath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}

void CLoadRequests::resolve (int& index, juce::String& path) const
{
    if (index < 0 || index >= programs.size() || path.isNotEmpty())
    {
        for (int i = 0; i < programs.size(); ++i)
        {
            if (programs[i].equalsIgnoreCase (path))
            {
                index = i;
                break;
            }
        }
    }
    else
    {
        path = programs[index];
    }
}

bool CLoadRequests::wantsLoad (const juce::String& path, bool applyState) const
{
    // A click on the path asked for last does nothing, also after it
    // failed; a host restore of a path whose load failed tries again.
    const bool newPath = path.isNotEmpty() && path != requestedInstrumentPath;
    const bool retry = applyState && path.isNotEmpty() && path == requestedInstrumentPath && path == failedInstrumentPath && ! loadPending.isPending();
    return newPath || retry;
}

int CLoadRequests::indexOf (const juce::String& path) const
{
    for (int i = 0; i < programs.size(); ++i)
        if (programs[i] == path)
            return i;
    return -1;
}

std::optional<juce::String> CLoadRequests::pathToLoad (const Request& request)
{
    auto index = request.index;
    auto path = request.path;
    const std::lock_guard<std::mutex> lock (mutex);
    resolve (index, path);
    if (path.isEmpty() || ! isUsablePath (path) || ! wantsLoad (path, request.applyState))
        return std::nullopt;
    return path;
}

CLoadRequests::Decision CLoadRequests::request (Request r)
{
    Decision decision;
    const std::lock_guard<std::mutex> lock (mutex);
    resolve (r.index, r.path);
    decision.path = r.path;

    const bool restore = r.restoredBlock.has_value();
    const auto keep = [&] (uint32_t generation)
    {
        kept = Kept { std::move (*r.restoredBlock), r.path, r.rest, ++lastToken, generation };
    };

    // A path that cannot name a file here (written on another system) loads
    // nothing. A restore of it is kept as if its load had failed: a load
    // already running when it came does not replace it.
    if (r.path.isNotEmpty() && ! isUsablePath (r.path))
    {
        if (restore)
            keep (loadPending.latestRequest());
        return decision;
    }

    if (wantsLoad (r.path, r.applyState))
    {
        const uint32_t generation = loadPending.request();
        requestedInstrumentPath = r.path;
        if (restore)
            keep (generation);

        // Jobs not yet started are dropped; a running one is left to finish.
        loader.dropQueuedJobs();
        decision.runningJob = loader.runningJob();
        bool queued = false;
        try
        {
            queued = loader.addJob (makeJobs.load ({ generation, r.path, r.index, listVersion, std::move (r.rest) }));
        }
        catch (...)
        {
        }

        if (queued)
        {
            decision.action = Action::load;
            return decision;
        }

        // No loader to run it: the load fails now, as one that ran would.
        failedInstrumentPath = r.path;
        loadSucceeded.store (false, std::memory_order_relaxed);
        loadPending.finish (generation);
        decision.action = Action::failed;
        return decision;
    }

    if (! r.applyState)
        return decision;

    if (restore)
    {
        // Its instrument's load is still to end: that load applies the
        // settings, whichever request made it.
        if (loadPending.isPending() && r.path == requestedInstrumentPath)
        {
            keep (loadPending.latestRequest());
            decision.action = Action::applyState;
            return decision;
        }
        // Otherwise its instrument is the one loaded (a failed one would
        // have been loaded again above): with nothing to apply, the project
        // is what the engine holds, and no earlier restore stays kept.
        if (r.rest.isEmpty())
        {
            kept.reset();
            return decision;
        }
        keep (loadPending.latestRequest());
    }
    else if (r.rest.isEmpty())
    {
        return decision;
    }

    const uint64_t token = restore ? kept->token : 0;
    try
    {
        loader.addJob (makeJobs.state ({ r.path, std::move (r.rest), token }));
    }
    catch (...)
    {
        // A restore's settings stay kept; saves return its block.
    }
    decision.action = Action::applyState;
    return decision;
}

std::optional<CLoadRequests::Request> CLoadRequests::reloadAfterFailure()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (loadSucceeded.load (std::memory_order_relaxed) || ! lost)
        return std::nullopt;

    // Applied as a host restore applies them, so the user's settings come
    // back with the instrument.
    Request r;
    r.path = currentInstrumentPath;
    r.rest = loadedRecords;
    r.applyState = ! r.rest.isEmpty();
    return r;
}

void CLoadRequests::setPrograms (juce::StringArray paths)
{
    const std::lock_guard<std::mutex> lock (mutex);
    programs = std::move (paths);
    ++listVersion;
    // Next and previous keep working after a rescan that still lists the
    // loaded instrument.
    currentInstrumentIndex.store (indexOf (currentInstrumentPath), std::memory_order_relaxed);
}

//==============================================================================
// Jobs

bool CLoadRequests::startLoad (uint32_t generation)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! CLoadGenerations::isNewer (loadPending.latestRequest(), generation))
    {
        heldLoadedAtStart = engineHoldsLoaded;
        return true;
    }
    loadPending.finish (generation);
    return false;
}

void CLoadRequests::engineChanging (const std::function<juce::MemoryBlock()>& readRecords)
{
    const std::lock_guard<std::mutex> lock (mutex);
    heldLoadedAtStart = engineHoldsLoaded;
    if (engineHoldsLoaded && currentInstrumentPath.isNotEmpty())
        loadedRecords = readRecords();
    engineHoldsLoaded = false;
}

bool CLoadRequests::keptIsLoaded() const
{
    return kept.has_value() && kept->path == currentInstrumentPath && engineHoldsLoaded;
}

void CLoadRequests::applyKept (const std::function<void (const juce::MemoryBlock&)>& applyRest, uint32_t byGeneration)
{
    try
    {
        applyRest (kept->rest);
        // A later load of its instrument, still to run, reads the file
        // again: it applies the settings once more, and the block is kept
        // until then.
        const bool laterLoadOfIt = loadPending.isPending() && requestedInstrumentPath == kept->path
                                   && CLoadGenerations::isNewer (loadPending.latestRequest(), byGeneration);
        if (! laterLoadOfIt)
            kept.reset();
    }
    catch (...)
    {
        // Not applied: saves go on returning the restored block.
    }
}

bool CLoadRequests::endLoad (const LoadJob& job, const LoadResult& result, const std::function<void (const juce::MemoryBlock&)>& applyRest)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (result.succeeded)
    {
        // The settings of the restore that names this instrument, whichever
        // request made the load; else those that came with the request.
        if (kept.has_value() && kept->path == job.path)
        {
            applyKept (applyRest, job.generation);
        }
        else
        {
            try
            {
                applyRest (job.rest);
            }
            catch (...)
            {
            }
        }

        currentInstrumentPath = job.path;
        currentInstrumentIndex.store (job.listVersion == listVersion ? job.index : indexOf (job.path), std::memory_order_relaxed);
        vendor = result.vendor;
        failedInstrumentPath.clear();
        engineHoldsLoaded = true;

        // A load requested after the restore replaces it.
        if (kept.has_value() && CLoadGenerations::isNewer (job.generation, kept->generation))
            kept.reset();
    }
    else
    {
        failedInstrumentPath = job.path;
        if (! result.changed)
            engineHoldsLoaded = heldLoadedAtStart; // refused before it touched the instrument

        // The restore's instrument is still there, and the state job that
        // carried its settings may have been dropped for this load.
        if (keptIsLoaded())
            applyKept (applyRest, job.generation);
    }
    lost = ! engineHoldsLoaded && currentInstrumentPath.isNotEmpty();
    loadSucceeded.store (result.succeeded, std::memory_order_relaxed);
    loadPending.finish (job.generation);
    return result.succeeded;
}

void CLoadRequests::runStateJob (const StateJob& job, const std::function<void (const juce::MemoryBlock&)>& applyRest)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (job.token != 0)
    {
        // A restore's: unless a newer restore or a load took its place.
        if (kept.has_value() && kept->token == job.token && keptIsLoaded())
            applyKept (applyRest, kept->generation);
        return;
    }

    // Only onto the instrument the settings name, while the engine holds it.
    if (job.path.isNotEmpty() && job.path == currentInstrumentPath && engineHoldsLoaded)
        applyRest (job.rest);
}

//==============================================================================
// Saves and the current program

juce::String CLoadRequests::savedPath() const
{
    auto path = currentInstrumentPath;
    if (juce::File::isAbsolutePath (path))
        path = juce::File (path).getFullPathName();
    return path;
}

bool CLoadRequests::appendWithoutEngine (juce::MemoryBlock& dest)
{
    // A restore that has not taken effect (pending, or failed until another
    // instrument loads) is saved as it came, so the project keeps the
    // user's instrument.
    if (kept.has_value())
    {
        dest.append (kept->block.getData(), kept->block.getSize());
        return true;
    }

    // Nothing has loaded yet: during the first load, the instrument asked for.
    if (currentInstrumentPath.isEmpty() && loadPending.isPending())
    {
        CTVXState::appendPath (dest, requestedInstrumentPath);
        return true;
    }

    // While a load may have changed the engine, the instrument loaded last
    // is saved with the settings and groups it had when that load began.
    if (! engineHoldsLoaded && currentInstrumentPath.isNotEmpty())
    {
        CTVXState::appendPath (dest, savedPath());
        dest.append (loadedRecords.getData(), loadedRecords.getSize());
        return true;
    }
    return false;
}

bool CLoadRequests::saveWithoutEngine (juce::MemoryBlock& dest)
{
    const std::lock_guard<std::mutex> lock (mutex);
    return appendWithoutEngine (dest);
}

void CLoadRequests::save (juce::MemoryBlock& dest, const std::function<void (juce::MemoryBlock&)>& appendEngineRecords)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (appendWithoutEngine (dest))
        return;
    CTVXState::appendPath (dest, savedPath());
    appendEngineRecords (dest);
}

int CLoadRequests::currentProgram()
{
    const std::lock_guard<std::mutex> lock (mutex);
    const int index = indexOf (kept.has_value() ? kept->path : currentInstrumentPath);
    return index >= 0 ? index : 0;
}

//==============================================================================
// Readings

juce::String CLoadRequests::currentPath()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return currentInstrumentPath;
}

juce::String CLoadRequests::requestedPath()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return requestedInstrumentPath;
}

juce::String CLoadRequests::loadedVendor()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return vendor;
}

juce::String CLoadRequests::failedPath()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return failedInstrumentPath;
}

bool CLoadRequests::keepsRestore()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return kept.has_value();
}
