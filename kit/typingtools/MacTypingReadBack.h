#pragma once
// Reading back a piece typed from the Mac: watching the device's readings for
// a few seconds for the field that took the piece, and telling whether it
// shows the piece, what another candidate layout would have typed with the
// same keys, or letters of another script. It only reads; it never changes
// the device.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "engine/HIDStroke.h"
#include "foundation/Geometry.h"
#include "typing/KeyboardLayout.h"
#include "typingtools/PasteVerdicts.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

// What the field that took the piece shows, judged; none when nothing can be
// told (no reading, no field, a secure or masked field, other input to the
// device, a field that vanished or stopped changing, the time up, a
// cancelled task). `before` is the field's text before typing (none:
// unknown); `previousShows` what it showed after an earlier attempt at the
// same piece; `lastInputTime` the engine's last input time right after
// typing. Never throws.
std::optional<PasteRead> readBackPiece(const std::string& piece, const KeyboardLayout& layout,
                                       const std::optional<std::string>& before,
                                       const std::optional<std::string>& previousShows,
                                       std::optional<double> lastInputTime,
                                       const std::shared_ptr<DeviceEngine>& engine);

// The field that took the piece: the one focused text field, else the one
// visible text field whose text ends with the piece or one of its other
// outcomes; none when no field or several do.
std::optional<AccessibilityTree::Node> findTypedField(const AccessibilityTree& tree, const std::string& typed,
                                                      const std::vector<PasteReading>& alternatives, Size size);

// What the piece's keys (chosen on `layout`) would make on every other
// candidate layout: distinct outcomes that differ from the piece, longest
// first.
std::vector<PasteReading> alternativeOutcomes(const std::string& piece, const KeyboardLayout& layout,
                                              const std::vector<HIDStroke>& strokes);

}  // namespace TolvaneTools
}  // namespace tolvane
