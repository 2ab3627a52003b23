#include "viewhierarchy/ViewHierarchySnapshot.h"

#include <nlohmann/json.hpp>

#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// Views carry their picture under "image"; their subviews nest anywhere
// below them.
void dropPictures(nlohmann::json& node) {
    if (node.is_object()) {
        node.erase("image");
        for (auto& [key, value] : node.items()) dropPictures(value);
    } else if (node.is_array()) {
        for (auto& value : node) dropPictures(value);
    }
}

}  // namespace

ViewHierarchySnapshot ViewHierarchySnapshot::withoutPictures() const {
    ViewHierarchySnapshot copy;
    if (tree) {
        auto views = *tree;
        dropPictures(views);
        copy.tree = std::make_shared<const nlohmann::json>(std::move(views));
    }
    return copy;
}

ViewHierarchySnapshot captureViewHierarchy(DeviceEngine&, bool) {
    // No engine kind has a capture yet; nothing reached the device.
    throw TolvaneError("View hierarchies can't be read from this device", ToolErrorCode::unsupported, false);
}

}  // namespace tolvane
