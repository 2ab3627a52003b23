#include "MainKeyboard.h"

namespace tolvane::quellink::hid {

const char* MainKeyboardError::what() const noexcept { return "mainKeyboard error"; }

KeyboardUsage keyboardUsage(std::uint16_t usage) {
    auto checked = KeyboardUsage::create(usage);
    if (!checked) throw MainKeyboardError(MainKeyboardErrorKind::UsageOutOfRange);
    return *checked;
}

xpc::XPCDictionary buildMainKeyboardCreateRequest() { return {}; }
std::uint64_t parseCreatedMainKeyboardId(const PropertyList&) { throw MainKeyboardError(MainKeyboardErrorKind::MalformedResponse); }
void confirmMainKeyboardIdentity(const PropertyList&, std::uint64_t) { throw MainKeyboardError(MainKeyboardErrorKind::MalformedResponse); }
const PropertyList* codableStorageValue(const PlistDictionary&, std::string_view, std::string_view) { return nullptr; }
xpc::XPCDictionary buildMainKeyboardServiceRequest(std::string_view, std::uint64_t) { return {}; }
MainKeyboardBitmap pressedBitmap(const MainKeyboardService&) { return {}; }

}  // namespace tolvane::quellink::hid
