#include "NestedTunnel.h"

#include "RpTunnel.h"

namespace tolvane::bridge::rpTunnel {

std::shared_ptr<NestedTunnel> NestedTunnel::nest(OwnTunnel&& own, std::shared_ptr<coredevice::Holder> outer) {
    return std::make_shared<NestedTunnel>(NestedTunnel{std::move(own.stack), std::move(outer), std::move(own.pairing)});
}

std::string NestedTunnel::debugText() const {
    const auto& config = stack.config();
    return "NestedTunnel(" + config.local.to_string() + " -> " + config.peer.to_string() + ")";
}

}  // namespace tolvane::bridge::rpTunnel
