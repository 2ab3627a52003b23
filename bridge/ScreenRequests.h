#pragma once
// The screen requests: "screenshot", "display_info", "rotate" and
// "set_orientation", through the device's screen-capture, device-info and
// device-control services over the request's link. Failures are
// StepFailure texts naming the step.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "RequestFrame.h"
#include "protocols/quellink/Async.h"

namespace tolvane {
class PropertyList;
}

namespace tolvane::quellink::coredevice {
class Orientation;
struct OrientationState;
}  // namespace tolvane::quellink::coredevice

namespace tolvane::bridge::requests {

// "portrait" 0, "landscapeLeft" 1, "portraitUpsideDown" 2, "landscapeRight" 3.
std::optional<int> turnIndex(std::string_view name);
// "rot0" 0, "rot270" 1, "rot180" 2, "rot90" 3.
std::optional<int> rotationIndex(std::string_view rotation);
// The orientation's name as the device spells it.
std::string wire(const quellink::coredevice::Orientation& orientation);
// {"locked","nonFlatOrientation","orientation"}.
nlohmann::json orientationJson(const quellink::coredevice::OrientationState& state);

// The device's display information ("getdisplayinfo: …" on failure).
quellink::Awaitable<PropertyList> displayInfo(const session::Tunnel& connection);
// The interface's quarter-turn index, when it reads.
quellink::Awaitable<std::optional<int>> deviceOrientation(const session::Tunnel& connection);

// {"format":"png"} and the image.
quellink::Awaitable<Served> screenshot(const session::Tunnel& connection);
quellink::Awaitable<nlohmann::json> displayInfoRequest(const session::Tunnel& connection);
quellink::Awaitable<nlohmann::json> rotate(const session::Tunnel& connection, const nlohmann::json& request);
quellink::Awaitable<nlohmann::json> setOrientation(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
