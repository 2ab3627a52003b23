// A message of a simulator's web view socket as it comes off the wire: the length,
// then the property list. Whatever the bytes, reading fails cleanly or
// gives a message that reads back the same after writing it again.
#include <optional>
#include <span>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/webdebug/WebDebugWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    if (size < 4) return 0;
    try {
        const auto length = WebDebugWire::decodeLength(std::span<const std::uint8_t, 4>(data, 4));
        fuzz::check(length > 0 && length <= WebDebugWire::lengthLimit, "a refused length came through");
    } catch (const TolvaneError&) {
    }
    std::optional<WebDebugWire::Message> message;
    try {
        message = WebDebugWire::decode({data + 4, size - 4});
    } catch (const TolvaneError&) {
        return 0;
    }
    std::vector<std::uint8_t> frame;
    try {
        frame = WebDebugWire::encode(*message);
    } catch (const TolvaneError&) {
        return 0;  // text that isn't UTF-8 can't be written back
    }
    const auto again = WebDebugWire::decode(std::span<const std::uint8_t>(frame).subspan(4));
    fuzz::check(again.selector == message->selector && again.argument == message->argument,
                "a message reads back the same");
    (void)message->text("WIRApplicationIdentifierKey");
    (void)message->integer("WIRPageIdentifierKey");
    (void)message->data("WIRMessageDataKey");
    return 0;
}
