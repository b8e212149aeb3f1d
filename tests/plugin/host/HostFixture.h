#pragma once
// A private home folder whose settings file remembers an instruments folder
// made for the test, so the bundle's processor scans it at construction and
// loads its first instrument, as it does for a user.

#include "HostLoader.h"
#include "RememberedInstrumentsFolder.h"
#include "ScopedHome.h"
#include "TempDir.h"
#include "ToneInstrument.h"
#include "ZSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

class HostFixtureHome : public ScopedHome
{
public:
    // Writes an instrument into the instruments folder; its path.
    std::string addInstrument (const std::string& fileName, const ToneInstrumentDesc& desc)
    {
        return instruments.write (fileName, buildToneInstrument (desc));
    }

    // Writes a file of the given bytes into the instruments folder; its path.
    std::string addFile (const std::string& fileName, const std::vector<unsigned char>& bytes)
    {
        return instruments.write (fileName, bytes);
    }

    // The path of a file in the instruments folder, as saves name it.
    std::string instrumentPath (const std::string& fileName) const { return instruments.file (fileName); }

    // False when the settings file could not be saved.
    [[nodiscard]] bool rememberInstrumentsFolder() const { return ::rememberInstrumentsFolder (instruments.path().string()); }

    // Two instruments, "A Tone" on output pair 0 and "B Tone" on pair 5,
    // in the remembered folder; false when the settings file was not saved.
    [[nodiscard]] bool addTwoTones()
    {
        ToneInstrumentDesc first, second;
        first.name = "A Tone";
        second.name = "B Tone";
        second.outputPair = 5;
        addInstrument ("A.qzk", first);
        addInstrument ("B.qzk", second);
        return rememberInstrumentsFolder();
    }

private:
    TempDir instruments;
};

// Runs the message loop for a moment (the test thread is the message
// thread). What was posted before the call runs in the first pass, however
// late this thread gets to it on a busy machine.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    while (juce::Time::getMillisecondCounter() < end);
}

// Runs the message loop until done() holds; false when it never does.
template <typename Done>
bool pumpMessagesUntil (Done done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pumpMessages (20);
    return done();
}

// Renders blocks, with a note-on in each, until the loaded instrument sounds
// (loads run on the plug-in's loader thread) on the given output pair, or on
// any pair when it is -1; false on time-out.
inline bool renderUntilSound (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, int pair = -1,
                       int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 120), 0);
        buffer.clear();
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if ((pair < 0 || ch / 2 == pair) && buffer.getMagnitude (ch, 0, buffer.getNumSamples()) > 0.0f)
                return true;
        pumpMessages (5);
    }
    return false;
}

// The loudest output sample of two blocks after a note-on (the note is then
// released and rung out).
inline float notePeak (juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (127)), 0);
    float peak = 0.0f;
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    for (int block = 0; block < 30; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }
    return peak;
}

// Plays notes until the peak satisfies `wanted` (a load runs meanwhile).
inline float waitForPeak (juce::AudioPluginInstance& p, const std::function<bool (float)>& wanted, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    float peak = notePeak (p);
    while (! wanted (peak) && juce::Time::getMillisecondCounter() < end)
    {
        pumpMessages (5);
        peak = notePeak (p);
    }
    return peak;
}

// The plug-in's own block inside a host state (the component's part).
inline juce::MemoryBlock componentOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// The plug-in's own block of a save made now.
inline juce::MemoryBlock componentState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock hostState;
    p.getStateInformation (hostState);
    return componentOf (hostState);
}

// JUCE's wrapper ends a component block with its own trailer: an int64 0,
// its private data, their int64 size and "JUCEPrivateData".
constexpr size_t trailerTagBytes = 15;

// The size field of a component block's trailer (the block ends with one).
inline juce::uint64 trailerSize (const juce::MemoryBlock& component)
{
    juce::uint64 size = 0;
    component.copyTo (&size, (int) (component.getSize() - trailerTagBytes - sizeof (size)), sizeof (size));
    return juce::ByteOrder::swapIfBigEndian (size);
}

// The plug-in's bytes of a component block, without the wrapper's trailer.
inline juce::MemoryBlock pluginBytesOf (const juce::MemoryBlock& component)
{
    constexpr size_t tagBytes = trailerTagBytes;
    constexpr size_t sizeBytes = sizeof (juce::uint64);
    const auto total = component.getSize();
    const auto* bytes = static_cast<const char*> (component.getData());
    if (total < tagBytes + 2 * sizeBytes || std::memcmp (bytes + total - tagBytes, "JUCEPrivateData", tagBytes) != 0)
        return component;
    const auto privateBytes = trailerSize (component);
    if (privateBytes > total - tagBytes - 2 * sizeBytes)
        return component;
    return juce::MemoryBlock (bytes, (size_t) (total - tagBytes - 2 * sizeBytes - privateBytes));
}

// The instrument a component block names: its UTF-8 path, up to the NUL.
inline std::string instrumentPathOf (const juce::MemoryBlock& component)
{
    if (component.isEmpty())
        return {};
    const auto* bytes = static_cast<const char*> (component.getData());
    const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, component.getSize()));
    return nul != nullptr ? std::string (bytes, nul) : std::string();
}

// Whether the plug-in's part of a component block holds records after its
// path (a save during the first load names the instrument asked for alone).
inline bool holdsRecords (const juce::MemoryBlock& component)
{
    const auto path = instrumentPathOf (component);
    return ! path.empty() && pluginBytesOf (component).getSize() > path.size() + 1;
}

// The instrument gain (dB) a component block holds in its settings record.
inline std::optional<float> savedVolumeDb (const juce::MemoryBlock& component)
{
    const auto own = pluginBytesOf (component);
    const auto path = instrumentPathOf (own);
    const auto at = path.size() + 1 + offsetof (ZInstrumentSettings, volumeDb);
    if (path.empty() || own.getSize() < at + sizeof (float))
        return std::nullopt;
    float db = 0.0f;
    std::memcpy (&db, static_cast<const char*> (own.getData()) + at, sizeof (db));
    return db;
}

// A block in a line: size, instrument, a hash, and where it first differs
// from `expected` when one is given.
inline std::string describeBlock (const juce::MemoryBlock& block, const juce::MemoryBlock* expected = nullptr)
{
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (size_t i = 0; i < block.getSize(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;

    std::ostringstream out;
    const auto path = instrumentPathOf (block);
    out << block.getSize() << " bytes naming " << (path.empty() ? "no instrument" : "\"" + path + "\"") << ", hash "
        << std::hex << hash << std::dec << ", " << pluginBytesOf (block).getSize() << " of them the plug-in's";
    if (const auto db = savedVolumeDb (block))
        out << ", gain " << *db << " dB";
    if (expected != nullptr)
    {
        const auto* wanted = static_cast<const unsigned char*> (expected->getData());
        const auto common = std::min (block.getSize(), expected->getSize());
        size_t at = 0;
        while (at < common && bytes[at] == wanted[at])
            ++at;
        if (at == common && block.getSize() == expected->getSize())
            out << "; as expected";
        else if (at == common)
            out << "; expected " << expected->getSize() << " bytes, the same up to byte " << at;
        else
            out << "; first differs at byte " << at << " (" << int (bytes[at]) << ", expected " << int (wanted[at])
                << ") of the expected " << expected->getSize() << " bytes";
    }
    return out.str();
}

// The loudest sample on each output pair over two blocks after a note-on,
// played once whatever sounded before has been silenced; the note is then
// released.
inline std::vector<float> notePeaks (juce::AudioPluginInstance& p, int blockSize = 128)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    for (int block = 0; block < 20; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    std::vector<float> peaks ((size_t) (buffer.getNumChannels() / 2), 0.0f);
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2 * (int) peaks.size(); ++ch)
            peaks[(size_t) ch / 2] = std::max (peaks[(size_t) ch / 2], buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    }
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    p.processBlock (buffer, midi);
    return peaks;
}

// What an instance plays and reports, for a failure's message: a note's
// peak on each output, the current program and a save now (against the
// expected block when one is given).
inline std::string describeInstance (juce::AudioPluginInstance& p, const juce::MemoryBlock* expected = nullptr)
{
    std::ostringstream out;
    out << "heard:";
    const auto peaks = notePeaks (p);
    bool any = false;
    for (size_t pair = 0; pair < peaks.size(); ++pair)
        if (peaks[pair] > 0.0f)
        {
            out << " Output " << pair + 1 << " " << peaks[pair] << ";";
            any = true;
        }
    out << (any ? " nothing elsewhere" : " nothing") << "; program " << p.getCurrentProgram();
    const auto saved = componentState (p);
    out << "; save: " << describeBlock (saved, expected);
    return out.str();
}

// Waits for the end of a load as a host sees it: two saves in a row are the
// same and name the instrument at `path` with its records (and, when
// `program` is not -1, the host reports that program). A load takes effect
// at one moment: from then on its instrument plays with its settings and
// saves report it, while its first sound says nothing of the saves. The
// message loop runs meanwhile; the time-out only guards against a hang. The
// settled save's block goes to `settled` when given.
inline ::testing::AssertionResult waitForInstrument (juce::AudioPluginInstance& p, const std::string& path, int program = -1,
                                                     juce::MemoryBlock* settled = nullptr, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    auto last = componentState (p);
    for (;;)
    {
        pumpMessages (5);
        auto now = componentState (p);
        if (now == last && instrumentPathOf (now) == path && holdsRecords (now)
            && (program < 0 || p.getCurrentProgram() == program))
        {
            if (settled != nullptr)
                *settled = std::move (now);
            return ::testing::AssertionSuccess();
        }
        last = std::move (now);
        if (juce::Time::getMillisecondCounter() >= end)
        {
            std::error_code error;
            const auto bytes = std::filesystem::file_size (path, error);
            return ::testing::AssertionFailure() << "no settled save of \"" << path << "\""
                                                 << (program >= 0 ? " as program " + std::to_string (program) : std::string())
                                                 << " within " << timeoutMs << " ms; program " << p.getCurrentProgram() << " of "
                                                 << p.getNumPrograms() << ", last save " << describeBlock (last) << "; the file "
                                                 << (error ? "cannot be read: " + error.message() : std::to_string (bytes) + " bytes")
                                                 << ", the remembered folder \"" << rememberedInstrumentsFolder() << "\"";
        }
    }
}
