// CONTRACT STUB: replaced by the real implementation.
#include "tools/LockScreen.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Like the rest of this group, throws a std::logic_error whose text is the function's own name, so
// what() tells which call was reached.
std::optional<bool> openLockScreen(const DeviceRecord&, DeviceEngine&) { throw std::logic_error("openLockScreen"); }
bool showsPasscodeKeypad(const AccessibilityTree&) { throw std::logic_error("showsPasscodeKeypad"); }
bool hasSingleTextField(const AccessibilityTree&) { throw std::logic_error("hasSingleTextField"); }
bool isNumericPasscode(const std::string&) { throw std::logic_error("isNumericPasscode"); }
std::map<std::string, Point> keypadPoints(const AccessibilityTree&) { throw std::logic_error("keypadPoints"); }
// Throws before using the text or the engine, and the message doesn't repeat the text.
bool typeOnKeypad(const std::string&, DeviceEngine&) { throw std::logic_error("typeOnKeypad"); }
// Never returns the empty optional; callers see the exception.
std::optional<bool> isUnlocked(DeviceEngine&) { throw std::logic_error("isUnlocked"); }

}  // namespace tolvane::TolvaneTools
