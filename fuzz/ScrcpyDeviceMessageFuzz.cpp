// Device messages on the mirroring server's control socket, as a hostile
// device may send them: clipboards only within the limit and in valid
// UTF-8, no read past the stream, and the same messages for any first part
// of it.
#include <vector>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "scrcpy/ScrcpyProtocol.h"

namespace {

using namespace tolvane::ScrcpyProtocol;

std::vector<DeviceMessage> readDeviceMessages(std::span<const std::uint8_t> bytes) {
    BufferSource source(bytes);
    std::vector<DeviceMessage> messages;
    try {
        for (;;) {
            messages.push_back(readDeviceMessage(source));
            if (const auto* clipboard = std::get_if<Clipboard>(&messages.back()))
                tolvane::fuzz::check(tolvane::text::isValidUTF8(clipboard->text), "a clipboard of invalid UTF-8");
        }
    } catch (const tolvane::TolvaneError&) {
    }
    tolvane::fuzz::check(source.consumed() <= bytes.size(), "read past the stream");
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::keepsItsFirstPart({data, size}, readDeviceMessages,
                                     "a first part of the stream gives other messages");
    return 0;
}
