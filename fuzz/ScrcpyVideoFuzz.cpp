// The mirroring server's video socket as a peer may send it: the device
// name, the codec id, then frame sizes and packets. Whatever the bytes, the
// reader gives only packets within the limit, never reads past the stream,
// and gives the same items for any first part of it.
#include <vector>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "scrcpy/ScrcpyProtocol.h"

namespace {

using namespace tolvane::ScrcpyProtocol;

std::vector<VideoItem> readVideoStream(std::span<const std::uint8_t> bytes) {
    BufferSource source(bytes);
    std::vector<VideoItem> items;
    try {
        (void)readDeviceName(source);
        (void)codecOf(readCodecId(source));
        for (;;) {
            items.push_back(readVideoItem(source));
            if (const auto* packet = std::get_if<Packet>(&items.back())) {
                tolvane::fuzz::check(!packet->bytes.empty() && packet->bytes.size() <= maxPacketLength,
                                     "a packet outside the length limits");
                if (packet->presentationTime)
                    tolvane::fuzz::check(*packet->presentationTime >= 0, "a negative presentation time");
            }
        }
    } catch (const tolvane::TolvaneError&) {
    }
    tolvane::fuzz::check(source.consumed() <= bytes.size(), "read past the stream");
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::keepsItsFirstPart({data, size}, readVideoStream,
                                     "a first part of the stream gives other items");
    return 0;
}
