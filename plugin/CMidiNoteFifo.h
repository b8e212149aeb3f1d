#pragma once
// Short MIDI messages handed from the audio thread to the editor without a
// lock or an allocation: one producer (the audio callback), one consumer
// (the editor on the message thread). A full FIFO drops the newest message;
// the engine has its own copy of every message, so only the on-screen
// keyboard and note buttons miss it.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

class CMidiNoteFifo
{
public:
    using Message = std::array<uint8_t, 3>;
    static constexpr int capacity = 1024;

    // Audio thread. False when the FIFO is full.
    bool push (const Message& message) noexcept;

    // Message thread. Takes up to maxCount messages in arrival order.
    int pop (Message* destination, int maxCount) noexcept;

    int getNumReady() const noexcept { return fifo.getNumReady(); }

    // Message thread: drops what is waiting, as a read would, so the audio
    // thread may go on pushing meanwhile.
    void clear() noexcept { fifo.read (fifo.getNumReady()); }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<Message, capacity> slots {};
};
