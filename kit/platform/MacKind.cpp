#include "platform/MacKind.h"

#include "foundation/Text.h"
#include "platform/HostSystem.h"

namespace tolvane {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

MacKind macKind(const std::optional<std::string>& productName, const std::optional<std::string>& model) {
    const std::string product = text::lowercased(productName.value_or(""));
    const std::string identifier = text::lowercased(model.value_or(""));
    if (startsWith(product, "imac") || startsWith(identifier, "imac")) return MacKind::iMac;
    if (startsWith(product, "mac mini") || startsWith(identifier, "macmini")) return MacKind::mini;
    if (startsWith(product, "mac studio")) return MacKind::studio;
    if (startsWith(product, "mac pro") || startsWith(identifier, "macpro")) return MacKind::pro;
    return MacKind::laptop;
}

MacKind macKind(const HostSystem& host) {
    std::optional<std::string> model = host.hardwareModel();
    if (model && model->empty()) model.reset();
    return macKind(host.productName(), model);
}

MacKind currentMacKind() {
    static const MacKind kind = macKind(HostSystem());
    return kind;
}

}  // namespace tolvane
