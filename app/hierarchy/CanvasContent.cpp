#include "hierarchy/CanvasContent.h"

#include "foundation/Localization.h"

namespace tolvane {

std::string_view rawValue(CanvasContent content) {
    switch (content) {
        case CanvasContent::contents:
            return "contents";
        case CanvasContent::wireframes:
            return "wireframes";
        case CanvasContent::both:
            return "both";
    }
    return "both";
}

std::optional<CanvasContent> canvasContent(std::string_view raw) {
    for (const auto content : allCanvasContents)
        if (rawValue(content) == raw) return content;
    return std::nullopt;
}

std::string canvasContentTitle(CanvasContent content) {
    switch (content) {
        // 3D view inspector: draws each view's picture
        case CanvasContent::contents:
            return Localization::lookup("Contents");
        // 3D view inspector: draws each view's outline
        case CanvasContent::wireframes:
            return Localization::lookup("Wireframes");
        // 3D view inspector: draws each view's picture and outline
        case CanvasContent::both:
            return Localization::lookup("Contents and Wireframes");
    }
    return {};
}

std::string canvasContentMenuTitle(CanvasContent content) {
    switch (content) {
        // Hierarchy menu: draws each view's picture
        case CanvasContent::contents:
            return Localization::lookup("Show Contents");
        // Hierarchy menu: draws each view's outline
        case CanvasContent::wireframes:
            return Localization::lookup("Show Wireframes");
        // Hierarchy menu: draws each view's picture and outline
        case CanvasContent::both:
            return Localization::lookup("Show Contents and Wireframes");
    }
    return {};
}

}  // namespace tolvane
