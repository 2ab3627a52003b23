#pragma once
// The device's answers to the accessibility translator's requests (the
// vocabulary of private/AccessibilityTranslation.h), made from the device's
// accessibility snapshot at the moment of the request:
//
//   {"request": "frontmostApplication", "displayId": int64}
//       -> {"element": <application element>}
//   {"request": "attributes", "element": {"pid": int64, "objectID": uint64}}
//       -> {"attributes": <attributes>}
//   {"request": "hitTest", "point": [x, y], "displayId": int64}
//       -> {"element": <element>}, {} where nothing is
//
// Anything else, an element the screen no longer shows, or a request with
// keys of the wrong kind gets the empty response {}. A display id of 0 is
// the display in use.
//
// Elements go with their attributes, and so do the children listed in
// them, so a reading of a small screen costs one request; a screen of more
// than inlineLimit elements sends the application's own attributes only.
// A parent is named without its attributes.
#include <cstddef>

#include "AccessibilitySnapshot.h"
#include "private/XpcValue.h"

namespace tolvane::simdevice {

class VirtualDevice;

inline constexpr std::size_t inlineLimit = 500;

priv::XpcValue accessibilityAnswer(const AccessibilitySnapshot& snapshot, const priv::XpcValue& request);
// The same for the snapshot of the display the request names.
priv::XpcValue accessibilityAnswer(const VirtualDevice& device, const priv::XpcValue& request);

}  // namespace tolvane::simdevice
