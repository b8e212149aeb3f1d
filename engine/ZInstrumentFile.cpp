// Reading instrument files ("*.qzk") into a ZInstrument: the header reader
// the library uses, the full reader, and the two string routines they share.
//
// Every count, size and offset taken from a file is checked against the bytes
// that are left in it before anything is allocated or skipped. Where the next
// entry cannot be located the reader stops there, as it does at the end of a
// truncated file, and the load still succeeds with what was read.
//
// Memory is bounded too, by one budget for every instrument of the process:
// a voice pool that cannot fit beside what the other instruments hold is
// refused before the current instrument is cleared, and what the zones
// allocate is counted as they are read, failing the load before the bound
// is passed.

#include "ZInstrument.h"

#include "ZFileCursor.h"
#include "ZGroup.h"
#include "ZSampleStore.h"
#include "ZTables.h"
#include "ZZone.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr char fileMagic[4] = { 'Q', 'Z', 'K', ' ' };
constexpr int32_t minimumVersion = 200;

constexpr size_t stringLimit = 1024;
constexpr size_t layoutLimit = 52428800;

constexpr int64_t embeddedHeaderBytes = 24;
constexpr int32_t maxFailedSampleRequests = 3;

// Smallest possible entries: a one-byte (empty) name or path plus the
// fixed-size parts.
constexpr int64_t minimumGroupEntryBytes = 1 + int64_t (sizeof (ZGroupSettings)) + 4;
constexpr int64_t minimumZoneEntryBytes = 1 + int64_t (sizeof (ZZoneSettings));

// Working limits applied to the stored engine values at load; the stored
// values themselves are kept as the file has them.
constexpr int32_t minPolyphony = 1, maxPolyphony = 512;
constexpr int32_t minStreamFrames = 4096, maxStreamFrames = 1048576;

struct FileCloser
{
    void operator() (std::FILE* f) const noexcept
    {
        if (f != nullptr)
            std::fclose (f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Host parameters and the editor keep writing settings while a load runs, so
// the record is copied field by field with relaxed access, never raw.
#define ZK_INSTRUMENT_SETTINGS_FIELDS(X) X (streamFrames) X (streamFramesStored) X (sample16Bit) \
    X (sample16BitStored) X (streaming) X (streamingStored) X (polyphony) X (polyphonyStored) \
    X (interpolation) X (velocityCurve) X (voiceMode) X (glideMs) X (volumeDb) X (pan) X (lfoShape) \
    X (lfoDestination) X (lfoDepthSource) X (lfoRateHz) X (lfoDepth) X (controller91Level) X (velocityMinDb) \
    X (velocitySpanDb) X (reserved88) X (filterType) X (filterCutoff) X (colour) X (clipOutput) \
    X (distortionOn) X (distortionDrive) X (distortionGain) X (distortionMix) X (fixedVelocity) \
    X (cabinetOn) X (delaySyncRight) X (delayOn) X (delayTime) X (delaySyncLeft) X (delayFeedback) \
    X (delayMix) X (chorusOn) X (chorusRate) X (chorusDepth) X (chorusMix) X (reverbOn) X (reverbSize) \
    X (reverbDamping) X (reverbWidth) X (reverbMix)

void copySettingsRelaxed (ZInstrumentSettings& to, const ZInstrumentSettings& from) noexcept
{
#define ZK_COPY_FIELD(field) zk::relaxedStore (to.field, zk::relaxedLoad (from.field));
    ZK_INSTRUMENT_SETTINGS_FIELDS (ZK_COPY_FIELD)
#undef ZK_COPY_FIELD
    for (size_t i = 0; i < sizeof (to.reserved192); ++i)
        zk::relaxedStore (to.reserved192[i], zk::relaxedLoad (from.reserved192[i]));
}

#define ZK_FIELD_SIZE(field) +sizeof (ZInstrumentSettings::field)
static_assert (0 ZK_INSTRUMENT_SETTINGS_FIELDS (ZK_FIELD_SIZE) == offsetof (ZInstrumentSettings, reserved192),
               "every field before the reserved tail is copied");
#undef ZK_FIELD_SIZE

// Points the instrument's zones at a load's store for as long as it lives.
class SampleStoreScope
{
public:
    SampleStoreScope (ZInstrumentState& i, ZSampleStore& store) noexcept : instrument (i) { instrument.sampleStore = &store; }
    ~SampleStoreScope() { instrument.sampleStore = nullptr; }
    SampleStoreScope (const SampleStoreScope&) = delete;
    SampleStoreScope& operator= (const SampleStoreScope&) = delete;

private:
    ZInstrumentState& instrument;
};

bool isSeparator (char c) noexcept { return c == '/' || c == '\\'; }

std::vector<std::string> splitSegments (const std::string& path)
{
    std::vector<std::string> segments;
    std::string current;
    for (char c : path)
    {
        if (isSeparator (c))
        {
            segments.push_back (std::move (current));
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    segments.push_back (std::move (current));
    return segments;
}

bool equalsIgnoringCase (const std::string& a, const std::string& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (a[i])) != std::tolower (static_cast<unsigned char> (b[i])))
            return false;
    return true;
}

bool pathExists (const std::string& path)
{
    std::error_code error;
    return ! path.empty() && std::filesystem::exists (path, error);
}

// Instruments authored on case-insensitive file systems rarely match the
// case of their sample files. Walks the path one segment at a time and, for
// a segment that does not exist as written, takes the directory entry that
// matches it ignoring ASCII case (the first in name order when several do).
// Returns an empty string when some segment has no match.
std::string matchIgnoringCase (const std::string& anchor, const std::vector<std::string>& segments)
{
    std::string current = anchor;
    for (const auto& segment : segments)
    {
        const std::string base = current.empty() ? std::string (".") : current;
        const std::string joined = current.empty() ? segment
                                   : (current.back() == '/' ? current + segment : current + "/" + segment);
        if (pathExists (joined))
        {
            current = joined;
            continue;
        }

        std::error_code error;
        std::filesystem::directory_iterator it (base, error), end;
        std::string best;
        for (; ! error && it != end; it.increment (error))
        {
            const std::string entry = it->path().filename().string();
            if (equalsIgnoringCase (entry, segment) && (best.empty() || entry < best))
                best = entry;
        }
        if (best.empty())
            return {};
        current = current.empty() ? best : (current.back() == '/' ? current + best : current + "/" + best);
    }
    return current;
}

// Appends the segments of a relative path to a stack of directory segments,
// resolving "." and ".." one segment at a time. A ".." never climbs above
// the anchor (root or drive) of an anchored path; on an unanchored path it
// is kept when there is nothing left to climb.
void appendSegments (std::vector<std::string>& stack, const std::vector<std::string>& segments, bool anchored)
{
    for (const auto& s : segments)
    {
        if (s.empty() || s == ".")
            continue;
        if (s == "..")
        {
            if (! stack.empty() && stack.back() != "..")
                stack.pop_back();
            else if (! anchored)
                stack.push_back (s);
            continue;
        }
        stack.push_back (s);
    }
}

std::string joinSegments (const std::string& anchor, const std::vector<std::string>& segments)
{
    std::string out = anchor;
    for (size_t i = 0; i < segments.size(); ++i)
    {
        if (i > 0 || (! out.empty() && out.back() != '/'))
            out += '/';
        out += segments[i];
    }
    return out;
}
} // namespace

//==============================================================================
std::string ZInstrument::readCString (std::FILE* file, size_t limit)
{
    std::string text;
    if (file == nullptr)
        return text;

    // A string that reaches its limit keeps limit - 1 bytes; the rest up to
    // its NUL is skipped so the next field is read from the right place.
    const size_t keep = limit > 0 ? limit - 1 : 0;
    for (;;)
    {
        const int c = std::getc (file);
        if (c == EOF || c == 0)
            break;
        if (text.size() < keep)
            text += static_cast<char> (c);
    }
    return text;
}

std::string ZInstrument::resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath)
{
    const std::string& s = samplePath;
    const std::string& f = instrumentPath;

    if (s.empty() || (! f.empty() && f[0] == '.'))
        return s;
    if (s.size() >= 2 && s[1] == ':')
        return s; // a drive letter: no folder of ours to resolve it against

    std::string anchor;
    std::vector<std::string> stack;
    const auto sampleSegments = splitSegments (s);

    if (isSeparator (s[0]))
    {
        anchor = "/";
    }
    else
    {
        // The instrument's folder: everything before its last separator.
        const auto cut = f.find_last_of ("/\\");
        if (cut != std::string::npos)
        {
            const std::string folder = f.substr (0, cut);
            auto folderSegments = splitSegments (folder);
            if (isSeparator (f[0]))
            {
                anchor = "/";
            }
            else if (! folderSegments.empty() && folderSegments[0].size() == 2 && folderSegments[0][1] == ':')
            {
                anchor = folderSegments[0] + "/";
                folderSegments.erase (folderSegments.begin());
            }
            appendSegments (stack, folderSegments, ! anchor.empty());
        }
    }

    appendSegments (stack, sampleSegments, ! anchor.empty());
    std::string resolved = joinSegments (anchor, stack);

    if (! pathExists (resolved) && (anchor.empty() || anchor == "/"))
    {
        auto matched = matchIgnoringCase (anchor, stack);
        if (! matched.empty())
            return matched;
    }
    return resolved;
}

int32_t ZInstrument::readFileHeader (const std::string& path, std::string& out, bool wantVendor)
{
    FilePtr file (openFileUtf8 (path));
    if (! file)
        return 0;

    char magic[4] {};
    if (std::fread (magic, 1, sizeof (magic), file.get()) != sizeof (magic) || std::memcmp (magic, fileMagic, 4) != 0)
        return 0;

    ZFileCursor in (file.get());
    in.readInt32(); // version: any value
    unsigned char embedded = 0;
    in.readInto (&embedded, 1);

    std::string instrumentName = readCString (file.get(), stringLimit);
    std::string instrumentVendor = readCString (file.get(), stringLimit);
    out = wantVendor ? std::move (instrumentVendor) : std::move (instrumentName);

    ZInstrumentSettings stored;
    std::memset (&stored, 0, sizeof (stored));
    in.readInto (&stored, sizeof (stored));
    return std::bit_cast<int32_t> (stored.colour);
}

//==============================================================================
bool ZInstrument::loadFromFile (const std::string& path)
{
    loadChangedInstrument = false;
    FilePtr file (openFileUtf8 (path));
    if (! file)
        return false;

    ZFileCursor in (file.get());

    // The header decides before anything changes: a refused file leaves the
    // current instrument as it was.
    char magic[4] {};
    if (in.readInto (magic, sizeof (magic)) != sizeof (magic) || std::memcmp (magic, fileMagic, 4) != 0)
        return false;
    if (in.readInt32() < minimumVersion)
        return false;

    unsigned char embeddedByte = 1; // a file that ends here counts as embedded
    in.readInto (&embeddedByte, 1);
    const bool embedded = embeddedByte != 0;

    std::string newName = readCString (file.get(), stringLimit);
    std::string newVendor = readCString (file.get(), stringLimit);

    // A record cut short by the end of the file keeps the values it had.
    ZInstrumentSettings stored;
    copySettingsRelaxed (stored, settings);
    in.readInto (&stored, sizeof (stored));

    // A voice pool that cannot fit beside what the process's other
    // instruments hold is refused before anything changes, so the current
    // instrument stays. What this one holds now is freed before the new pool
    // is built.
    if (! memoryAccount.fitsInPlaceOfHoldings (voicePoolBytes (stored.polyphonyStored, stored.streamFramesStored,
                                                               stored.streamingStored != 0, stored.sample16BitStored != 0)))
        return false;

    loadChangedInstrument = true;
    {
        StructureLock lock (*this);
        clear();
    }
    resetAllControllers();

    name = std::move (newName);
    vendor = std::move (newVendor);

    infoText = readCString (file.get(), stringLimit);

    // Image: a negative size means none; never more than the file holds.
    const int32_t storedImageSize = in.readInt32();
    if (storedImageSize > 0)
    {
        const auto bytes = static_cast<int32_t> (std::min<int64_t> (storedImageSize, in.remaining()));
        if (bytes > 0)
        {
            imageData = std::make_unique<uint8_t[]> (static_cast<size_t> (bytes));
            in.readInto (imageData.get(), static_cast<size_t> (bytes));
        }
        imageSize = bytes;
    }

    layoutXml = readCString (file.get(), layoutLimit);

    const int64_t stringCount = in.boundedCount (in.readInt32(), 1);
    for (int64_t i = 0; i < stringCount && ! in.atEnd(); ++i)
        readCString (file.get(), stringLimit);

    // The stored engine values become the ones in use, within working limits.
    stored.streamFrames = std::clamp (stored.streamFramesStored, minStreamFrames, maxStreamFrames);
    stored.sample16Bit = stored.sample16BitStored;
    stored.streaming = stored.streamingStored;
    stored.polyphony = std::clamp (stored.polyphonyStored, minPolyphony, maxPolyphony);
    stored.limitToRange();
    copySettingsRelaxed (settings, stored);
    const int32_t sampleWidth = stored.sample16Bit != 0 ? 2 : 4;

    bool pooled = false;
    {
        StructureLock lock (*this);
        pooled = createVoices();
        if (pooled && embedded)
            embeddedFile = file.get(); // zones read from it while they play
    }
    if (! pooled)
        return false; // another instrument took the room meanwhile: cleared, with no pool
    // From here on an embedded file belongs to the instrument.
    std::FILE* const stream = embedded ? file.release() : file.get();

    std::map<std::string, int64_t> recordPositions; // embedded files only
    int32_t failedRequests = 0;

    // Zones share what they read and count what they allocate through the
    // store, in the account that already holds the pool.
    ZSampleStore store (memoryAccount);
    const SampleStoreScope storeScope (*this, store);

    auto destroyZone = [this] (std::unique_ptr<ZZone>& zone) {
        StructureLock lock (*this);
        zone.reset();
    };

    // The zones would pass the bound: nothing of this load is kept, its
    // voice pool included, so the memory it took goes back to the process
    // at once rather than staying counted for an instrument that is silent.
    auto failOverBound = [&] (std::unique_ptr<ZZone>& zone) {
        StructureLock lock (*this);
        zone.reset();
        clear();
        deleteVoices();
        return false;
    };

    // Reads the zone's record over its settings, validates its play points
    // and adds it to the group. The zone may read from this same stream, so
    // the position after the record is restored afterwards.
    auto addLoadedZone = [&] (std::unique_ptr<ZZone> zone, ZGroup* group) {
        in.readInto (&zone->settings, sizeof (zone->settings));
        const int64_t next = in.position();
        zone->validatePoints();
        if (embedded)
            in.seek (next);
        StructureLock lock (*this);
        group->addZone (zone.release());
    };

    auto skipZoneRecord = [&] {
        ZZoneSettings scratch;
        in.readInto (&scratch, sizeof (scratch));
    };

    // A file cut right after a positive count still gives its first group,
    // read from nothing: an empty group with the defaults.
    const int32_t storedGroupCount = in.readInt32();
    const int64_t groupCount = storedGroupCount > 0 ? std::max<int64_t> (1, in.boundedCount (storedGroupCount, minimumGroupEntryBytes)) : 0;
    bool stopped = false;

    for (int64_t gi = 0; gi < groupCount && ! stopped && (gi == 0 || ! in.atEnd()); ++gi)
    {
        const std::string groupName = readCString (stream, stringLimit);
        ZGroupSettings groupSettings;
        groupSettings.setToDefaults();
        in.readInto (&groupSettings, sizeof (groupSettings));
        groupSettings.limitToRange();

        ZGroup* group = nullptr;
        {
            StructureLock lock (*this);
            group = addGroup (groupName);
            group->settings = groupSettings;
        }

        const int64_t zoneCount = in.boundedCount (in.readInt32(), minimumZoneEntryBytes);

        for (int64_t zi = 0; zi < zoneCount && ! in.atEnd(); ++zi)
        {
            const std::string samplePath = readCString (stream, stringLimit);
            std::string fullPath;
            std::unique_ptr<ZZone> zone;

            if (embedded)
            {
                const int64_t here = in.position();
                int64_t dataPosition = here;
                int64_t after = here;

                const auto known = samplePath.empty() ? recordPositions.end() : recordPositions.find (samplePath);
                if (known != recordPositions.end())
                {
                    dataPosition = known->second;
                }
                else
                {
                    // The record is sized by the instrument's width, not the
                    // header's, so a header that does not suit the instrument
                    // costs only this zone its sample (its reader refuses it
                    // or reads nothing). Reading stops only where the next
                    // entry cannot be located: a header cut short, or frames
                    // that run past the end of the file.
                    in.readInt32(); // bytes per sample
                    in.readInt32(); // sample rate
                    const int32_t channels = in.readInt32();
                    in.readInt32(); // reserved
                    const int64_t frames = in.readInt64();
                    const int64_t dataLeft = in.size() - (here + embeddedHeaderBytes);
                    const int64_t frameBytes = int64_t (channels) * sampleWidth;

                    if (dataLeft < 0 || channels < 0 || frames < 0 || (frameBytes > 0 && frames > dataLeft / frameBytes))
                    {
                        stopped = true;
                        break;
                    }
                    if (! samplePath.empty())
                        recordPositions.emplace (samplePath, here);
                    after = here + embeddedHeaderBytes + frames * frameBytes;
                }

                zone = std::make_unique<ZZone> (this, std::string(), stream, dataPosition);
                in.seek (after);
            }
            else
            {
                fullPath = resolveSamplePath (samplePath, path);
                zone = std::make_unique<ZZone> (this, fullPath, nullptr, 0);
            }
            if (store.exceeded())
                return failOverBound (zone);

            if (auto* owner = getDelegate())
            {
                const float fraction = static_cast<float> (zi) / static_cast<float> (zoneCount) / static_cast<float> (groupCount)
                                       + static_cast<float> (gi) / static_cast<float> (groupCount);
                if (! owner->loadProgress (std::min (fraction, std::nextafter (1.0f, 0.0f)), group->name, samplePath))
                {
                    destroyZone (zone);
                    return false; // an embedded file stays with the zones read so far
                }
            }

            if (zone->isLoaded())
            {
                addLoadedZone (std::move (zone), group);
                if (store.exceeded())
                    return failOverBound (zone);
                continue;
            }

            destroyZone (zone);
            auto* owner = getDelegate();
            if (owner == nullptr || failedRequests >= maxFailedSampleRequests)
            {
                skipZoneRecord();
                continue;
            }

            if (embedded)
                fullPath = resolveSamplePath (samplePath, path);
            char answer[512] {};
            owner->locateMissingSample (fullPath, answer);
            answer[sizeof (answer) - 1] = 0;
            const std::string replacement (answer);

            if (! replacement.empty())
            {
                auto found = std::make_unique<ZZone> (this, replacement, nullptr, 0);
                if (store.exceeded())
                    return failOverBound (found);
                if (found->isLoaded())
                {
                    addLoadedZone (std::move (found), group);
                    if (store.exceeded())
                        return failOverBound (found);
                    continue;
                }
                destroyZone (found);
            }
            skipZoneRecord();
            ++failedRequests;
        }

        {
            StructureLock lock (*this);
            group->updateZones();
        }
        if (group->settings.active == 1)
            activateGroup (group);
    }

    file.reset(); // closes a file that is not embedded

    if (getActiveGroups().empty())
        activateGroup (getGroup (0));
    setCurrentGroup (0);

    updateParameters();
    return true;
}
