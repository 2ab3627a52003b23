#pragma once
// The bridge's own remote-pairing tunnel, nested in a system CoreDevice
// tunnel: what a link needs of it. It carries a user-space TCP/IP stack of
// its own and keeps the outer tunnel alive beside it.
#include <memory>

#include "protocols/netstack/NetStack.h"

namespace tolvane::bridge {

namespace coredevice {
class Holder;
}

namespace rpTunnel {

struct NestedTunnel {
    netstack::StackHandle stack;
    std::shared_ptr<coredevice::Holder> outer;
};

}  // namespace rpTunnel
}  // namespace tolvane::bridge
