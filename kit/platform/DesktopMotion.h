#pragma once
// Whether the desktop asks for less motion: its interface setting
// "enable-animations" (org.gnome.desktop.interface) switched off, as the
// desktop's settings portal on the session bus gives it. A desktop without
// the portal or the setting asks for none, and motion stays on.
//
//   if (DesktopMotion::reducesMotion()) { /* jump instead of animating */ }
#include <optional>
#include <string>

namespace tolvane::DesktopMotion {

// The setting now, read again at most once a second (the answer in
// between is the last read's), so animations may ask on every start.
// Never throws; blocks for a fraction of a second at most.
bool reducesMotion();

// One read of the portal on the bus at `busAddress` (empty: the session
// bus): whether animations are on; none when the bus, the portal or the
// setting isn't there.
std::optional<bool> animationsEnabled(const std::string& busAddress = {});

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* interfaceNamespace = "org.gnome.desktop.interface";
constexpr const char* animationsKey = "enable-animations";

}  // namespace tolvane::DesktopMotion
