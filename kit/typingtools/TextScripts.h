#pragma once
// Keys that came out in another script, and pasting a whole text through
// the device clipboard instead of typing it.
#include <optional>
#include <string>

#include "foundation/TolvaneError.h"
#include "typing/KeyboardLayout.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// The other script the keys came out in, judged from what the field shows;
// none when the typed text wasn't meant to be Latin or nothing tells.
std::optional<std::string> otherScript(const std::string& shown, const std::string& typed,
                                       const KeyboardLayout& layout);
// Puts the text on the device pasteboard and presses Command-V.
void pasteThroughClipboard(const std::string& text, DeviceEngine& engine);
// The error that says the keys came out in another script and that text
// now goes through the clipboard.
TolvaneError otherScriptAdvice(const std::string& script, const DeviceRecord& device);

}  // namespace TolvaneTools
}  // namespace tolvane
