#pragma once
// A link that can open TCP connections to ports on the device's tunnel
// address: the session's link, the software tunnel's adapter handle.
#include <cstdint>

#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink {

namespace provider {

class RsdProvider {
public:
    virtual ~RsdProvider() = default;
    // An owned stream connected to the device port; fails with QuellinkError.
    virtual Awaitable<OwnedStream> connectToServicePort(std::uint16_t port) = 0;
};

}  // namespace provider

using provider::RsdProvider;

}  // namespace tolvane::quellink
