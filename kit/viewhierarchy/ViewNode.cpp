#include "viewhierarchy/ViewNode.h"

namespace tolvane {

ViewNode::ViewNode(std::int64_t id, std::string objectID, std::string className, Kind kind,
                   std::optional<std::int64_t> parent, std::vector<std::int64_t> children, std::int64_t depth,
                   Rect frame, std::optional<Rect> localFrame, std::optional<Rect> bounds, bool isHidden, double alpha,
                   bool clipsToBounds, std::shared_ptr<const ViewImage> image, std::optional<std::string> title,
                   std::optional<std::string> viewController, bool hasAmbiguousLayout,
                   std::vector<std::string> affectingConstraintIDs, std::vector<std::string> ownedConstraintIDs,
                   std::optional<EdgeInsets> layoutMargins, std::vector<PropertySection> sections,
                   std::optional<std::string> debugDescription, std::optional<Appearance> appearance)
    : id(id),
      objectID(std::move(objectID)),
      className(std::move(className)),
      kind(kind),
      parent(parent),
      children(std::move(children)),
      depth(depth),
      frame(frame),
      localFrame(localFrame.value_or(frame)),
      bounds(bounds.value_or(Rect(0, 0, frame.size.width, frame.size.height))),
      isHidden(isHidden),
      alpha(alpha),
      clipsToBounds(clipsToBounds),
      image(std::move(image)),
      title(std::move(title)),
      viewController(std::move(viewController)),
      hasAmbiguousLayout(hasAmbiguousLayout),
      affectingConstraintIDs(std::move(affectingConstraintIDs)),
      ownedConstraintIDs(std::move(ownedConstraintIDs)),
      layoutMargins(layoutMargins),
      sections(std::move(sections)),
      debugDescription(std::move(debugDescription)),
      appearance(std::move(appearance)) {}

const Property* ViewNode::property(const std::string& name) const {
    for (const auto& section : sections) {
        for (const auto& property : section.properties) {
            if (property.name == name) return &property;
        }
    }
    return nullptr;
}

bool ViewNode::drawsContent(Point near, double radius) const {
    if (image) return image->hasContent(Rect(near.x - radius, near.y - radius, 2 * radius, 2 * radius), frame);
    if (!children.empty()) return false;
    return appearance && appearance->background && appearance->background->alpha > 0.05;
}

}  // namespace tolvane
