// The decoders of instruments-service replies, fed a keyed archive from a
// device: the object-graph rebuild and the energy samples over it. They
// may refuse the bytes only with QuellinkError, and the samples match the
// rebuilt root's dictionary entries.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/FuzzSupport.h"
#include "protocols/dtx/Instruments.h"
#include "protocols/quellink/QuellinkError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::quellink;
    std::span<const std::uint8_t> bytes(data, size);

    std::optional<PropertyList> root;
    try {
        root = dtx::decodeNkaIntKeys(bytes);
    } catch (const QuellinkError&) {
    }
    try {
        auto samples = dtx::EnergySample::fromBytes(bytes);
        fuzz::check(root && root->dictionary(), "samples come only from a rebuilt dictionary");
        std::size_t entries = 0;
        for (const auto& [key, value] : *root->dictionary()) entries += value.dictionary() ? 1 : 0;
        fuzz::check(samples.size() == entries, "one sample per dictionary entry");
    } catch (const QuellinkError&) {
    }
    if (root) {
        (void)dtx::extractNsErrorMessage(*root);
        (void)dtx::parseU64Value(*root);
    }
    return 0;
}
