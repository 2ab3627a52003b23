// The XPC message and object decoder, fed the bytes of a RemoteXPC stream
// from a device. Whatever it accepts must encode to bytes that decode to the
// same encoding, and convert to a property list that converts back.
#include <optional>

#include "fuzz/FuzzSupport.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/XPCObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::quellink;
    using namespace tolvane::quellink::xpc;
    std::span<const std::uint8_t> bytes(data, size);

    std::optional<XPCMessage> decoded;
    try {
        decoded = XPCMessage::decode(bytes);
    } catch (const QuellinkError&) {
    }
    if (decoded) {
        const auto& message = *decoded;
        fuzz::check(messageHeaderSize + xpcBodyLen(bytes) <= size, "a decoded message lies within the bytes");
        auto encoded = message.encode(*message.messageId);
        auto again = XPCMessage::decode(encoded);
        fuzz::check(again.flags == message.flags && again.messageId == message.messageId, "the header comes back");
        fuzz::check(again.encode(*again.messageId) == encoded, "an encoded message decodes to the same bytes");
        (void)message.debugText();
        if (message.message) {
            // Every decoded value has a property-list form that converts back.
            auto plist = message.message->toPlist();
            auto back = XPCObject::fromPlist(plist);
            fuzz::check(back.toPlist() == plist, "a converted object converts back");
        }
    }

    // The same bytes as one bare object.
    try {
        std::size_t position = 0;
        auto object = XPCObject::decodeObject(bytes, position);
        fuzz::check(position <= size, "the position stays within the bytes");
        std::vector<std::uint8_t> encoded;
        object.encodeObject(encoded);
        fuzz::check(encoded.size() % 4 == 0, "objects take whole 4-byte words");
        std::size_t again = 0;
        auto decoded = XPCObject::decodeObject(encoded, again);
        std::vector<std::uint8_t> reencoded;
        decoded.encodeObject(reencoded);
        fuzz::check(again == encoded.size() && reencoded == encoded, "an encoded object decodes to the same bytes");
    } catch (const QuellinkError&) {
    }
    return 0;
}
