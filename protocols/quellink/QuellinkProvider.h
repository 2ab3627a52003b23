#pragma once
// Something that opens connections to ports of one device and hands out its
// pairing record: the usbmuxd provider, the bridge's paced provider. Shared
// by reference; every connect and getPairingFile works on a new connection
// of its own, so calls do not interfere.
#include <cstdint>
#include <string>

#include "Async.h"
#include "PairingFile.h"
#include "Quellink.h"

namespace tolvane::quellink {

class QuellinkProvider {
public:
    virtual ~QuellinkProvider() = default;

    virtual std::string debugText() const = 0;
    // A framed connection to `port` of the device, carrying label().
    virtual Awaitable<Quellink> connect(std::uint16_t port) = 0;
    virtual std::string label() const = 0;
    virtual Awaitable<PairingFile> getPairingFile() = 0;
};

}  // namespace tolvane::quellink
