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
//
// A service adds commands of its own with a static ControlCommand
// registration in its .cpp:
//
//   static const ControlCommand where{"location", [](DeviceState& state, DeviceScreen&, std::istream&) {
//       return "ok " + ...; }};
#include <functional>
#include <istream>
#include <optional>
#include <string>

namespace tolvane::appledevice {

class DeviceState;
class DeviceScreen;

// Registers a command by name when the program starts; the handler gives
// the whole answer line ("ok …" or "error …").
struct ControlCommand {
    using Handler = std::function<std::string(DeviceState&, DeviceScreen&, std::istream& arguments)>;
    ControlCommand(std::string name, Handler handler);
};

// The answer line, or nothing for a command that isn't one of these or a
// registered one.
std::optional<std::string> serviceControl(DeviceState& state, DeviceScreen& screen, const std::string& command,
                                          std::istream& arguments);

}  // namespace tolvane::appledevice
