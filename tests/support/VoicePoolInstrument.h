#pragma once
// Test-only instrument for voice tests: the narrow instrument view with a
// voice pool (plain or streaming voices), settable playing state, and the
// engine thread's refill service over the pool.

#include "ZDSVoice.h"
#include "ZEngineThread.h"
#include "ZInstrumentState.h"
#include "ZVoice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VoicePoolInstrument : public ZInstrumentState, public QZKThreadClient
{
public:
    // Zones built for this instrument stream when `streaming` is set, with
    // chunks of `streamFrames` frames, int16 or float storage.
    VoicePoolInstrument (bool streaming, bool int16Storage, int32_t streamFrames = 44100);
    ~VoicePoolInstrument() override;

    // Builds `count` voices of the kind the settings ask for (the factory,
    // when given, makes each streaming voice; the pool allocates its halves).
    void createVoices (int count, std::function<std::unique_ptr<ZDSVoice>()> makeStreamingVoice = {});
    void deleteVoices();
    ZVoice& voice (size_t index) { return *voices.at (index); }
    ZDSVoice& streamingVoice (size_t index) { return static_cast<ZDSVoice&> (*voices.at (index)); }
    size_t voiceCount() const noexcept { return voices.size(); }

    void stopAllVoices() noexcept override;
    void dropAllVoices() noexcept override;

    // Serves every pending refill of every voice (the engine thread's job).
    void threadCallback() override;

    // Registers with the shared engine thread (and starts it); the
    // destructor unregisters.
    void attachEngineThread();

    void setSampleRate (float rate) noexcept { zk::relaxedStore (sampleRate, rate); }
    void setPitchRatio (float ratio) noexcept { zk::relaxedStore (pitchRatio, ratio); }
    void setPitchGliding (bool gliding) noexcept { zk::relaxedStore (pitchGliding, gliding); }
    void setLfoOutput (float output) noexcept { zk::relaxedStore (lfoOutput, output); }
    void setLastNote (int32_t noteNumber) noexcept { zk::relaxedStore (lastNote, noteNumber); }

private:
    std::mutex poolMutex; // the refill service never walks a pool being rebuilt
    std::vector<std::unique_ptr<ZVoice>> voices;
    bool attached = false;
};
