#pragma once
// The maker's products the Products pane shows: one featured product with
// the platforms it runs on, and two smaller tools.
#include <string>
#include <vector>

namespace tolvane {

struct VantorelProduct {
    std::string name;                    // shown as written
    std::string icon;                    // the picture under "Products/"
    std::string summary;                 // English; shown translated
    std::vector<std::string> platforms;  // chips; empty for the tools
    std::string url;

    bool operator==(const VantorelProduct&) const = default;

    static const VantorelProduct& featured();
    static const std::vector<VantorelProduct>& tools();
};

}  // namespace tolvane
