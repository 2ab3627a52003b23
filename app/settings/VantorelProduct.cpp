/*
 * Holds the product data as function-local statics, each built on the first call and kept until
 * the program exits, so callers may keep the returned references. The name list is derived from
 * the same records, so editing a product changes both.
 */
#include "settings/VantorelProduct.h"

#include "settings/SettingsPane.h"

namespace tolvane {

const VantorelProduct& VantorelProduct::featured() {
    static const VantorelProduct product{
        "Quellan",
        "Products/Quellan",
        "Watch, filter and replay the network traffic of your apps on every device you build for.",
        {"macOS", "Windows", "Linux", "iOS", "Android"},
        "https://vantorel.com/quellan"};
    return product;
}

const std::vector<VantorelProduct>& VantorelProduct::tools() {
    static const std::vector<VantorelProduct> products{
        {"Portwise",
         "Products/Portwise",
         "See which app holds each port on this computer, and free it in one click.",
         {},
         "https://vantorel.com/portwise"},
        {"Hostbend",
         "Products/Hostbend",
         "Point host names at other addresses for one app at a time, without editing system files.",
         {},
         "https://vantorel.com/hostbend"}};
    return products;
}

namespace SettingsPanes {

const std::vector<std::string>& productNames() {
    static const std::vector<std::string> names = [] {
        // The featured name comes first and the tools follow in their own order, so one featured
        // product and two tools give three names.
        std::vector<std::string> out{VantorelProduct::featured().name};
        for (const auto& tool : VantorelProduct::tools()) out.push_back(tool.name);
        return out;
    }();
    return names;
}

}  // namespace SettingsPanes

}  // namespace tolvane
