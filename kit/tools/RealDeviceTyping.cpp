// CONTRACT STUB: replaced by the real implementation.
#include <stdexcept>

#include "tools/TypeIntoField.h"

namespace tolvane::TolvaneTools {

// The unnamed parameters go unread: a call ends in the throw below, so nothing is sent to the
// engine and no TypingResult comes back.
TypingResult typeOnRealDevice(const std::string&, bool, bool, const std::optional<AccessibilityTree::Node>&,
                              const std::optional<std::string>&, const DeviceRecord&,
                              const std::shared_ptr<DeviceEngine>&) {
    throw std::logic_error("typing on a real device isn't built yet");
}

}  // namespace tolvane::TolvaneTools
