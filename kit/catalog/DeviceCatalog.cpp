/*
 * Finds the catalogue row for a product type, model text or codename, and names or sorts Apple
 * devices by their product type. Searches run through the tables from the top and stop at the
 * first hit, so the order of rows decides when several match. Found rows leave as copies, which
 * callers may change without touching the tables.
 */
#include "catalog/DeviceCatalog.h"

#include <algorithm>
#include <vector>

#include "catalog/DeviceCatalogTables.h"

namespace tolvane {
namespace {

// Apple product types are compared exactly: no case folding, no stars.
const DeviceModel* exactProductType(const std::vector<DeviceModel>& rows, const std::string& productType) {
    for (const auto& row : rows)
        if (std::find(row.identifiers.begin(), row.identifiers.end(), productType) != row.identifiers.end())
            return &row;
    return nullptr;
}

// What counts as a match is up to the row, unlike the exact comparison above, so a broad row
// placed early hides later ones.
const DeviceModel* firstMatch(const std::vector<DeviceModel>& rows, std::string_view text) {
    for (const auto& row : rows)
        if (row.matches(text)) return &row;
    return nullptr;
}

bool beginsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->starts_with(prefix);
}

}  // namespace

std::optional<DeviceModel> DeviceCatalog::model(const std::optional<std::string>& productType) {
    if (!productType) return std::nullopt;
    // The exact Apple look-ups come first, so an Android row that happens to match can't claim a
    // listed Apple type.
    if (auto row = exactProductType(DeviceCatalogTables::phonesAndTablets(), *productType)) return *row;
    if (auto row = exactProductType(DeviceCatalogTables::watches(), *productType)) return *row;
    if (auto row = firstMatch(DeviceCatalogTables::android(), *productType)) return *row;
    return std::nullopt;
}

std::optional<DeviceModel> DeviceCatalog::androidModel(const std::optional<std::string>& model,
                                                       const std::optional<std::string>& codename) {
    // The model text is tried against every row before the codename is.
    for (const auto* candidate : {&model, &codename}) {
        // An empty model text is passed over without a search, which lets the codename decide.
        if (!*candidate || (*candidate)->empty()) continue;
        if (auto row = firstMatch(DeviceCatalogTables::android(), **candidate)) return *row;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceCatalog::displayDeviceName(const std::optional<std::string>& productType) {
    if (!productType) return std::nullopt;
    const std::string& type = *productType;
    // Full types are tested before the prefixes below: "AppleTV14,1" gets its own name, while an
    // unlisted "AppleTV99,1" falls through to "Apple TV".
    if (type == "AppleTV5,3") return "Apple TV HD";
    if (type == "AppleTV6,2") return "Apple TV 4K";
    if (type == "AppleTV11,1") return "Apple TV 4K (2nd generation)";
    if (type == "AppleTV14,1") return "Apple TV 4K (3rd generation)";
    if (type == "AppleTV18,1") return "Apple TV 4K (4th generation)";
    if (type == "RealityDevice14,1") return "Apple Vision Pro";
    if (type.starts_with("AppleTV")) return "Apple TV";
    if (type.starts_with("RealityDevice")) return "Apple Vision Pro";
    return std::nullopt;
}

// Needs no catalogue row, so an unlisted "Watch99,1" still counts.
bool DeviceCatalog::isWatch(const std::optional<std::string>& productType) {
    return beginsWith(productType, "Watch");
}

bool DeviceCatalog::isTV(const std::optional<std::string>& productType) {
    return beginsWith(productType, "AppleTV");
}

bool DeviceCatalog::isVision(const std::optional<std::string>& productType) {
    return beginsWith(productType, "RealityDevice");
}

}  // namespace tolvane
