#pragma once
// The menus that open on their own (a context menu, the Menu key's or
// Shift+F10's) as an assistive tool finds them: Qt leaves popup windows out
// of the application's windows on the accessibility bus, so a screen reader
// that walks the application never reaches a menu no button owns while it
// shows. The application lists each of its open menus among its windows.
//
//   PopupsOnBus::install();  // at start-up, before the bus first reads the app
namespace tolvane::PopupsOnBus {

void install();

}  // namespace tolvane::PopupsOnBus
