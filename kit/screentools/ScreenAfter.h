#pragma once
// The screen after an action, for tools with a `then` argument: nothing for
// "none" (or no `then`); otherwise a fresh reading of the device's elements,
// always remembered as the caller's last listing so that refs resolve
// against it. "changes" answers with what changed since the caller's last
// listing, as long as that listing's refs still name the same elements on
// the same screen; otherwise, and for "elements", the whole listing with new
// refs. A screen that can't be read becomes a short note; the action's own
// answer stands either way.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

class Listings;
struct PointArguments;
struct TargetArguments;

// A call's `then`: "none" (or absent), "changes" or "elements".
struct ScreenAfterArgument {
    std::optional<std::string> then;
    static ScreenAfterArgument read(const nlohmann::json& arguments);
};

// Never fails, but passes a cancellation on.
std::vector<MCPContent> screenAfter(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                    DeviceEngine& engine, Listings& listings);

// The point of a scrolling call in screen points: its `ref`'s element,
// resolved as a touch target is; its own x/y without a ref, refused when it
// lies outside the screen. Errors of the target and of the screen size pass.
PointArguments pointOfTarget(const TargetArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                             const Listings& listings);

}  // namespace TolvaneTools
}  // namespace tolvane
