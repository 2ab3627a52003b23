#include "viewhierarchy/DebugHierarchyJson.h"
#include "viewhierarchy/DebugHierarchyParseState.h"

namespace tolvane::ViewHierarchyParser {

namespace {

using json = nlohmann::json;

// Views the GPU draws: the debugger's pictures of them are empty, so they
// show what the screenshot has under them.
constexpr std::string_view screenDrawnClasses[] = {"_MKMapLayerHostingView", "MKScrollContainerView", "MTKView",
                                                   "SCNView", "ARSCNView", "ARView"};

bool isScreenDrawn(std::string_view className) {
    for (auto name : screenDrawnClasses) {
        if (className.find(name) != std::string_view::npos) return true;
    }
    return false;
}

const json* snapshotRecord(const PropertyTable& properties) { return recordNamed(properties, "snapshotImage"); }

void collectPictures(const json* group, std::map<std::string, std::shared_ptr<const ViewImage>>& pictures) {
    for (const json* object : objects(group)) {
        if (auto id = stringMember(*object, "objectID")) {
            if (auto picture = image(snapshotRecord(propertyTable(*object)))) pictures[*id] = std::move(picture);
        }
        auto child = object->find("childGroup");
        if (child != object->end()) collectPictures(&*child, pictures);
    }
}

}  // namespace

std::map<std::string, std::shared_ptr<const ViewImage>> drawnPictures(const json& document) {
    std::map<std::string, std::shared_ptr<const ViewImage>> pictures;
    auto groups = document.find("topLevelGroups");
    if (groups == document.end() || !groups->is_object()) return pictures;
    for (const auto& [id, group] : groups->items()) collectPictures(&group, pictures);
    return pictures;
}

std::shared_ptr<const ViewImage> ParseState::picture(const json& object, const PropertyTable& properties) const {
    const auto id = stringMember(object, "objectID").value_or("");
    if (auto drawn = pictures.find(id); drawn != pictures.end()) return drawn->second;
    return image(snapshotRecord(properties));
}

bool ParseState::takesScreenPicture(const json& object, std::optional<std::int64_t> parent, bool isRoot) const {
    auto name = stringMember(object, "className");
    auto id = stringMember(object, "objectID");
    if (!name || !id) return false;
    if (undrawn.contains(*id)) return isDeclarativeDrawnView(*name);
    if (!isScreenDrawn(*name)) return false;
    if (isRoot) return true;
    // A GPU-drawn view inside another one is in that one's picture.
    for (auto at = parent; at && *at >= 0 && static_cast<std::size_t>(*at) < nodes.size();
         at = nodes[static_cast<std::size_t>(*at)].parent) {
        if (isScreenDrawn(nodes[static_cast<std::size_t>(*at)].className)) return false;
    }
    return true;
}

}  // namespace tolvane::ViewHierarchyParser
