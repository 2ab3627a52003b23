// CONTRACT STUB: replaced by the real implementation.
#include "tools/TypingRepairs.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

// Throws before the engine or the TextPasting reference is used, so the caller's objects stay as
// they were.
std::pair<TypedField, std::optional<std::string>> deleteAndPaste(const std::string&, const std::string&,
                                                                 const AccessibilityTree::Node&, const std::string&,
                                                                 const std::shared_ptr<DeviceEngine>&, TextPasting&,
                                                                 const std::string&) {
    throw std::logic_error("typing repairs aren't built yet");
}
// A void function, so the exception is the only sign a caller gets that nothing was done.
void takeOutPastedSpace(const std::string&, const TypedField&, const std::string&,
                        const std::shared_ptr<DeviceEngine>&) {
    throw std::logic_error("typing repairs aren't built yet");
}
// Throws rather than returning an empty optional, which a caller could read as a finished check.
std::optional<CaseOnlyChange> caseOnlyChange(const std::string&, const TypedField&, const AccessibilityTree&, bool) {
    throw std::logic_error("typing repairs aren't built yet");
}
bool fieldShowsText(const AccessibilityTree::Node&) { throw std::logic_error("typing repairs aren't built yet"); }
// Like fieldShowsText, gives no answer in either direction: the exception leaves before a bool
// exists.
bool hasRightToLeftText(std::string_view) { throw std::logic_error("typing repairs aren't built yet"); }

}  // namespace tolvane::TolvaneTools
