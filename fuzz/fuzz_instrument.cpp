// libFuzzer target: ZInstrument::loadFromFile on arbitrary bytes, written to
// a file in a private temporary folder (so relative sample paths resolve
// there). The delegate answers every missing-sample request with nothing.
//
// The voice pool and the streaming chunk are the one allocation a file may
// size legitimately far beyond its own length (up to 512 voices with two
// 1,048,576-frame halves each); the harness lowers those two stored values
// in the file and in the record a cut file keeps, so runs stay within the
// fuzzer's memory limit.
// Everything else in the file is passed through unchanged.

#include "ZInstrument.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
class QuietDelegate : public QZKDelegate
{
public:
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void groupsChanged() override {}
    void locateMissingSample (const std::string&, char[512]) override {}
    void parametersChanged() override {}
};

// Offset of the settings record: after magic, version, the embedded byte and
// the name and vendor strings; 0 when the file ends before it.
size_t settingsOffset (const std::vector<uint8_t>& bytes)
{
    size_t pos = 9;
    for (int s = 0; s < 2; ++s)
    {
        while (pos < bytes.size() && bytes[pos] != 0)
            ++pos;
        if (pos >= bytes.size())
            return 0;
        ++pos;
    }
    return pos;
}

constexpr int32_t streamFramesCap = 16384;
constexpr int32_t polyphonyCap = 16;

void capInt32 (std::vector<uint8_t>& bytes, size_t offset, int32_t maximum)
{
    if (offset + 4 > bytes.size())
        return;
    int32_t v;
    std::memcpy (&v, bytes.data() + offset, 4);
    if (v > maximum)
        std::memcpy (bytes.data() + offset, &maximum, 4);
}

struct Harness
{
    Harness()
    {
        char pattern[] = "/tmp/zk-fuzz-instrument-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        folder = pattern;
        path = folder + "/fuzz.qzk";
        instrument.setDelegate (&delegate);
    }

    ~Harness()
    {
        instrument.clear();
        ::unlink (path.c_str());
        ::rmdir (folder.c_str());
    }

    std::string folder;
    std::string path;
    QuietDelegate delegate;
    ZInstrument instrument;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Harness harness;

    std::vector<uint8_t> bytes (data, data + size);
    if (const size_t settings = settingsOffset (bytes); settings != 0)
    {
        capInt32 (bytes, settings + 4, streamFramesCap);
        capInt32 (bytes, settings + 28, polyphonyCap);
    }

    // A settings record that the file cuts short keeps the bytes the
    // instrument's record had (the rest of a cut field included), so the
    // values carried over from the last load are lowered the same way.
    auto& kept = harness.instrument.settings;
    zk::relaxedStore (kept.streamFramesStored, std::min (zk::relaxedLoad (kept.streamFramesStored), streamFramesCap));
    zk::relaxedStore (kept.polyphonyStored, std::min (zk::relaxedLoad (kept.polyphonyStored), polyphonyCap));

    std::FILE* f = std::fopen (harness.path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (! bytes.empty())
        std::fwrite (bytes.data(), 1, bytes.size(), f);
    std::fclose (f);

    harness.instrument.loadFromFile (harness.path);
    return 0;
}
