/*
 * Picks a symbol name for a view from its kind and class name, and a colour from that symbol.
 * nodeSymbol does the lookup in a fixed table, nodeSymbolColor calls it and groups the resulting
 * names into a few hues, and color turns a hue into a QColor. The symbol strings link the first
 * two steps, so renaming one in the table also means changing the comparisons.
 */
#include "hierarchy/NodeSymbols.h"

#include <string_view>

#include "common/Theme.h"
#include "viewhierarchy/ViewNode.h"

namespace tolvane {

namespace {

// Views of string literals, so the table is built at compile time and owns no memory.
struct ClassSymbol {
    std::string_view text;  // found anywhere in the class name
    std::string_view symbol;
};

// Searched in order: the first text found in the class name wins, so a
// "LabelButton" reads as a label.
constexpr ClassSymbol classSymbols[] = {
    {"Window", "macwindow"},
    {"HostingView", "swift"},
    {"Hosting", "swift"},
    {"SwiftUI", "swift"},
    {"TextField", "character.cursor.ibeam"},
    {"SearchField", "magnifyingglass"},
    {"TextView", "text.alignleft"},
    {"Label", "textformat"},
    {"StaticText", "textformat"},
    {"Button", "hand.tap"},
    {"Link", "link"},
    {"ImageView", "photo"},
    {"Image", "photo"},
    {"Icon", "app"},
    {"StackView", "square.stack"},
    {"TableView", "list.bullet"},
    {"Table", "list.bullet"},
    {"CollectionView", "square.grid.2x2"},
    {"Cell", "list.bullet.rectangle"},
    {"ScrollView", "scroll"},
    {"NavigationBar", "menubar.rectangle"},
    {"TabBar", "dock.rectangle"},
    {"Tab", "dock.rectangle"},
    {"Toolbar", "menubar.dock.rectangle"},
    {"Switch", "switch.2"},
    {"Toggle", "switch.2"},
    {"Slider", "slider.horizontal.3"},
    {"SegmentedControl", "rectangle.split.3x1"},
    {"Picker", "list.bullet.indent"},
    {"Map", "map"},
    {"WebView", "globe"},
    {"WKWebView", "globe"},
    {"Keyboard", "keyboard"},
    {"Key", "keyboard"},
    {"ActivityIndicator", "rays"},
    {"ProgressView", "progress.indicator"},
    {"Effect", "drop"},
    {"Backdrop", "drop"},
    {"Shadow", "shadow"},
    {"TransitionView", "rectangle.on.rectangle"},
    {"LayoutContainerView", "rectangle.split.1x2"},
    {"Group", "square.on.square.dashed"},
};

}  // namespace

// The kind decides before the name, so a window never reaches the table. The search is
// case-sensitive and takes the first match: "UITableViewCell" contains "TableView" and gets
// "list.bullet" before the "Cell" row is tried. Longer texts therefore belong above the shorter
// ones they contain.
std::string nodeSymbol(const ViewNode& node) {
    if (node.kind == ViewNode::Kind::window) return node.className == "Application" ? "app" : "macwindow";
    for (const auto& row : classSymbols)
        if (node.className.find(row.text) != std::string::npos) return std::string(row.symbol);
    return node.image ? "rectangle" : "square.dashed";
}

// An ambiguous layout overrides the hue of the symbol but not the symbol itself. Otherwise
// "UILabel" gives "textformat" and so teal.
NodeSymbolColor nodeSymbolColor(const ViewNode& node) {
    if (node.hasAmbiguousLayout) return NodeSymbolColor::purple;
    const std::string symbol = nodeSymbol(node);
    // "app" also comes from the table's "Icon" row, so icon views are blue like windows.
    if (symbol == "macwindow" || symbol == "app") return NodeSymbolColor::blue;
    if (symbol == "swift") return NodeSymbolColor::orange;
    if (symbol == "textformat" || symbol == "character.cursor.ibeam" || symbol == "text.alignleft")
        return NodeSymbolColor::teal;
    if (symbol == "photo") return NodeSymbolColor::green;
    if (symbol == "hand.tap" || symbol == "link" || symbol == "switch.2" || symbol == "slider.horizontal.3")
        return NodeSymbolColor::indigo;
    return NodeSymbolColor::secondary;
}

QColor color(NodeSymbolColor color) {
    // The desktop palette has no names for these: the system's hues.
    switch (color) {
        case NodeSymbolColor::blue:
            return QColor(0x00, 0x7A, 0xFF);
        case NodeSymbolColor::orange:
            return Theme::color(Theme::Color::orange);
        case NodeSymbolColor::teal:
            return QColor(0x30, 0xB0, 0xC7);
        case NodeSymbolColor::green:
            return Theme::color(Theme::Color::green);
        case NodeSymbolColor::indigo:
            return QColor(0x58, 0x56, 0xD6);
        case NodeSymbolColor::purple:
            return QColor(0xAF, 0x52, 0xDE);
        case NodeSymbolColor::secondary:
            return Theme::color(Theme::Color::secondary);
    }
    // Reached only by a value outside the enumerators, as the switch returns for each of them.
    return Theme::color(Theme::Color::secondary);
}

}  // namespace tolvane
