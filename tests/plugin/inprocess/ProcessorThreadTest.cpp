// How host calls meet a running load: prepareToPlay defers a rate the load
// applies, reset stays away from a load, the destructor stops a loader that
// waits for the message thread or is still loading.
#include "PluginTestSupport.h"
#include "ZVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>


// With no load running, the rate reaches the engine at once and nothing is left pending; 0 marks
// that no rate is pending.
TEST (ProcessorThread, PrepareToPlayAppliesTheRateAtOnceWhenFree)
{
    CTVX processor;
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.engine.getSampleRate(), 96000.0f);
    EXPECT_EQ (processor.pendingSampleRate.load(), 0.0);

    // Zero, negative and NaN rates are ignored, and the engine keeps 96000.
    for (double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
    {
        processor.prepareToPlay (bad, 256);
        EXPECT_EQ (processor.engine.getSampleRate(), 96000.0f);
    }
}

TEST (ProcessorThread, PrepareToPlayDuringALoadLeavesTheRateToTheLoad)
{
    CTVX processor;
    // Constructed with true, the holder acts as a load in progress for as long as it exists.
    StructureHolder load (processor, true);

    processor.prepareToPlay (22050.0, 256);
    // The engine keeps 44100 while the new rate waits in pendingSampleRate.
    EXPECT_EQ (processor.engine.getSampleRate(), 44100.0f);
    EXPECT_EQ (processor.pendingSampleRate.load(), 22050.0);

    // Finishing the load applies the pending 22050 and sets the pending value back to 0.
    load.finish (true);
    EXPECT_EQ (processor.engine.getSampleRate(), 22050.0f);
    EXPECT_EQ (processor.pendingSampleRate.load(), 0.0);
}

TEST (ProcessorThread, PrepareToPlayWaitsOutAShortHolderThatIsNoLoad)
{
    CTVX processor;
    // Constructed with false, the holder is not a load, so prepareToPlay waits for it rather than
    // deferring the rate. The other thread releases it after 20 ms.
    auto holder = std::make_unique<StructureHolder> (processor, false);
    std::thread releaser ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        holder->finish (false);
    });

    // Returns only after the release and then applies 48000 directly.
    processor.prepareToPlay (48000.0, 256);
    releaser.join();
    EXPECT_EQ (processor.engine.getSampleRate(), 48000.0f);
}

TEST (ProcessorThread, ResetReleasesSoundingVoicesButNotDuringALoad)
{
    TempDir dir;
    CTVX processor;
    processor.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (loadTone (processor, dir));

    juce::AudioBuffer<float> buffer (2, 64);
    auto midi = noteOnAt (60, 127, 0);
    processor.processBlock (buffer, midi);

    // Takes the first active voice. The note at sample 0 of a 64-sample block has not been
    // released yet.
    ZVoice* voice = nullptr;
    for (int i = 0; i < processor.engine.getNumVoices() && voice == nullptr; ++i)
        if (processor.engine.getVoice (i)->isActive())
            voice = processor.engine.getVoice (i);
    ASSERT_NE (voice, nullptr);
    ASSERT_FALSE (voice->isReleasing());

    {
        StructureHolder load (processor, true);
        processor.reset();
        // During the load, reset leaves the voice untouched.
        EXPECT_FALSE (voice->isReleasing());
        load.finish (true);
    }

    // Once the load is over, reset puts the voice into release, and it stays active while the
    // release runs.
    processor.reset();
    EXPECT_TRUE (voice->isActive());
    EXPECT_TRUE (voice->isReleasing());
}

TEST (ProcessorThread, DestructorWakesALoaderWaitingForTheMessageThread)
{
    // Nobody dispatches messages here, as when the message thread itself is
    // busy destroying the processor: the hand-back must give up.
    auto processor = std::make_unique<CTVX>();
    // handedBack starts as true, so only a call that returns false makes the check pass.
    std::atomic<bool> started { false }, ran { false }, handedBack { true };
    processor->loaderPool.addJob ([&, p = processor.get()]
    {
        started = true;
        handedBack = p->handBack.call ([&] { ran = true; });
    });
    // Waiting for the job to start means the destructor meets a job blocked in the hand-back, not
    // one still queued.
    while (! started)
        std::this_thread::yield();

    // Destroying the processor must make the blocked call return false without running its
    // function.
    processor.reset();
    EXPECT_FALSE (handedBack.load());
    EXPECT_FALSE (ran.load());

    // The cancelled call never runs later either.
    pumpMessagesUntil ([] { return false; }, 20);
    EXPECT_FALSE (ran.load());
}

// loadProgress keeps answering true until the processor is being destroyed. The job polls it every
// millisecond.
TEST (ProcessorThread, DestructorStopsARunningLoadThroughLoadProgress)
{
    auto processor = std::make_unique<CTVX>();
    std::atomic<bool> started { false }, finished { false };
    processor->loaderPool.addJob ([&, p = processor.get()]
    {
        started = true;
        // An engine load reports after every zone and stops on false.
        while (p->loadProgress (0.5f, "group", "sample"))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        finished = true;
    });
    while (! started)
        std::this_thread::yield();

    processor.reset(); // returns only once the job has ended
    EXPECT_TRUE (finished.load());
}

TEST (ProcessorThread, HandBackRunsOnTheMessageThreadAndWaits)
{
    CMessageHandBack handBack;
    std::atomic<bool> returned { false }, result { false };
    std::atomic<bool> onMessageThread { false };

    std::thread loader ([&]
    {
        result = handBack.call ([&] { onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
        returned = true;
    });

    // Dispatching messages on this thread lets the hand-back run; the loader stays blocked until
    // it has run.
    pumpMessagesUntil ([&] { return returned.load(); });
    loader.join();

    EXPECT_TRUE (result.load());
    EXPECT_TRUE (onMessageThread.load());

    // On the message thread itself the function runs at once.
    bool direct = false;
    EXPECT_TRUE (handBack.call ([&] { direct = true; }));
    EXPECT_TRUE (direct);

    // After cancelAll, call returns false and does not run its function, even on the message
    // thread.
    handBack.cancelAll();
    bool late = false;
    EXPECT_FALSE (handBack.call ([&] { late = true; }));
    EXPECT_FALSE (late);
}

TEST (ProcessorThread, MidiFifoKeepsOrderAcrossThreads)
{
    CMidiNoteFifo fifo;
    constexpr int total = 20000;
    std::atomic<bool> done { false };
    std::vector<int> received;

    std::thread producer ([&]
    {
        // Each index is split into two 7-bit data bytes, which the consumer joins back into 14
        // bits.
        for (int i = 0; i < total; ++i)
        {
            const CMidiNoteFifo::Message m { static_cast<uint8_t> (0x90), static_cast<uint8_t> (i & 0x7f),
                                             static_cast<uint8_t> ((i >> 7) & 0x7f) };
            // A full fifo refuses the push. The producer yields and retries, so no message is
            // skipped.
            while (! fifo.push (m))
                std::this_thread::yield();
        }
        done = true;
    });

    std::vector<CMidiNoteFifo::Message> batch (64);
    // Drains until the producer is done and nothing remains, so the last messages pushed are not
    // missed.
    while (! done || fifo.getNumReady() > 0)
    {
        const int n = fifo.pop (batch.data(), (int) batch.size());
        for (int i = 0; i < n; ++i)
            received.push_back (batch[(size_t) i][1] | (batch[(size_t) i][2] << 7));
    }
    producer.join();

    ASSERT_EQ (received.size(), (size_t) total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (received[(size_t) i], i & 0x3fff);
}

TEST (MidiFifo, FullFifoDropsTheNewestMessage)
{
    CMidiNoteFifo fifo;
    int pushed = 0;
    // Pushes until the fifo refuses.
    while (fifo.push ({ 0x90, static_cast<uint8_t> (pushed & 0x7f), 1 }))
        ++pushed;
    EXPECT_EQ (pushed, CMidiNoteFifo::capacity - 1); // one slot tells full from empty

    CMidiNoteFifo::Message first {};
    EXPECT_EQ (fifo.pop (&first, 1), 1);
    // The first message popped is note 0: the oldest messages are kept and the refused newest one
    // is lost.
    EXPECT_EQ (first[1], 0);
    // A null destination or a count of 0 returns 0.
    EXPECT_EQ (fifo.pop (nullptr, 4), 0);
    EXPECT_EQ (fifo.pop (&first, 0), 0);
}
