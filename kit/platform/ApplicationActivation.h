#pragma once
// Bringing a running copy of the app to the front from another process, the
// way desktops activate an application: the windowed app owns its name on
// the session bus and serves the desktop's application interface there
// (Activate), and whoever wants it in front asks that name, once it has
// checked that the name belongs to the process it means.
//
//   if (!activateApplication(pid)) ... // nothing to bring forward
#include <cstdint>
#include <string>

namespace tolvane {

namespace applicationActivation {
inline constexpr const char* busName = "com.vantorel.Tolvane";
inline constexpr const char* objectPath = "/com/vantorel/Tolvane";
inline constexpr const char* interface = "org.freedesktop.Application";
}  // namespace applicationActivation

// Asks the copy with process id `pid` to come to the front: true when its
// name on the bus belongs to that process and it answered. `busAddress`
// empty: the session bus.
bool activateApplication(std::int32_t pid, const std::string& busAddress = {});

}  // namespace tolvane
