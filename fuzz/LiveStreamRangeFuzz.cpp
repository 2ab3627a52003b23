// A Range header value against a file length taken from the first bytes
// (the first byte chooses a small length or one near the largest): whatever
// the value, a range it gives lies inside the file, and that range written
// plainly reads back as itself.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "fuzz/FuzzSupport.h"
#include "livestream/LiveStreamServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    if (size < 3) return 0;
    const std::size_t small = data[1] | (static_cast<std::size_t>(data[2]) << 8);
    const std::size_t count = (data[0] & 1) ? std::numeric_limits<std::size_t>::max() - small : small;
    const auto value = fuzz::text(data + 3, size - 3);
    const auto range = LiveStreamServer::byteRange(value, count);
    if (!range) return 0;
    fuzz::check(range->first <= range->last, "a range runs forward");
    fuzz::check(range->last < count, "a range ends inside the file");
    const auto plain = fmt::format("bytes={}-{}", range->first, range->last);
    fuzz::check(LiveStreamServer::byteRange(plain, count) == range, "a range written plainly reads back");
    return 0;
}
