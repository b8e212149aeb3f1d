// Feeds arbitrary bytes, as a host hands them to setStateInformation, to the
// host state block's reader: the split at the path's NUL, the rest's records
// and their restore into live records. Under AddressSanitizer a read past
// the block fails the run, and what the reader reports must lie inside it.
//
// The reader needs only juce_core and the engine's record types, so its
// source is compiled in here.
#include "../plugin/CTVXStateBlock.cpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto parts = CTVXState::split (data, size);
    if (! parts.has_value())
        return 0;

    if (parts->rest < data || parts->restSize > size || parts->rest + parts->restSize != data + size
        || parts->path.getNumBytesAsUTF8() >= size)
        std::abort();

    const auto rest = CTVXState::readRest (parts->rest, parts->restSize);
    if (! rest.hasSettings)
        return 0;

    ZInstrumentSettings settings {};
    CTVXState::restoreSettings (rest.settings, settings);

    if (! rest.hasGroups)
        return 0;

    const auto needed = static_cast<uint64_t> (CTVXState::restHeaderBytes)
                        + static_cast<uint64_t> (rest.groupCount) * CTVXState::groupBytes;
    if (rest.groupCount < 0 || needed > parts->restSize)
        std::abort();

    for (int i = 0; i < rest.groupCount; ++i)
    {
        ZGroupSettings group {};
        CTVXState::restoreGroup (rest.group (i), group);
    }
    return 0;
}
