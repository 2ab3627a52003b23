#pragma once
// Bringing a running copy of the app to the front from another process, the
// way desktops activate an application: the windowed app owns its name on
// the session bus and serves the desktop's application interface there
// (Activate, and the action that shows its main window), and whoever wants
// it in front asks that name, once it has checked that the name belongs to
// the process it means.
//
//   if (!activateApplication(pid)) ... // nothing to bring forward
//   if (showMainWindowOf(pid)) return 0;  // a second launch: the first one shows itself
#include <cstdint>
#include <string>

namespace tolvane {

namespace applicationActivation {
inline constexpr const char* busName = "com.vantorel.Tolvane";
inline constexpr const char* objectPath = "/com/vantorel/Tolvane";
inline constexpr const char* interface = "org.freedesktop.Application";
// The action (ActivateAction) that opens the main window, or brings it to
// the front when it is open.
inline constexpr const char* showMainWindowAction = "show-main-window";
}  // namespace applicationActivation

// Asks the copy with process id `pid` to come to the front: true when its
// name on the bus belongs to that process and it answered. `busAddress`
// empty: the session bus.
bool activateApplication(std::int32_t pid, const std::string& busAddress = {});

// Asks the copy with process id `pid` to open its main window and bring it
// to the front, as a second launch of the app does: true when that copy
// holds the name and answered.
bool showMainWindowOf(std::int32_t pid, const std::string& busAddress = {});

}  // namespace tolvane
