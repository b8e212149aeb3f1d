// The loader and the order of load requests without a host: a job that
// throws, a worker that never started, and the rules by which a restore's
// settings reach its instrument whatever other requests do meanwhile.

#include "CLoadRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// The upper bound on every wait here, so a stuck loader fails the test instead of hanging it.
constexpr auto safetyNet = std::chrono::seconds (20);

// The text's bytes without the terminating NUL; engines and rests are compared later through
// toString.
juce::MemoryBlock bytes (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

// The requests over a real loader, with an engine of one record: a load
// puts the path's records in it (or fails as scripted), a rest replaces them.
struct Library
{
    // A path missing from outcomes loads and changes the engine; {false, false} gives a load that
    // fails before touching it.
    struct Outcome
    {
        bool succeeded = true;
        bool changed = true;
    };

    CLoaderPool pool;
    // jobMaker only captures this in lambdas that run later, so it can be called before the
    // members declared after requests exist.
    CLoadRequests requests { pool, jobMaker() };
    std::map<juce::String, Outcome> outcomes; // by path; success when absent
    juce::MemoryBlock engine;                 // loader thread, or with the loader idle
    juce::String engineInstrument;            // the path whose load filled it
    std::vector<std::pair<juce::String, juce::String>> applied; // instrument, rest
    std::function<void()> inLoad;             // runs in each load; set with the loader idle

    // Stops the loader before any member goes, since queued jobs call back into this object.
    ~Library() { pool.stop(); }

    // Each load job becomes runLoad on the loader thread and each state job goes to runStateJob;
    // both hand a restore's rest to apply.
    CLoadRequests::JobMaker jobMaker()
    {
        CLoadRequests::JobMaker jobs;
        jobs.load = [this] (CLoadRequests::LoadJob job) -> CLoaderPool::Job { return [this, job] { runLoad (job); }; };
        jobs.state = [this] (CLoadRequests::StateJob job) -> CLoaderPool::Job
        {
            return [this, job] { requests.runStateJob (job, [this] (const juce::MemoryBlock& rest) { apply (rest); }); };
        };
        return jobs;
    }

    void runLoad (const CLoadRequests::LoadJob& job)
    {
        // A refused start means a newer request has replaced this one, so the job ends without
        // touching the engine.
        if (! requests.startLoad (job.generation))
            return;
        // The hook runs before engineChanging, so a load held here has not yet changed the engine.
        if (inLoad)
            inLoad();
        // Called before the engine is overwritten, with a function that returns the engine's bytes
        // at that moment.
        requests.engineChanging ([this] { return engine; });
        // For example, outcomes[pathQ] = {false, false} makes Q's load fail with engine and
        // engineInstrument left at P.
        const auto outcome = outcomes.count (job.path) != 0 ? outcomes.at (job.path) : Outcome {};
        if (outcome.changed)
        {
            engine = bytes (job.path.toRawUTF8());
            engineInstrument = job.path;
        }
        CLoadRequests::LoadResult result;
        result.succeeded = outcome.succeeded;
        result.changed = outcome.changed;
        // endLoad gets apply, through which a restore's settings can reach the engine at the end
        // of this load.
        requests.endLoad (job, result, [this] (const juce::MemoryBlock& rest) { apply (rest); });
    }

    void apply (const juce::MemoryBlock& rest)
    {
        // An empty rest changes nothing and adds nothing to applied, as the restore with nothing
        // to apply expects.
        if (rest.isEmpty())
            return;
        engine = rest;
        // Records the instrument the settings landed on, next to their text.
        applied.emplace_back (engineInstrument, rest.toString());
    }

    // Holds the loader with a running job until the returned promise is kept.
    std::promise<void> holdLoader()
    {
        std::promise<void> release;
        std::promise<void> running;
        auto started = running.get_future();
        // The job signals that it runs, then waits on the release; a promise dropped without a
        // value also ends the wait, since a broken promise makes its future ready.
        pool.addJob ([go = release.get_future().share(), running = std::make_shared<std::promise<void>> (std::move (running))]
        {
            running->set_value();
            go.wait();
        });
        // Returns only once the job runs, so the requests made next queue behind it.
        EXPECT_EQ (started.wait_for (safetyNet), std::future_status::ready);
        return release;
    }

    bool waitIdle()
    {
        const auto end = std::chrono::steady_clock::now() + safetyNet;
        // Idle means no pending request and a pool that reports no jobs.
        while (requests.isPending() || pool.getNumJobs() != 0)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        // The engine's bytes are appended at the end of the block, where the tests look for
        // "edited".
        requests.save (block, [this] (juce::MemoryBlock& dest) { dest.append (engine.getData(), engine.getSize()); });
        return block;
    }

    static juce::MemoryBlock restoreBlock (const juce::String& path, const char* rest)
    {
        // The path with its NUL, then the rest: for pathP and "project" that is 18 + 1 + 7 = 26
        // bytes.
        juce::MemoryBlock block (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
        block.append (rest, std::strlen (rest));
        return block;
    }

    CLoadRequests::Decision restore (const juce::String& path, const char* rest)
    {
        return requests.request (CLoadRequests::restore (path, bytes (rest), restoreBlock (path, rest)));
    }
};

const juce::String pathP = "/instruments/P.qzk";
const juce::String pathQ = "/instruments/Q.qzk";
} // namespace

TEST (LoaderPool, AJobThatThrowsEndsThereAndTheNextOneRuns)
{
    CLoaderPool pool;
    std::promise<void> secondRan;
    // The throwing job ends there, and the worker still takes the next one.
    ASSERT_TRUE (pool.addJob ([] { throw std::runtime_error ("a failing job"); }));
    ASSERT_TRUE (pool.addJob ([&] { secondRan.set_value(); }));
    EXPECT_EQ (secondRan.get_future().wait_for (safetyNet), std::future_status::ready);
    // 20000 ms matches the safety net's 20 seconds.
    EXPECT_TRUE (pool.waitForJobToEnd (pool.runningJob(), 20000));
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (LoaderPool, AWorkerThatCouldNotStartFailsEveryRequestAtOnce)
{
    CLoaderPool pool { CLoaderPool::WorkerFailsToStart {} };
    EXPECT_FALSE (pool.isStarted());
    EXPECT_FALSE (pool.addJob ([] {}));

    // The makers return empty jobs, since no job can run on this pool.
    CLoadRequests requests { pool, { [] (CLoadRequests::LoadJob) -> CLoaderPool::Job { return [] {}; },
                                     [] (CLoadRequests::StateJob) -> CLoaderPool::Job { return [] {}; } } };
    for (const auto& path : { pathP, pathQ })
    {
        SCOPED_TRACE (path);
        // Each path is refused at once, the second one after the first failure as well, and each
        // is recorded as failedPath.
        const auto decision = requests.request (CLoadRequests::path (path));
        EXPECT_EQ (decision.action, CLoadRequests::Action::failed);
        EXPECT_FALSE (requests.isPending()) << "nothing stays pending";
        EXPECT_FALSE (requests.lastLoadSucceeded());
        EXPECT_EQ (requests.failedPath(), path);
    }
}

TEST (LoadRequests, ARestoresSettingsReachItsInstrumentWhateverElseIsRequested)
{
    struct Case
    {
        const char* name;
        std::function<void (Library&)> play; // with P loaded and the loader free
        juce::String loaded;
        std::vector<std::pair<juce::String, juce::String>> applied;
        bool keptAfter; // saves still return the restored block
    };
    const std::vector<Case> cases {
        { "restored while another request's load of its instrument waits",
          [] (Library& l)
          {
              // Q's load waits behind the held job; the restore of Q rides on that load instead of
              // adding a state job, so the queue holds the held job and Q's load.
              auto release = l.holdLoader();
              ASSERT_EQ (l.requests.request (CLoadRequests::path (pathQ)).action, CLoadRequests::Action::load);
              EXPECT_EQ (l.restore (pathQ, "project").action, CLoadRequests::Action::applyState);
              EXPECT_EQ (l.pool.getNumJobs(), 2) << "no state job beside the load";
              release.set_value();
          },
          pathQ, { { pathQ, "project" } }, false },
        { "its state job dropped by a later load that fails before it changes anything",
          [] (Library& l)
          {
              // Q's load fails without changing the engine, so P and the restore's settings
              // applied to it stay.
              l.outcomes[pathQ] = { false, false };
              auto release = l.holdLoader();
              EXPECT_EQ (l.restore (pathP, "project").action, CLoadRequests::Action::applyState);
              l.requests.request (CLoadRequests::path (pathQ)); // drops the state job
              release.set_value();
          },
          pathP, { { pathP, "project" } }, false },
        { "its load dropped, then its instrument asked for again",
          [] (Library& l)
          {
              auto release = l.holdLoader();
              // The restore's load of Q is dropped by the request for P, then Q is asked for
              // again; its settings still land on Q, once.
              l.restore (pathQ, "project");
              l.requests.request (CLoadRequests::path (pathP));
              l.requests.request (CLoadRequests::path (pathQ));
              release.set_value();
          },
          pathQ, { { pathQ, "project" } }, false },
        { "replaced by a later request for another instrument",
          [] (Library& l)
          {
              auto release = l.holdLoader();
              // A request for Q after the restore of P: Q is loaded and the settings are never
              // applied.
              l.restore (pathP, "project");
              l.requests.request (CLoadRequests::path (pathQ));
              release.set_value();
          },
          pathQ, {}, false },
        { "restored after a later request for its instrument, while an older load of it runs",
          [] (Library& l)
          {
              // Only the first load blocks in inLoad until letGo; later loads pass straight
              // through.
              auto entered = std::make_shared<std::promise<void>>();
              auto inFirstLoad = entered->get_future();
              std::promise<void> letGo;
              l.inLoad = [entered, once = std::make_shared<std::atomic<bool>>(), go = letGo.get_future().share()]
              {
                  if (once->exchange (true))
                      return;
                  entered->set_value();
                  go.wait();
              };
              l.requests.request (CLoadRequests::path (pathQ)); // runs, held
              ASSERT_EQ (inFirstLoad.wait_for (safetyNet), std::future_status::ready);
              l.requests.request (CLoadRequests::path (pathP)); // queued
              l.requests.request (CLoadRequests::path (pathQ)); // queued, P dropped
              // Restoring Q while a queued request for Q waits and an older load of Q runs: the
              // settings are applied twice, both times on Q.
              EXPECT_EQ (l.restore (pathQ, "project").action, CLoadRequests::Action::applyState);
              letGo.set_value();
              ASSERT_TRUE (l.waitIdle());
              // Cleared with the loader idle, as the field requires.
              l.inLoad = nullptr;
          },
          pathQ, { { pathQ, "project" }, { pathQ, "project" } }, false },
        { "a restore of the loaded instrument with nothing to apply, after one from another system",
          [] (Library& l)
          {
              // A restore whose path comes from another system is kept, although nothing is loaded
              // from it.
              l.restore ("C:\\instruments\\Q.qzk", "other system");
              ASSERT_TRUE (l.requests.keepsRestore());
              // A restore of P with an empty rest applies nothing, and the kept restore is let go.
              l.requests.request (CLoadRequests::restore (pathP, {}, Library::restoreBlock (pathP, "")));
          },
          pathP, {}, false },
        { "its own load refused",
          [] (Library& l)
          {
              // Q's load fails without changing anything: P stays loaded, the restore stays kept,
              // and the program reported is Q's, 1.
              l.outcomes[pathQ] = { false, false };
              l.restore (pathQ, "project");
          },
          pathP, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh Library with P loaded as program 0.
        Library l;
        l.requests.setPrograms ({ pathP, pathQ });
        l.requests.request (CLoadRequests::program (0));
        ASSERT_TRUE (l.waitIdle());
        ASSERT_EQ (l.requests.currentPath(), pathP);

        c.play (l);
        ASSERT_TRUE (l.waitIdle());
        EXPECT_EQ (l.requests.currentPath(), c.loaded);
        EXPECT_EQ (l.applied, c.applied);
        if (! c.applied.empty())
        {
            EXPECT_EQ (l.engine.toString(), c.applied.back().second) << "the restore's settings are what the engine holds";
        }
        EXPECT_EQ (l.requests.keepsRestore(), c.keptAfter);
        // A kept restore reports Q's index, 1; otherwise the program is the index of the loaded
        // path in {P, Q}.
        EXPECT_EQ (l.requests.currentProgram(), c.keptAfter ? 1 : (c.loaded == pathP ? 0 : 1));

        // Unless the restore is still kept, a save holds what the engine has.
        l.engine = bytes ("edited");
        // Overwriting the engine after the loads tells a save taken from the engine apart from one
        // that returns the kept block.
        const auto saved = l.save();
        // The last six bytes, the length of "edited"; a kept block for Q ends in "roject" instead.
        const auto tail = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + saved.getSize() - 6, 6);
        EXPECT_EQ (tail == "edited", ! c.keptAfter);
    }
}

TEST (LoadRequests, TheIndexOfALoadIsTheOneOfTheListItEndsIn)
{
    Library l;
    l.requests.setPrograms ({ pathP, pathQ });
    auto release = l.holdLoader();
    // Index 1 is Q in the list as it stands now.
    l.requests.request (CLoadRequests::program (1)); // Q, second in this list
    l.requests.setPrograms ({ pathQ, pathP });       // a rescan while it waits
    release.set_value();
    ASSERT_TRUE (l.waitIdle());
    EXPECT_EQ (l.requests.currentPath(), pathQ);
    // Q is first in the new list, so its index and program are 0, not the 1 it was asked for by.
    EXPECT_EQ (l.requests.currentIndex(), 0);
    EXPECT_EQ (l.requests.currentProgram(), 0);
}
