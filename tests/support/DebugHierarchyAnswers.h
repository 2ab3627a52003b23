#pragma once
// View debugger answers for tests of their parser: property records,
// groups, view objects with subviews and related objects, whole answers
// and Base64 pictures.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "support/PNGBytes.h"

namespace tolvane::testing::debughierarchy {

using nlohmann::json;

inline json property(const char* name, json value) { return {{"propertyName", name}, {"propertyValue", std::move(value)}}; }

inline json group(std::vector<json> objects) { return {{"debugHierarchyObjects", std::move(objects)}}; }

// A view object with a frame and further properties, subviews and related
// objects ({grouping id, [ids]}).
inline json view(const std::string& id, const std::string& className, std::vector<double> frame,
          std::vector<json> properties = {}, std::vector<json> children = {},
          std::vector<std::pair<std::string, std::vector<std::string>>> related = {}) {
    json object = {{"objectID", id}, {"className", className}};
    if (!frame.empty()) properties.push_back(property("frame", frame));
    object["properties"] = std::move(properties);
    if (!children.empty()) object["childGroup"] = group(std::move(children));
    if (!related.empty()) {
        json additional = json::array();
        for (auto& [grouping, ids] : related) {
            json members = json::array();
            for (auto& each : ids) members.push_back({{"objectID", each}});
            additional.push_back({{"groupingID", grouping}, {"debugHierarchyObjects", members}});
        }
        object["additionalGroups"] = additional;
    }
    return object;
}

inline json answer(std::vector<json> windows, json groups = json::object(), json classes = json::array()) {
    groups["com.apple.UIKit.UIWindow"] = group(std::move(windows));
    return {{"topLevelGroups", std::move(groups)}, {"classInformation", std::move(classes)}};
}

inline std::vector<std::uint8_t> bytes(const json& document) {
    auto text = document.dump();
    return {text.begin(), text.end()};
}

// The Base64 PNG of RGBA pixels, as a "snapshotImage" carries it.
inline std::string pictureData(const std::vector<std::uint8_t>& rgba, int width, int height) {
    return base64Encode(testing::pngOfPixels(PNG_FORMAT_RGBA, rgba, width, height));
}

// An opaque white picture.
inline std::string pictureOf(int width, int height) {
    return pictureData(std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0xff), width, height);
}

}  // namespace tolvane::testing::debughierarchy
