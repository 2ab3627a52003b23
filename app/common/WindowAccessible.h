#pragma once
// A window built on a plain widget (not a main window, not a dialog) as an
// assistive tool reads it: Qt calls such a top-level widget a "filler", and
// a screen reader then never says that the user is in another window, nor
// its title. Widgets of the classes named here are read as windows.
//
//   WindowAccessible::cover("tolvane::DeviceWindow");  // before the first one exists
namespace tolvane::WindowAccessible {

// Widgets of `className` and of the classes derived from it are read as
// windows from now on (a name given again changes nothing).
void cover(const char* className);

}  // namespace tolvane::WindowAccessible
