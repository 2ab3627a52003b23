#include "catalog/DeviceCatalog.h"

#include <algorithm>
#include <vector>

namespace tolvane {
namespace {

struct Tables {
    std::vector<DeviceModel> phonesAndTablets;
    std::vector<DeviceModel> watches;
    std::vector<DeviceModel> android;  // Pixel rows first, then the other makers
};

const Tables& tables() {
    static const Tables t{
        {
            {"iPhone SE (3rd generation)", {"iPhone14,6"}},
            {"iPhone 14 Pro", {"iPhone15,2"}},
            {"iPhone 15 Pro", {"iPhone16,1"}},
            {"iPhone 16 Pro", {"iPhone17,1"}},
            {"iPhone 16 Pro Max", {"iPhone17,2"}},
            {"iPhone Duo", {"iPhone19,4"}, DeviceModel::SecondScreen{{2007, 2853}, 460, {11.35}}},
            {"iPad (9th generation)", {"iPad12,1", "iPad12,2"}},
            {"iPad Pro 11-inch (M4)", {"iPad16,3", "iPad16,4"}},
        },
        {
            {"Apple Watch Series 9 (45mm)", {"Watch7,2", "Watch7,4"}},
            {"Apple Watch Ultra 2 (49mm)", {"Watch7,5"}},
        },
        {
            {"Pixel 6", {"pixel_6", "Pixel 6", "oriole"}},
            {"Pixel 9", {"pixel_9", "Pixel 9", "tokay"}},
            {"Galaxy S25 Ultra", {"SM-S938*", "pa3q", "Galaxy S25 Ultra"}},
            {"OnePlus 13", {"CPH2653", "CPH2655", "CPH2649", "PJZ110", "OP5D55L1", "OP5D0DL1", "OnePlus 13"}},
        },
    };
    return t;
}

const DeviceModel* exactProductType(const std::vector<DeviceModel>& rows, const std::string& productType) {
    for (const auto& row : rows)
        if (std::find(row.identifiers.begin(), row.identifiers.end(), productType) != row.identifiers.end())
            return &row;
    return nullptr;
}

const DeviceModel* firstMatch(const std::vector<DeviceModel>& rows, std::string_view text) {
    for (const auto& row : rows)
        if (row.matches(text)) return &row;
    return nullptr;
}

}  // namespace

std::optional<DeviceModel> DeviceCatalog::model(const std::optional<std::string>& productType) {
    if (!productType) return std::nullopt;
    const auto& t = tables();
    if (auto row = exactProductType(t.phonesAndTablets, *productType)) return *row;
    if (auto row = exactProductType(t.watches, *productType)) return *row;
    if (auto row = firstMatch(t.android, *productType)) return *row;
    return std::nullopt;
}

std::optional<DeviceModel> DeviceCatalog::androidModel(const std::optional<std::string>& model,
                                                       const std::optional<std::string>& codename) {
    for (const auto* candidate : {&model, &codename}) {
        if (!*candidate || (*candidate)->empty()) continue;
        if (auto row = firstMatch(tables().android, **candidate)) return *row;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceCatalog::tvOrVisionName(const std::optional<std::string>& productType) {
    if (!productType) return std::nullopt;
    const std::string& type = *productType;
    if (type == "AppleTV5,3") return "Apple TV HD";
    if (type == "AppleTV6,2") return "Apple TV 4K";
    if (type == "AppleTV11,1") return "Apple TV 4K (2nd generation)";
    if (type == "AppleTV14,1") return "Apple TV 4K (3rd generation)";
    if (type == "AppleTV18,1") return "Apple TV 4K (4th generation)";
    if (type.starts_with("AppleTV")) return "Apple TV";
    if (type.starts_with("RealityDevice")) return "Apple Vision Pro";
    return std::nullopt;
}

}  // namespace tolvane
