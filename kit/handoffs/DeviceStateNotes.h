#pragma once
// Small notes several tools share about a device: its state as a token and a
// sentence, the check that it has a picture before a screenshot, how a step
// handed to the user ended, and a quick read of its current elements.
#include <memory>
#include <optional>
#include <string>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Clock.h"

namespace tolvane {

class DeviceEngine;
class DeviceIssue;
class HandoffOutcome;
struct DeviceRecord;

namespace TolvaneTools {

// A device's state: one word for programs ("running", "blocked", …) and a
// sentence for agents.
struct ListState {
    std::string token;
    std::string text;

    bool operator==(const ListState&) const = default;
};

// `issue` is the device's current problem, `locked` whether it is known to be
// locked. Simulators and emulators go by their own state and never by the
// lock flag; a real device whose state is not known yet is "connecting"
// whatever else is said of it.
ListState listState(const DeviceRecord& device, const std::optional<DeviceIssue>& issue, bool locked);

// Returns when the device has a picture to capture: with `lossless`, the
// device's own screenshot when it decodes; else (or when it does not) the
// mirror's current picture. Throws the device's screenshot error unchanged,
// or a TolvaneError when there is no picture yet.
void requirePicture(DeviceEngine& engine, bool lossless);

// The sentence that tells an agent how a step handed to the user ended and
// what to do next.
std::string handoffNote(const HandoffOutcome& outcome, Clock::WallTime now);

// The engine's current elements within `within` seconds, or nothing: for an
// engine that does not take composed text (no reading is asked for), when the
// reading is late or likely stale, or when the engine fails. Never throws.
std::optional<AccessibilityTree> currentTree(std::shared_ptr<DeviceEngine> engine, double within = 3);

}  // namespace TolvaneTools
}  // namespace tolvane
