// CONTRACT STUB: replaced by the real implementation.
#include "tools/KeyPresses.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Throws whatever the name, so a caller gets an exception here and not an empty optional.
std::optional<std::uint16_t> keyUsage(std::string_view, DeviceEngine&) {
    throw std::logic_error("key presses aren't built yet");
}
// Throws before the engine is touched, so no key is sent.
void pressKey(std::uint16_t, const std::vector<std::uint16_t>&, std::int64_t, DeviceEngine&) {
    throw std::logic_error("key presses aren't built yet");
}
// Shares its message with the two functions above, so what() alone doesn't tell which was called.
std::optional<std::uint16_t> selectAllKey(const std::optional<AccessibilityTree::Node>&,
                                          const std::optional<AccessibilityTree>&,
                                          const std::optional<KeyboardLayout>&, bool,
                                          const std::optional<std::string>&, const std::shared_ptr<DeviceEngine>&) {
    throw std::logic_error("key presses aren't built yet");
}

}  // namespace tolvane::TolvaneTools
