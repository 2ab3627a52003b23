#pragma once
// For fuzz targets of RemoteXPC clients: the input after its first byte as
// the device's reply, and a stream that sends it back as a device does, an
// XPC message in a DATA frame on the reply stream.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>

#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/Http2Frame.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/XPCObject.h"
#include "tests/support/ScriptedStream.h"

namespace tolvane::fuzz {

// The reply the input holds after its first byte; none when those bytes are
// no property list.
inline std::optional<PropertyList> replyIn(const std::uint8_t* data, std::size_t size) {
    try {
        return PropertyList::read(std::span<const std::uint8_t>(data + 1, size - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A device's stream that answers the client's first request with the reply.
inline quellink::OwnedStream replyingStream(const PropertyList& reply) {
    using namespace quellink;
    auto made = testing::ScriptedStream::make();
    const auto message =
        xpc::XPCMessage(xpc::XPCFlag::AlwaysSet | xpc::XPCFlag::DataFlag, xpc::XPCObject::fromPlist(reply)).encode(1);
    made.second->add(xpc::http2::DataFrame(message, xpc::RemoteXpcClient::replyStream, false).serialize());
    return std::move(made.first);
}

}  // namespace tolvane::fuzz
