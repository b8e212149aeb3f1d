#pragma once
// Test-only writer of instrument files ("*.qzk"). A test describes the file
// as records (strings, settings, image, layout, groups of zones with external
// or embedded samples) and gets its bytes. Counts and sizes can be made to
// lie, and the bytes can be cut at any point, to build corrupt files.

#include "ZSettings.h"
#include "ZZone.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One embedded sample record: the 24-byte header as written, then `data`.
// The header fields are written as given, so they may disagree with the data.
struct EmbeddedSampleRecord
{
    int32_t bytesPerSample = 2;
    int32_t sampleRate = 44100;
    int32_t numChannels = 1;
    int64_t numFrames = 0;
    std::vector<unsigned char> data;

    static EmbeddedSampleRecord fromInt16 (int32_t channels, const std::vector<int16_t>& interleaved, int32_t rate = 44100);
    static EmbeddedSampleRecord fromFloat (int32_t channels, const std::vector<float>& interleaved, int32_t rate = 44100);

    std::size_t sizeInFile() const noexcept { return 24 + data.size(); }
};

struct ZoneRecord
{
    std::string samplePath;
    // Written after the path in an embedded file when the path is empty or
    // met for the first time; a later zone with the same path has none.
    std::optional<EmbeddedSampleRecord> sample;
    ZZoneSettings settings = defaultSettings();

    // Full key and velocity range, root 60, 100 ms release, end beyond any
    // sample (the reader clamps it).
    static ZZoneSettings defaultSettings() noexcept;
};

struct GroupRecord
{
    std::string name;
    ZGroupSettings settings = defaultSettings();
    std::vector<ZoneRecord> zones;
    std::optional<int32_t> zoneCountOverride; // written instead of zones.size()

    static ZGroupSettings defaultSettings() noexcept;
};

struct InstrumentRecord
{
    std::array<char, 4> magic { 'Q', 'Z', 'K', ' ' };
    int32_t version = 200;
    uint8_t embedded = 0;
    std::string name = "Test Instrument";
    std::string vendor = "Test Vendor";
    ZInstrumentSettings settings = defaultSettings();
    std::string info;
    std::vector<unsigned char> image;
    std::optional<int32_t> imageSizeOverride;   // written instead of image.size()
    std::string layout = "<Player/>";
    std::vector<std::string> strings;
    std::optional<int32_t> stringCountOverride;
    std::vector<GroupRecord> groups;
    std::optional<int32_t> groupCountOverride;

    // The defaults of a new instrument, in-memory 16-bit samples, 8 voices.
    static ZInstrumentSettings defaultSettings() noexcept;
};

// A zone of the sample at `path` over keys lowKey..highKey with root key
// `root`; the other settings as ZoneRecord's defaults.
ZoneRecord zoneRecord (const std::string& path, int root, int lowKey, int highKey);

// A group with its activation mode and active flag; the other settings as
// GroupRecord's defaults.
GroupRecord groupRecord (const std::string& name, ZGroupActivation activation, int active);

// Where the writer put things, for tests that patch or cut a file.
struct InstrumentFileLayout
{
    std::size_t settingsOffset = 0;
    std::size_t imageSizeOffset = 0;
    std::size_t groupCountOffset = 0;
    std::vector<std::size_t> groupOffsets;        // start of each group entry
    std::vector<std::size_t> zoneCountOffsets;    // per group
    std::vector<std::size_t> zoneOffsets;         // start of each zone entry, file order
    std::vector<std::size_t> sampleRecordOffsets; // each embedded record's header
    std::vector<std::size_t> zoneSettingsOffsets; // each zone's 608-byte record
};

class InstrumentFileWriter
{
public:
    static std::vector<unsigned char> build (const InstrumentRecord& record, InstrumentFileLayout* layout = nullptr);

    // Corruption helpers.
    static std::vector<unsigned char> truncated (std::vector<unsigned char> bytes, std::size_t size);
    static void patchInt32 (std::vector<unsigned char>& bytes, std::size_t offset, int32_t value);
    static void patchInt64 (std::vector<unsigned char>& bytes, std::size_t offset, int64_t value);
};
