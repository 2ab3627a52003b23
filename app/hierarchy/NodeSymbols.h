#pragma once
// The symbol and its colour that stand for a view wherever one is listed:
// the outline's rows, the path bar's crumbs and the node inspector's header.
// Chosen from the view's kind and class name.
#include <QtGui/QColor>
#include <string>

namespace tolvane {

struct ViewNode;

enum class NodeSymbolColor { blue, orange, teal, green, indigo, purple, secondary };

// "macwindow", "textformat", "hand.tap", … ; "rectangle" or "square.dashed"
// for a class the table doesn't know, by whether it has a picture.
std::string nodeSymbol(const ViewNode& node);
// Purple for an ambiguous layout, else by the symbol.
NodeSymbolColor nodeSymbolColor(const ViewNode& node);
QColor color(NodeSymbolColor color);

}  // namespace tolvane
