#pragma once
// A view tree made of accessibility elements, for apps whose own views can't
// be read (the Home Screen, system apps, a debugger that fails): each element
// becomes a node with its frame on screen, the part of the screenshot under
// it as its picture, its reported attributes as properties and, where the
// picture has one, its dominant colour as background.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "media/RGBAImage.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane::AccessibilitySnapshot {

// `screenshot` is the whole screen in pixels as the engine shows it; `turns`
// the interface's quarter turns when the caller knows them. Never fails.
ViewHierarchySnapshot build(const AccessibilityTree& tree, const std::shared_ptr<const RGBAImage>& screenshot,
                            const std::string& deviceName, std::vector<AgentText> notes,
                            std::optional<std::int64_t> turns);

// The steps of build, open to tests.

// The screenshot in the screen's orientation: turned a quarter (or by odd
// interface turns) when one is landscape and the other portrait.
std::shared_ptr<const RGBAImage> orientedScreenshot(const std::shared_ptr<const RGBAImage>& screenshot, Size screenSize,
                                                    std::optional<std::int64_t> turns);
// The pixels under a frame in points, widened to whole pixels; null when
// less than one pixel of it lies on the picture.
std::shared_ptr<const ViewImage> cropPicture(const RGBAImage& picture, const Rect& frame, double scale);
// The element's attributes as one "Accessibility" section.
std::vector<Property> elementProperties(const AccessibilityTree::Node& element);
// The colour that fills at least a third of the opaque part of the picture
// not under a covering frame; none when too little shows.
std::optional<ColorValue> dominantColor(const RGBAImage& picture, const Rect& frame, const std::vector<Rect>& covering);

}  // namespace tolvane::AccessibilitySnapshot
