// The OPACK decoder, fed the device's info payload: it never reads past the
// input, and what it decodes the encoder writes back into bytes that
// decode to the same value.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/remotepairing/Opack.h"

namespace opack = tolvane::quellink::remotepairing::opack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    std::size_t position = 0;
    std::vector<tolvane::PropertyList> table;
    tolvane::PropertyList value;
    try {
        value = opack::opackToPlistInner(input, position, table);
    } catch (const opack::OpackError&) {
        return 0;
    }
    tolvane::fuzz::check(position <= size, "read past the input");
    auto again = opack::plistToOpack(value);
    std::size_t backPosition = 0;
    std::vector<tolvane::PropertyList> backTable;
    try {
        auto back = opack::opackToPlistInner(again, backPosition, backTable);
        tolvane::fuzz::check(back == value, "the written form decodes to another value");
        tolvane::fuzz::check(backPosition == again.size(), "the written form has bytes left over");
    } catch (const opack::OpackError&) {
        tolvane::fuzz::check(false, "the written form does not decode");
    }
    return 0;
}
