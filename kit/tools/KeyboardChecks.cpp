// CONTRACT STUB: replaced by the real implementation.
#include "tools/KeyboardChecks.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Ends in a std::logic_error and leaves the engine untouched; an empty optional is never returned.
std::optional<std::pair<AccessibilityTree, std::optional<std::string>>> switchToLatinKeyboard(
    const std::string&, const AccessibilityTree&, const std::shared_ptr<DeviceEngine>&, const DeviceRecord&) {
    throw std::logic_error("keyboard checks aren't built yet");
}
// Throws instead of answering, so callers can't take the result for a no.
bool keyboardWouldChange(const std::string&, const std::optional<std::string>&) {
    throw std::logic_error("keyboard checks aren't built yet");
}
// Throws even for arguments that name no modifiers.
std::vector<std::string> modifiersArgument(const nlohmann::json&) {
    throw std::logic_error("keyboard checks aren't built yet");
}

}  // namespace tolvane::TolvaneTools
