/*
 * Test instrument holding a pool of plain or streaming voices, chosen by the settings fixed in the
 * constructor, and serving refills for the shared engine thread. createVoices builds a new pool
 * without holding the lock and only swaps it in under poolMutex. threadCallback takes the same
 * lock, so the refill service waits for the swap instead of walking a pool that is being replaced.
 * attachEngineThread must be called before any refills are served, and the destructor undoes it
 * before freeing the voices.
 */
#include "VoicePoolInstrument.h"

VoicePoolInstrument::VoicePoolInstrument (bool streaming, bool int16Storage, int32_t streamFrames)
{
    settings.streaming = settings.streamingStored = streaming ? 1 : 0;
    settings.sample16Bit = settings.sample16BitStored = int16Storage ? 1 : 0;
    settings.streamFrames = settings.streamFramesStored = streamFrames;
    settings.velocityMinDb = -48;
    settings.velocitySpanDb = 0;
}

VoicePoolInstrument::~VoicePoolInstrument()
{
    if (attached)
    {
        // Unregisters before the voices are deleted, so the engine thread stops calling
        // threadCallback on this object first.
        ZEngineThread::removeClient (this);
        ZEngineThread::release();
    }
    deleteVoices();
}

void VoicePoolInstrument::createVoices (int count, std::function<std::unique_ptr<ZDSVoice>()> makeStreamingVoice)
{
    deleteVoices();
    std::vector<std::unique_ptr<ZVoice>> pool;
    for (int i = 0; i < count; ++i)
    {
        if (settings.streaming != 0)
        {
            auto v = makeStreamingVoice ? makeStreamingVoice() : std::make_unique<ZDSVoice>();
            v->allocateBuffers (settings.streamFrames, settings.sample16Bit != 0);
            pool.push_back (std::move (v));
        }
        else
        {
            pool.push_back (std::make_unique<ZVoice>());
        }
    }
    // Only the move happens under the lock, so the refill service is held up as briefly as
    // possible.
    const std::lock_guard<std::mutex> lock (poolMutex);
    voices = std::move (pool);
}

void VoicePoolInstrument::deleteVoices()
{
    // Voices are dropped before the pool is cleared.
    dropAllVoices();
    const std::lock_guard<std::mutex> lock (poolMutex);
    voices.clear();
}

void VoicePoolInstrument::stopAllVoices() noexcept
{
    for (auto& v : voices)
        if (v->isActive())
            v->stop();
}

void VoicePoolInstrument::dropAllVoices() noexcept
{
    for (auto& v : voices)
        v->drop();
}

void VoicePoolInstrument::threadCallback()
{
    const std::lock_guard<std::mutex> lock (poolMutex);
    // Streaming voices are created only when this setting is on, which is what makes the cast to
    // ZDSVoice below valid.
    if (settings.streaming == 0)
        return;
    for (auto& v : voices)
        static_cast<ZDSVoice&> (*v).processRefill();
}

void VoicePoolInstrument::attachEngineThread()
{
    // The flag makes repeat calls do nothing, and tells the destructor whether it must unregister.
    if (attached)
        return;
    ZEngineThread::addClient (this);
    ZEngineThread::retain();
    attached = true;
}
