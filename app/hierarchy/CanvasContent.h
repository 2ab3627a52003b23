#pragma once
// What the planes of the layered scene draw: each view's picture, its
// outline, or both. Chosen in the window's picker and the Hierarchy menu.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class CanvasContent { contents, wireframes, both };

// Every case, in the order the picker and the menu list them.
inline constexpr CanvasContent allCanvasContents[] = {CanvasContent::contents, CanvasContent::wireframes,
                                                      CanvasContent::both};

// "contents", "wireframes" or "both".
std::string_view rawValue(CanvasContent content);
// The case of exactly one of the three raw values; nothing for any other text.
std::optional<CanvasContent> canvasContent(std::string_view raw);
// The picker's title ("Contents") and the menu's ("Show Contents"), localised.
std::string canvasContentTitle(CanvasContent content);
std::string canvasContentMenuTitle(CanvasContent content);

}  // namespace tolvane
