// The kernel's binary property form as a pose event's data brings it: read
// without fault, a value or a reason.
#include "fuzz/FuzzSupport.h"
#include "private/BinaryPropertyReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = tolvane::priv::readBinaryProperties({data, size});
    tolvane::fuzz::check(read.value.has_value() == read.error.empty(), "a value or a reason, never both");
    return 0;
}
