#pragma once
// The orientations the device's engine can take, as checkable menu items in
// the engine's order, the current one checked; choosing one (checked or
// not) asks the session to turn the device to it. The rotation menu and
// the Rotate submenu of the device actions menu both show them.
//
//   OrientationItems::fill(menu, session);
#include <cstdint>
#include <memory>
#include <optional>

#include "devices/DeviceOrientation.h"

class QMenu;

namespace tolvane {

class DeviceSession;

struct OrientationItems {
    // Quarter turns as an orientation: 0 portrait, 1 landscape right,
    // 2 upside down, 3 landscape left, modulo 4.
    static DeviceOrientation orientation(std::int64_t turns);
    // The device's turns, else its interface's; none when neither is known.
    static std::optional<DeviceOrientation> current(const DeviceSession& session);
    // Replaces the menu's items.
    static void fill(QMenu* menu, const std::shared_ptr<DeviceSession>& session);
};

}  // namespace tolvane
