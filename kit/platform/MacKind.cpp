#include "platform/MacKind.h"

#include "foundation/Text.h"
#include "platform/HostSystem.h"

namespace tolvane {

MacKind macKind(const std::optional<std::string>& productName, const std::optional<std::string>& model) {
    const std::string product = text::lowercased(productName.value_or(""));
    const std::string identifier = text::lowercased(model.value_or(""));
    if (product.starts_with("imac") || identifier.starts_with("imac")) return MacKind::iMac;
    if (product.starts_with("mac mini") || identifier.starts_with("macmini")) return MacKind::mini;
    if (product.starts_with("mac studio")) return MacKind::studio;
    if (product.starts_with("mac pro") || identifier.starts_with("macpro")) return MacKind::pro;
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
