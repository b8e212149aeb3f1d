/*
 * Turns an InstrumentRecord into the bytes of an instrument file in one fixed order. The header
 * comes first, then raw settings, info, image, layout and strings, then each group with its zones.
 * Each zone has a path, an optional embedded sample record and raw settings. Integers and settings
 * structs are copied in host order, which the static_assert pins to little-endian. The optional
 * overrides replace counts and sizes while the real contents are still written. The offsets
 * collected in InstrumentFileLayout let tests aim patchInt32, patchInt64 or truncated at exact
 * fields.
 */
#include "InstrumentFileWriter.h"

#include "EmbeddedRecordWriter.h"

#include <bit>
#include <cstring>
#include <set>
#include <stdexcept>

namespace
{
// Appends to a caller's vector, so position() is always the offset of the next byte written.
class ByteSink
{
public:
    explicit ByteSink (std::vector<unsigned char>& out) : bytes (out) {}

    std::size_t position() const noexcept { return bytes.size(); }

    void raw (const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        bytes.insert (bytes.end(), p, p + size);
    }

    // Host order is little-endian on every platform we build for; the static
    // asserts on the records rely on the same.
    void int32 (int32_t value) { raw (&value, sizeof (value)); }
    void int64 (int64_t value) { raw (&value, sizeof (value)); }

    // Text followed by one zero byte; an empty string is a single zero.
    void cstring (const std::string& text)
    {
        raw (text.data(), text.size());
        bytes.push_back (0);
    }

private:
    // A reference: build also appends to the same vector directly (appendEmbeddedHeader), and both
    // writers stay in order because each appends at the end.
    std::vector<unsigned char>& bytes;
};

static_assert (std::endian::native == std::endian::little, "instrument files are little-endian");
} // namespace

namespace
{
// numFrames is the value count divided by channels: 10 int16 values in 2 channels give 5 frames
// and 20 data bytes; 7 values give 3 frames but still 14 bytes.
template <typename T>
EmbeddedSampleRecord recordOf (int32_t channels, const std::vector<T>& interleaved, int32_t rate)
{
    EmbeddedSampleRecord r;
    r.bytesPerSample = static_cast<int32_t> (sizeof (T));
    r.sampleRate = rate;
    r.numChannels = channels;
    r.numFrames = static_cast<int64_t> (interleaved.size()) / channels;
    r.data.resize (interleaved.size() * sizeof (T));
    std::memcpy (r.data.data(), interleaved.data(), r.data.size());
    return r;
}
} // namespace

EmbeddedSampleRecord EmbeddedSampleRecord::fromInt16 (int32_t channels, const std::vector<int16_t>& interleaved, int32_t rate)
{
    return recordOf (channels, interleaved, rate);
}

EmbeddedSampleRecord EmbeddedSampleRecord::fromFloat (int32_t channels, const std::vector<float>& interleaved, int32_t rate)
{
    return recordOf (channels, interleaved, rate);
}

ZZoneSettings ZoneRecord::defaultSettings() noexcept
{
    ZZoneSettings s;
    // Zeroing the whole struct first makes every unset field, and any padding written raw into the
    // file, zero.
    std::memset (&s, 0, sizeof (s));
    s.rootNote = 60;
    s.lowKey = 0;
    s.highKey = 127;
    s.lowVelocity = 0;
    s.highVelocity = 127;
    s.endFrame = UINT64_MAX;
    s.loopEnd = UINT64_MAX;
    s.releaseMs = 100.0f;
    return s;
}

ZGroupSettings GroupRecord::defaultSettings() noexcept
{
    ZGroupSettings s;
    s.setToDefaults();
    return s;
}

ZoneRecord zoneRecord (const std::string& path, int root, int lowKey, int highKey)
{
    ZoneRecord z;
    z.samplePath = path;
    z.settings.rootNote = root;
    z.settings.lowKey = lowKey;
    z.settings.highKey = highKey;
    return z;
}

GroupRecord groupRecord (const std::string& name, ZGroupActivation activation, int active)
{
    GroupRecord g;
    g.name = name;
    g.settings.activation = static_cast<int32_t> (activation);
    g.settings.active = active;
    return g;
}

ZInstrumentSettings InstrumentRecord::defaultSettings() noexcept
{
    ZInstrumentSettings s;
    s.setToDefaults();
    // Stored and live copies are both set, so the file holds one consistent value for each.
    s.streaming = s.streamingStored = 0;
    s.polyphony = s.polyphonyStored = 8;
    return s;
}

std::vector<unsigned char> InstrumentFileWriter::build (const InstrumentRecord& record, InstrumentFileLayout* layout)
{
    std::vector<unsigned char> bytes;
    ByteSink out (bytes);
    InstrumentFileLayout where;

    out.raw (record.magic.data(), record.magic.size());
    out.int32 (record.version);
    out.raw (&record.embedded, 1);
    out.cstring (record.name);
    out.cstring (record.vendor);
    where.settingsOffset = out.position();
    out.raw (&record.settings, sizeof (record.settings));
    out.cstring (record.info);
    where.imageSizeOffset = out.position();
    // Only the count can lie; the actual image bytes are always written in full.
    out.int32 (record.imageSizeOverride.value_or (static_cast<int32_t> (record.image.size())));
    out.raw (record.image.data(), record.image.size());
    out.cstring (record.layout);
    out.int32 (record.stringCountOverride.value_or (static_cast<int32_t> (record.strings.size())));
    for (const auto& s : record.strings)
        out.cstring (s);

    where.groupCountOffset = out.position();
    out.int32 (record.groupCountOverride.value_or (static_cast<int32_t> (record.groups.size())));

    // Non-empty paths that already got a sample record in this file.
    std::set<std::string> pathsWithRecord;
    for (const auto& group : record.groups)
    {
        where.groupOffsets.push_back (out.position());
        out.cstring (group.name);
        out.raw (&group.settings, sizeof (group.settings));
        where.zoneCountOffsets.push_back (out.position());
        out.int32 (group.zoneCountOverride.value_or (static_cast<int32_t> (group.zones.size())));

        for (const auto& zone : group.zones)
        {
            where.zoneOffsets.push_back (out.position());
            out.cstring (zone.samplePath);
            // Only embedded files carry records: an empty path always gets one, a repeated path
            // only the first time; paths "a", "a", "" give a record, none, a record.
            const bool needsRecord = record.embedded != 0
                                     && (zone.samplePath.empty() || pathsWithRecord.insert (zone.samplePath).second);
            if (needsRecord)
            {
                // Throws std::logic_error before any header for this zone is written.
                if (! zone.sample)
                    throw std::logic_error ("an embedded zone that carries the record needs a sample");
                const auto& s = *zone.sample;
                where.sampleRecordOffsets.push_back (out.position());
                // The offset is taken before the 24-byte header so tests can patch header fields.
                appendEmbeddedHeader (bytes, s.bytesPerSample, s.sampleRate, s.numChannels, s.numFrames);
                out.raw (s.data.data(), s.data.size());
            }
            where.zoneSettingsOffsets.push_back (out.position());
            out.raw (&zone.settings, sizeof (zone.settings));
        }
    }

    // The layout is filled only when asked for.
    if (layout != nullptr)
        *layout = std::move (where);
    return bytes;
}

std::vector<unsigned char> InstrumentFileWriter::truncated (std::vector<unsigned char> bytes, std::size_t size)
{
    // A size at or beyond the length leaves the bytes unchanged.
    if (size < bytes.size())
        bytes.resize (size);
    return bytes;
}

void InstrumentFileWriter::patchInt32 (std::vector<unsigned char>& bytes, std::size_t offset, int32_t value)
{
    // A patch must lie wholly inside the file; otherwise std::out_of_range is thrown and nothing
    // changes.
    if (offset + sizeof (value) > bytes.size())
        throw std::out_of_range ("patch beyond the file");
    std::memcpy (bytes.data() + offset, &value, sizeof (value));
}

void InstrumentFileWriter::patchInt64 (std::vector<unsigned char>& bytes, std::size_t offset, int64_t value)
{
    if (offset + sizeof (value) > bytes.size())
        throw std::out_of_range ("patch beyond the file");
    std::memcpy (bytes.data() + offset, &value, sizeof (value));
}
