// One typed value of the device socket, read alone: a value that reads
// writes back to the bytes it took, and a fault takes no value with it.
#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "private/DeviceWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::priv;
    auto decoded = wire::decodeValue({data, size});
    tolvane::fuzz::check(decoded.value.has_value() == decoded.error.empty(), "a value or a reason, never both");
    if (!decoded.value) return 0;
    std::vector<int> fds;
    auto again = wire::encodeValue(*decoded.value, fds);
    tolvane::fuzz::check(again.size() == decoded.used && std::equal(again.begin(), again.end(), data),
                         "a value writes back to the bytes it took");
    return 0;
}
