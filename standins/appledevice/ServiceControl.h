#pragma once
// The control channel's commands for what the device's services keep:
//
//   launch <bundle id>     ok <pid>       opens the app's process (as a tap on its icon does)
//   processes              ok <JSON>      [{"app":true,"bundle":…,"name":…,"pid":…},…]
//   pasteboard             ok <JSON>      {"changeCount":…,"items":[{"types":[…]}…],"text":…}
//   pasteboard-text <text> ok             one text item
//   pasteboard-promised <type> <size>  ok  one item of that many bytes "a", promised
//   pasteboard-screenshot  ok             one item: the screen as a PNG, promised, and its
//                                         description as text
#include <istream>
#include <optional>
#include <string>

namespace tolvane::appledevice {

class DeviceState;
class DeviceScreen;

// The answer line, or nothing for a command that isn't one of these.
std::optional<std::string> serviceControl(DeviceState& state, DeviceScreen& screen, const std::string& command,
                                          std::istream& arguments);

}  // namespace tolvane::appledevice
