// The audio thread's calls allocate nothing and never wait for a lock that
// another thread holds: ZInstrument::renderBlock with every feature of the
// engine at work (notes, stealing, release triggers, group activation,
// controllers, pitch bend, LFO, filter and every effect; in-memory and
// streaming voices, the latter fed by the real engine thread), MIDI posted
// from the audio thread, and the tempo the host passes along.
//
// The allocation counter (CountingAllocator) is shared with the plug-in's
// audit.

#include "CountingAllocator.h"
#include "InstrumentKit.h"
#include "Signals.h"
#include "ZDSVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using realtime::Counts;
using realtime::Measured;

//==============================================================================
// The instrument under test.

struct Workload
{
    const char* name;
    bool streaming;
    bool int16Storage;
    ZInterpolation interpolation;
    ZVoiceMode voiceMode;
    ZLfoDestination lfoDestination;
};

constexpr int channelCount = 4; // two output pairs

void addGroupZones (InstrumentKit& kit, ZGroup* group)
{
    // A long looping ramp over the low keys (it keeps streaming voices
    // crossing chunks), a short DC sample without a loop over the high keys, and
    // a velocity layer on top of both.
    kit.addZone (group, ZoneDesc { .lowKey = 0, .highKey = 63, .releaseMs = 30.0f,
                                   .playMode = ZZonePlayMode::loop, .frames = 44100, .ramp = true });
    kit.addZone (group, ZoneDesc { .lowKey = 64, .highKey = 127, .keyGroup = 3, .dcValue = 9000, .frames = 6000 });
    kit.addZone (group, ZoneDesc { .lowVelocity = 100, .highVelocity = 127, .pan = 0.5f, .releaseMs = 5.0f,
                                   .playMode = ZZonePlayMode::loop, .frames = 30000, .ramp = true });
}

// Groups of every activation mode and pick mode, a release-trigger group,
// routing to both pairs and to a pair the block does not have.
void build (InstrumentKit& kit, const Workload& workload)
{
    auto& instrument = kit.instrument;
    auto& s = instrument.settings;
    s.streaming = workload.streaming ? 1 : 0;
    s.sample16Bit = workload.int16Storage ? 1 : 0;
    s.streamFrames = 4096;
    s.polyphony = 12; // fewer than the notes held: voices are stolen
    {
        ZInstrument::StructureLock lock (instrument);
        instrument.createVoices();
    }

    auto* always = kit.defaultGroup();
    addGroupZones (kit, always);

    struct GroupDesc
    {
        ZGroupActivation activation;
        ZZonePick pick;
        int outputPair;
        bool releaseTrigger;
    };
    const GroupDesc groups[] = {
        { ZGroupActivation::keySwitch, ZZonePick::roundRobin, 1, false },
        { ZGroupActivation::controllerRange, ZZonePick::random, 5, false },
        { ZGroupActivation::midiChannel, ZZonePick::totalRandom, 1, false },
        { ZGroupActivation::programChange, ZZonePick::layer, 0, false },
        { ZGroupActivation::always, ZZonePick::roundRobin, 0, true },
    };
    int index = 0;
    for (const auto& g : groups)
    {
        auto* group = kit.addGroup ("Group " + std::to_string (++index));
        auto& gs = group->settings;
        gs.activation = static_cast<int32_t> (g.activation);
        gs.zonePick = static_cast<int32_t> (g.pick);
        gs.outputPair = g.outputPair;
        gs.releaseTrigger = g.releaseTrigger ? 1 : 0;
        gs.releaseDecayMs = 200.0f;
        gs.keySwitchNote = 24 + index;
        gs.controller = 20;
        gs.controllerLow = 10;
        gs.controllerHigh = 90;
        gs.midiChannel = 2;
        gs.program = 3;
        addGroupZones (kit, group);
        instrument.activateGroup (group);
    }

    s.interpolation = workload.interpolation;
    s.voiceMode = static_cast<int32_t> (workload.voiceMode);
    s.glideMs = 20.0f;
    s.lfoDestination = static_cast<int32_t> (workload.lfoDestination);
    s.lfoDepthSource = static_cast<int32_t> (ZLfoDepthSource::modWheel);
    s.lfoDepth = 0.5f;
    s.lfoRateHz = 5.0f;
    s.filterType = 1;
    s.filterCutoff = 0.6f;
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delaySyncLeft = 2;
    instrument.setSampleRate (48000.0f);
    instrument.setTempo (100.0f, 4);
}

// One block of the host's script: its length and the MIDI posted before it.
struct ScriptBlock
{
    int length;
    std::vector<ZMidiEvent> events; // status carries the channel
    float tempo;
    bool parameterChange = false;
};

// Every kind of message the engine handles, in varying blocks (1 and 4096
// frames among them), at times inside, at the end of and past the block,
// and "now".
std::vector<ScriptBlock> makeScript (int blockCount)
{
    std::mt19937 rng (2024);
    auto pick = [&] (int n) { return static_cast<int> (rng() % static_cast<unsigned> (n)); };

    const int lengths[] = { 1, 4096, 64, 17, 512, 1, 333, 128, 7, 256, 2, 1024 };
    const int controllers[] = { 1, 6, 7, 8, 10, 11, 20, 64, 72, 73, 74, 75, 76, 91, 120, 121, 123 };

    std::vector<ScriptBlock> script;
    for (int b = 0; b < blockCount; ++b)
    {
        ScriptBlock block;
        block.length = lengths[b % std::size (lengths)];
        block.tempo = b % 7 == 0 ? 90.0f + static_cast<float> (pick (60)) : 100.0f;
        block.parameterChange = b % 5 == 0;
        auto post = [&] (int status, int channel, int data1, int data2) {
            const int time = pick (8) == 0 ? -1 : pick (block.length + 8);
            block.events.push_back ({ static_cast<uint8_t> (status | channel), static_cast<uint8_t> (data1),
                                      static_cast<uint8_t> (data2), time });
        };

        const int count = pick (12);
        for (int e = 0; e < count; ++e)
        {
            switch (pick (9))
            {
                case 0: case 1: case 2:
                    post (0x90, pick (4), 20 + pick (90), 1 + pick (127));
                    break;
                case 3: case 4:
                    post (pick (2) == 0 ? 0x80 : 0x90, pick (4), 20 + pick (90), 0);
                    break;
                case 5:
                {
                    const int number = controllers[pick (static_cast<int> (std::size (controllers)))];
                    post (0xB0, pick (4), number, number == 64 ? (pick (2) == 0 ? 127 : 0) : pick (128));
                    break;
                }
                case 6:
                    post (0xE0, pick (4), pick (128), pick (128));
                    break;
                case 7:
                    post (0xA0, pick (4), 20 + pick (90), pick (128));
                    break;
                default:
                    post (0xC0, pick (4), pick (6), 0);
                    break;
            }
        }
        script.push_back (std::move (block));
    }
    return script;
}

// Host-side output buffers, made before anything is measured.
struct Output
{
    Output() : channels (channelCount, std::vector<float> (4096))
    {
        for (auto& c : channels)
            pointers.push_back (c.data());
    }

    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

// The audio thread's part of one block: the MIDI it posts, the tempo it
// passes on, host parameter changes (a VST3 host delivers them inside its
// process call), the render.
int playBlock (ZInstrument& instrument, const ScriptBlock& block, Output& out) noexcept
{
    int dropped = 0;
    for (const auto& e : block.events)
        dropped += instrument.postMidiEventNoWait (e.status & 0xF0, e.status & 0x0F, e.data1, e.data2, e.time) ? 0 : 1;
    instrument.setTempo (block.tempo, 4);
    if (block.parameterChange)
    {
        instrument.updateParameters();
        instrument.updateGroupZones (1);
        instrument.updateAllZones();
    }
    instrument.renderBlock (out.pointers.data(), channelCount, block.length);
    return dropped;
}
// Waits (a second at most) until every streaming voice has the chunks it
// asked for.
void waitForRefills (const ZInstrument& instrument)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    auto ready = [&] {
        for (int v = 0; v < instrument.getNumVoices(); ++v)
            if (! static_cast<ZDSVoice*> (instrument.getVoice (v))->isStreamReady())
                return false;
        return true;
    };
    while (! ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

TEST (RealTime, TheCounterSeesAnAllocationOnTheMeasuredThreadOnly)
{
    static int* volatile kept; // the calls may not be left out
    const Counts before;
    {
        Measured measured;
        kept = new int (1);
        delete kept;
    }
    const Counts measured;
    std::thread other ([] { kept = new int (2); delete kept; });
    other.join();
    kept = new int (3);
    delete kept;
    const Counts after;
    EXPECT_GE (measured.allocations - before.allocations, 1);
    EXPECT_GE (measured.releases - before.releases, 1);
    EXPECT_EQ (after.allocations - measured.allocations, 0);
    EXPECT_EQ (after.releases - measured.releases, 0);

#if ZK_ALLOCATOR_HOOKS
    // The allocator's hooks see malloc too.
    ASSERT_GT (realtime::allocatorHooksInstalled(), 0);
    static void* (*volatile allocateBlock) (std::size_t) = std::malloc; // a call that cannot be left out
    const Counts beforeMalloc;
    {
        Measured measuredMalloc;
        std::free (allocateBlock (24));
    }
    const Counts afterMalloc;
    EXPECT_EQ (afterMalloc.allocations - beforeMalloc.allocations, 1);
    EXPECT_EQ (afterMalloc.releases - beforeMalloc.releases, 1);
#endif
}

TEST (RealTime, RenderAllocatesNothingInMemoryAndStreaming)
{
    const Workload workloads[] = {
        { "in memory, float, optimal, poly, LFO on pitch", false, false, ZInterpolation::optimal, ZVoiceMode::poly, ZLfoDestination::pitch },
        { "in memory, int16, linear, legato, LFO on pan", false, true, ZInterpolation::linear, ZVoiceMode::legato, ZLfoDestination::pan },
        { "streaming, int16, cubic, mono, LFO on volume", true, true, ZInterpolation::cubic, ZVoiceMode::mono, ZLfoDestination::volume },
        { "streaming, float, optimal, poly, LFO on pitch", true, false, ZInterpolation::optimal, ZVoiceMode::poly, ZLfoDestination::pitch },
    };
    const auto script = makeScript (150);

    for (const auto& workload : workloads)
    {
        SCOPED_TRACE (workload.name);
        InstrumentKit kit;
        build (kit, workload);
        Output out;

        int dropped = 0;
        bool sounded = false, streamed = ! workload.streaming;
        const Counts before;
        for (const auto& block : script)
        {
            {
                Measured measured;
                dropped += playBlock (kit.instrument, block, out);
            }
            sounded = sounded || firstNonZero (out.channels[0]) >= 0;
            if (! workload.streaming)
                continue;

            // As real time would, give the engine thread the time to serve
            // what the voices asked for, now and then.
            if (block.length >= 1024)
                waitForRefills (kit.instrument);
            // A voice past its first chunk plays what the engine thread read.
            for (int v = 0; v < kit.instrument.getNumVoices(); ++v)
            {
                auto* voice = static_cast<ZDSVoice*> (kit.instrument.getVoice (v));
                streamed = streamed || (voice->isActive() && voice->getPosition() > 4096.0 && voice->isStreamReady());
            }
        }
        const Counts after;

        EXPECT_EQ (after.allocations - before.allocations, 0) << "last size " << realtime::lastAllocationSize();
        EXPECT_EQ (after.releases - before.releases, 0);
        EXPECT_EQ (dropped, 0);
        EXPECT_TRUE (sounded) << "the script plays notes";
        EXPECT_TRUE (streamed) << "the engine thread fed the streaming voices";
    }
}

TEST (RealTime, RenderAndPostsNeverWaitForLocksOtherThreadsHold)
{
    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming ? "streaming" : "in memory");
        InstrumentKit kit;
        build (kit, { "", streaming, true, ZInterpolation::linear, ZVoiceMode::poly, ZLfoDestination::none });
        auto& instrument = kit.instrument;
        Output out;

        // Another thread holds every lock of the instrument: the MIDI queue
        // (an editor posting), the active-group list (an editor switching
        // groups) and the structure (a loader; the engine thread's refill
        // walk waits for it too). Parameter changes on the audio thread
        // defer their zone updates to it.
        std::promise<void> held, letGo;
        auto holder = std::async (std::launch::async, [&, go = letGo.get_future()] {
            std::scoped_lock locks (instrument.queueMutex, instrument.activeGroupsMutex, instrument.structureMutex);
            held.set_value();
            go.wait();
        });
        held.get_future().wait();

        const std::vector<ScriptBlock> blocked = {
            { 64, { { 0x90, 60, 100, 0 }, { 0xB0, 7, 100, 3 }, { 0xE0, 0, 80, 5 } }, 120.0f, true },
            { 1, {}, 120.0f, true },
            { 4096, { { 0x80, 60, 0, 10 } }, 121.0f, false },
        };
        auto audio = std::async (std::launch::async, [&] {
            int dropped = 0;
            for (const auto& block : blocked)
                dropped += playBlock (instrument, block, out);
            return dropped;
        });
        const bool finished = audio.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        letGo.set_value();
        holder.get();
        EXPECT_TRUE (finished) << "the audio thread waited for a lock";
        EXPECT_EQ (audio.get(), 0) << "posts that find the queue busy are kept";

        // Once the locks are free, what was posted meanwhile is played.
        playBlock (instrument, { 64, {}, 120.0f }, out);
        EXPECT_EQ (firstNonZero (out.channels[0]), 0);
    }
}
