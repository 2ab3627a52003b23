#pragma once
// The bridge's own remote-pairing tunnel, nested in a system CoreDevice
// tunnel: what a link needs of it. It carries a user-space TCP/IP stack of
// its own, keeps the remote-pairing control connection open and the outer
// tunnel alive beside it.
#include <memory>
#include <string>

#include "protocols/netstack/NetStack.h"

namespace tolvane::bridge {

namespace coredevice {
class Holder;
}

namespace rpTunnel {

struct OwnTunnel;

struct NestedTunnel {
    netstack::StackHandle stack;
    std::shared_ptr<coredevice::Holder> outer;
    // The pairing client that owns the control connection.
    std::shared_ptr<void> pairing;

    // Takes the stack and the pairing client of an attempt.
    static std::shared_ptr<NestedTunnel> nest(OwnTunnel&& own, std::shared_ptr<coredevice::Holder> outer);
    // "NestedTunnel(<this side's address> -> <the device's address>)"
    std::string debugText() const;
};

}  // namespace rpTunnel
}  // namespace tolvane::bridge
