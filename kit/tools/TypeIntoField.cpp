// CONTRACT STUB: replaced by the real implementation.
#include "tools/TypeIntoField.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Throws std::logic_error before any argument is read, so no TypingResult comes back and no device
// is touched.
TypingResult typeIntoField(const std::string&, bool, bool, const std::optional<AccessibilityTree::Node>&,
                           const std::optional<std::string>&, const DeviceRecord&,
                           const std::shared_ptr<DeviceEngine>&) {
    throw std::logic_error("the typing stage isn't built yet");
}
// Ends in the same exception type as typeIntoField, so one catch covers both.
std::string typeText(const std::string&, bool, bool, const std::shared_ptr<DeviceEngine>&) {
    throw std::logic_error("the typing stage isn't built yet");
}
// Throws instead of answering true or false.
bool focusedFieldIsEmpty(DeviceEngine&) { throw std::logic_error("the typing stage isn't built yet"); }

}  // namespace tolvane::TolvaneTools
