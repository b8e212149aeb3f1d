#pragma once
// The order of load requests, kept in one place. Every request (a program, a
// path, a host restore, the editor's reload) is resolved against the program
// list, decided, numbered, recorded and queued on the loader in one step
// under this class's lock; every job's end is recorded under the same lock,
// and saves and the current program read the same records. So whichever
// thread gets there first, the answer is the one of the order the requests
// were numbered in.
//
// The rules:
// - A request for a path other than the one requested last loads it: the
//   jobs not yet started are dropped, a running one finishes. A request for
//   the path requested last loads nothing.
// - A host restore's block is kept: saves return it unchanged and the current
//   program is its instrument, until its settings have been applied, or a
//   load requested after it has succeeded. Its settings go with the load of
//   its instrument, whichever request made that load (a load already queued
//   or running included), or, when its instrument is the one loaded, with a
//   state job. They are applied by whatever ends with its instrument in the
//   engine, so dropping a queued job never loses them; while a later load
//   of its instrument is still to run (it reads the file again), the block
//   stays kept for that load to apply too.
// - A load takes effect at one moment, its commit: with processing still
//   suspended and the engine's structure held, its settings are applied and
//   it becomes the instrument that saves and the current program report.
//   Before that, both report the instrument loaded before.
//
// Locks: the engine's structure lock (taken by the caller) goes before this
// class's lock, which goes before the loader's. The callbacks given to the
// loader-thread calls run under this lock: they touch the engine only.

#include "CLoadGenerations.h"
#include "CLoaderPool.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>

class CLoadRequests
{
public:
    // A load job: what the request that queued it resolved.
    struct LoadJob
    {
        uint32_t generation = 0;
        juce::String path;
        int index = -1;
        uint32_t listVersion = 0; // the program list the index belongs to
        juce::MemoryBlock rest;   // settings that came with the request
    };

    // A state job: settings for the instrument loaded (token: the restore's).
    struct StateJob
    {
        juce::String path;
        juce::MemoryBlock rest;
        uint64_t token = 0;
    };

    // Makes the loader's jobs (the processor runs them).
    struct JobMaker
    {
        std::function<CLoaderPool::Job (LoadJob)> load;
        std::function<CLoaderPool::Job (StateJob)> state;
    };

    CLoadRequests (CLoaderPool& loader, JobMaker makeJobs);

    //==========================================================================
    // Requests: any thread but the loader's.
    struct Request
    {
        int index = -1;
        juce::String path;
        juce::MemoryBlock rest;  // settings to apply once the path is loaded
        bool applyState = false; // the rest applies also to the path requested last
        // A host restore: the whole block, kept for saves until it takes effect.
        std::optional<juce::MemoryBlock> restoredBlock;
    };
    static Request program (int index);
    static Request path (juce::String path);
    static Request restore (juce::String path, juce::MemoryBlock rest, juce::MemoryBlock block);

    enum class Action
    {
        none,       // nothing to do, or a path that cannot be opened here
        load,       // a load job was queued
        applyState, // settings were given to the pending load or a state job
        failed      // the loader is gone: the load failed at once
    };
    struct Decision
    {
        Action action = Action::none;
        juce::String path;          // resolved
        uint64_t runningJob = 0;    // the loader's job when the load was queued
    };
    Decision request (Request request);

    // The path a request would load (resolved), or nothing: for reading its
    // header before the request is made. Only a hint; request decides.
    std::optional<juce::String> pathToLoad (const Request& request);

    // The editor's reload after a failed load that lost the instrument: the
    // instrument loaded last with the settings it had. Nothing when no load
    // lost it.
    std::optional<Request> reloadAfterFailure();

    // Scans: the new program list (full paths, in program order).
    void setPrograms (juce::StringArray paths);

    //==========================================================================
    // Jobs: the loader's thread.

    // The load of `generation` starts: false (and ended) when a newer
    // request superseded it.
    bool startLoad (uint32_t generation);

    // Before the engine load may change the instrument, with the structure
    // held: the loaded instrument's records are kept for saves, read from
    // the engine by readRecords when it holds them.
    void engineChanging (const std::function<juce::MemoryBlock()>& readRecords);

    // The load's commit, with processing suspended and the structure held
    // (or, for a load that threw, wherever it ended). applyRest applies a
    // state's rest to the engine. True when the load succeeded.
    struct LoadResult
    {
        bool succeeded = false;
        bool changed = true;     // the engine load got as far as clearing the instrument
        juce::String vendor;     // the loaded instrument's vendor
    };
    bool endLoad (const LoadJob& job, const LoadResult& result, const std::function<void (const juce::MemoryBlock&)>& applyRest);

    // A state job, with the structure held.
    void runStateJob (const StateJob& job, const std::function<void (const juce::MemoryBlock&)>& applyRest);

    //==========================================================================
    // Saves and the current program: any thread.

    // What a save returns when it needs nothing of the engine: true with it
    // appended, false with nothing appended.
    bool saveWithoutEngine (juce::MemoryBlock& dest);
    // With the structure held: the whole save; appendEngineRecords appends
    // the engine's records.
    void save (juce::MemoryBlock& dest, const std::function<void (juce::MemoryBlock&)>& appendEngineRecords);

    // The program of the instrument a save reports; 0 when none is listed.
    int currentProgram();

    //==========================================================================
    // Readings: any thread.
    bool isPending() const noexcept { return loadPending.isPending(); }
    uint32_t latestFinished() const noexcept { return loadPending.latestFinished(); }
    uint32_t latestRequest() const noexcept { return loadPending.latestRequest(); }
    bool lastLoadSucceeded() const noexcept { return loadSucceeded.load (std::memory_order_relaxed); }
    int currentIndex() const noexcept { return currentInstrumentIndex.load (std::memory_order_relaxed); }
    juce::String currentPath();
    juce::String requestedPath();
    juce::String loadedVendor();
    juce::String failedPath();
    bool keepsRestore();

    // Tests: a load pending from elsewhere, and the lock held from another
    // thread.
    CLoadGenerations& generationsForTesting() noexcept { return loadPending; }
    std::mutex& mutexForTesting() noexcept { return mutex; }

    static bool isUsablePath (const juce::String& path);

private:
    // A host restore not yet in effect.
    struct Kept
    {
        juce::MemoryBlock block;     // returned by saves
        juce::String path;           // its instrument
        juce::MemoryBlock rest;      // its settings
        uint64_t token = 0;
        uint32_t generation = 0;     // the latest request when it came
    };

    void resolve (int& index, juce::String& path) const;
    bool wantsLoad (const juce::String& path, bool applyState) const;
    int indexOf (const juce::String& path) const;
    juce::String savedPath() const;
    bool appendWithoutEngine (juce::MemoryBlock& dest);
    bool keptIsLoaded() const; // its instrument is the one the engine holds
    // Applies the kept settings; the ending job's generation tells whether a
    // later load of its instrument is still to come.
    void applyKept (const std::function<void (const juce::MemoryBlock&)>& applyRest, uint32_t byGeneration);

    CLoaderPool& loader;
    JobMaker makeJobs;

    std::mutex mutex;
    juce::StringArray programs;               // full paths, in program order
    uint32_t listVersion = 0;
    juce::String requestedInstrumentPath;     // the path of the load requested last
    juce::String currentInstrumentPath;       // the instrument loaded last
    juce::String failedInstrumentPath;        // the path of the last finished load, if it failed
    juce::String vendor;                      // of the instrument loaded last
    CLoadGenerations loadPending;             // atomics: read without the lock
    std::atomic<bool> loadSucceeded { true };
    std::atomic<int> currentInstrumentIndex { -1 };
    std::optional<Kept> kept;
    uint64_t lastToken = 0;

    // The instrument loaded last as the user has it, while a load may have
    // changed the engine: its records are kept when a load starts and saved
    // until the engine holds a loaded instrument again (lost: a failed load
    // cleared it).
    bool engineHoldsLoaded = true;
    bool heldLoadedAtStart = true;
    bool lost = false;
    juce::MemoryBlock loadedRecords;
};
