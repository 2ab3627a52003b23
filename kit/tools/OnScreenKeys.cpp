// CONTRACT STUB: replaced by the real implementation.
#include "tools/OnScreenKeys.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Keeps both values as given; in each initializer the outer name is the member and the inner one
// the parameter.
Untypable::Untypable(SavedSecretKind kind, Why why) : kind(kind), why(why) {}
std::string Untypable::description(Why) { throw std::logic_error("Untypable::description"); }
std::string Untypable::message(const DeviceRecord&) const { throw std::logic_error("Untypable::message"); }
// Returns a literal, the same for every kind and why. Being noexcept, it can't build its text
// through message(), since an exception leaving it would end the program.
const char* Untypable::what() const noexcept { return "untypable"; }
bool tapKeys(const std::string&, DeviceEngine&) { throw std::logic_error("tapKeys"); }
std::optional<ShownKeys> shownKeys(DeviceEngine&) { throw std::logic_error("shownKeys"); }
std::optional<AccessibilityTree::Keyboard> keyboard(const AccessibilityTree&, DeviceEngine&) {
    throw std::logic_error("keyboard");
}
// Throws for any key, so a missing one isn't reported as an empty optional.
std::optional<AccessibilityTree::Node> key(const std::string&, const AccessibilityTree::Keyboard&) {
    throw std::logic_error("key");
}
std::optional<AccessibilityTree::Node> keyNamed(const std::string&, const AccessibilityTree::Keyboard&) {
    throw std::logic_error("keyNamed");
}

}  // namespace tolvane::TolvaneTools
