// CONTRACT STUB: replaced by the real implementation.
#include "tools/TextScripts.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Throws rather than returning none, so a caller can't mistake the call for an answer about the
// text.
std::optional<std::string> otherScript(const std::string&, const std::string&, const KeyboardLayout&) {
    throw std::logic_error("text scripts aren't built yet");
}
void pasteThroughClipboard(const std::string&, DeviceEngine&) {
    throw std::logic_error("text scripts aren't built yet");
}
// Returns the error by value for the caller to throw, but here a std::logic_error leaves the
// function first.
TolvaneError otherScriptAdvice(const std::string&, const DeviceRecord&) {
    throw std::logic_error("text scripts aren't built yet");
}

}  // namespace tolvane::TolvaneTools
