// The usbmuxd frame reader, fed the daemon's byte stream: the same messages,
// and the same failure after them, however the stream is cut.
#include <optional>
#include <string>
#include <vector>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/usbmux/UsbmuxFrame.h"

namespace {

using namespace tolvane;

struct UsbmuxOutcome {
    std::vector<PlistDictionary> messages;
    std::optional<std::string> failure;
    bool operator==(const UsbmuxOutcome&) const = default;
};

UsbmuxOutcome readUsbmuxFrames(std::span<const std::uint8_t> stream, fuzz::Delivery how) {
    Usbmux::FrameReader reader;
    UsbmuxOutcome outcome;
    try {
        fuzz::deliver(stream, how, [&](std::span<const std::uint8_t> piece) {
            for (auto& message : reader.feed(piece)) outcome.messages.push_back(std::move(message));
            // Between feeds a reader waits for more, or holds the failure of a
            // bad frame, which the next feed reports.
            if (reader.missing() == 0) {
                reader.feed({});
                fuzz::check(false, "a reader that waits for nothing holds a failure");
            }
        });
    } catch (const TolvaneError& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::sameHoweverCut({data, size}, readUsbmuxFrames,
                         "the same messages and failure however the stream is cut");
    return 0;
}
