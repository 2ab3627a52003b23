#pragma once
// AssistiveTouch, the phone's on-screen accessibility menu: while it is on,
// a floating button rests against the right edge of the screen over
// everything else; a tap on it opens the menu in the middle of the screen,
// whose entries act like the device's buttons or open further levels:
//   top:    Notification Center, Device, Control Center, Home, Siri, Custom
//   Device: Lock Screen, Rotate Screen, Volume Up, Mute, Volume Down, More
//   More:   Shake, Screenshot, Gestures, SOS, Restart, Multitasking
// While the menu is open every touch is its own: an entry acts (Device and
// More open their level, the others close the menu, Home goes home, Lock
// Screen locks, Shake shakes the device), a touch elsewhere closes it.
// The items belong to no app: their elements carry no process, and they are
// roots of their own that only a hit test reaches. Device and Shake carry
// the icon identifiers "AXAssistiveTouchIconTypeDevice" and
// "AXAssistiveTouchIconTypeShake"; More is known by its label only.
#include <cairo.h>

#include "Scene.h"

namespace tolvane::simdevice {

struct AssistiveTouchState {
    enum class Menu { closed, top, device, more };
    bool on = false;
    Menu menu = Menu::closed;

    bool operator==(const AssistiveTouchState&) const = default;
};

// What a tap on an AssistiveTouch item asks of the device.
enum class AssistiveTouchAction { none, home, lock, shake };

// Adds the floating button, or the open menu, over the laid-out scene.
void layoutAssistiveTouch(Scene& scene, const AssistiveTouchState& state);
// The AssistiveTouch item a touch at this point lands on; -1 for none.
int assistiveTouchItemAt(const Scene& scene, Point point);
// What a finished tap on the item does to the state, and asks of the device.
AssistiveTouchAction tapAssistiveTouch(AssistiveTouchState& state, const SceneItem& item, Point point);
// Draws the scene's AssistiveTouch items; `cr` draws in interface points.
void drawAssistiveTouch(cairo_t* cr, const Scene& scene);

}  // namespace tolvane::simdevice
