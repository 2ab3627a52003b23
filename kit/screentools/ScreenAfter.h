#pragma once
// The screen after an action, for tools with a `then` argument: nothing for
// "none" (or no `then`); otherwise a fresh reading of the device's elements,
// always remembered as the caller's last listing so that refs resolve
// against it. "changes" answers with what changed since the caller's last
// listing, as long as that listing's refs still name the same elements on
// the same screen; otherwise, and for "elements", the whole listing with new
// refs. A screen that can't be read becomes a short note; the action's own
// answer stands either way.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/MCPContent.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;
struct RGBAImage;

namespace TolvaneTools {

class Listings;
struct PointArguments;
struct TargetArguments;

// A call's `then`: "none" (or absent), "changes" or "elements".
struct ScreenAfterArgument {
    std::optional<std::string> then;
    static ScreenAfterArgument read(const nlohmann::json& arguments);
};

// The screen's picture before an action, for a "changes" answer to judge by
// where the caller's last listing can't tell a change: taken only when that
// listing shows a list, table or scroll view whose content the tree doesn't
// describe (a list without its rows), as the input before it left the
// screen; none otherwise. Never fails, but passes a cancellation on.
std::shared_ptr<const RGBAImage> pictureBefore(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                               DeviceEngine& engine, const Listings& listings);

// Never fails, but passes a cancellation on. A "changes" answer tells of
// each element whose content the tree doesn't describe whether the picture
// changed inside it since `before`, by a picture of the screen as the
// action left it (DeviceEngine::pictureAfterInput); without either picture
// it says that can't be told.
std::vector<MCPContent> screenAfter(const ScreenAfterArgument& argument, const DeviceRecord& device,
                                    DeviceEngine& engine, Listings& listings,
                                    const std::shared_ptr<const RGBAImage>& before = nullptr);

// The point of a scrolling call in screen points: its `ref`'s element,
// resolved as a touch target is; its own x/y without a ref, refused when it
// lies outside the screen. Errors of the target and of the screen size pass.
PointArguments pointOfTarget(const TargetArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                             const Listings& listings);

}  // namespace TolvaneTools
}  // namespace tolvane
