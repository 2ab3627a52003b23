// CONTRACT STUB: replaced by the real implementation.
#include "tools/TypedField.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

namespace {
// The [[noreturn]] mark tells the compiler that control never comes back, which is why the
// functions below can declare a result and still end without a return statement. Without it they
// would draw missing-return warnings.
[[noreturn]] void typedFieldNotBuilt() { throw std::logic_error("the field read-back isn't built yet"); }
}  // namespace

std::optional<AccessibilityTree::Node> typedField(const std::optional<AccessibilityTree::Node>&,
                                                  const AccessibilityTree&) {
    typedFieldNotBuilt();
}
std::string fieldText(const AccessibilityTree::Node&) { typedFieldNotBuilt(); }
// Throws rather than returning an empty optional, so a caller can't mistake the one for the other.
std::optional<std::size_t> maskedLength(std::string_view) { typedFieldNotBuilt(); }
std::string addedText(std::string_view, std::string_view, bool) { typedFieldNotBuilt(); }
std::vector<std::string> missingSymbols(std::string_view, std::string_view) { typedFieldNotBuilt(); }
// Neither true nor false comes back; a loop that polls this ends at its first call through the
// exception.
bool stillArriving(std::string_view, std::string_view, std::string_view) { typedFieldNotBuilt(); }
std::optional<TypedField> frontAppGone(const AccessibilityTree&, const AccessibilityTree&) { typedFieldNotBuilt(); }
TypedField judgeTypedField(std::string_view, const std::optional<AccessibilityTree::Node>&, const AccessibilityTree&,
                           const AccessibilityTree&, Size) {
    typedFieldNotBuilt();
}
TypedField readTypedField(const std::string&, const std::optional<AccessibilityTree::Node>&, const AccessibilityTree&,
                          const std::shared_ptr<DeviceEngine>&) {
    typedFieldNotBuilt();
}
// MCPToolFailure is the declared result, not what is thrown: the call ends in std::logic_error,
// which a catch for MCPToolFailure alone won't stop.
MCPToolFailure typedTextReport(const std::string&, const AccessibilityTree::Node&, const std::string&,
                               const std::optional<std::string>&, bool, const std::optional<std::string>&) {
    typedFieldNotBuilt();
}
MCPToolFailure typedElsewhereReport(const std::string&, const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&, bool) {
    typedFieldNotBuilt();
}
std::string notCheckedNote(const DeviceRecord&) { typedFieldNotBuilt(); }

}  // namespace tolvane::TolvaneTools
