#pragma once
// Symbol images by the names the views use ("doc.on.doc", "checkmark"):
// one table from each name to a freedesktop icon name of the desktop's
// theme, with a small drawing of our own where the theme has none.
//
//   button->setIcon(Icons::symbol("doc.on.doc"));
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <string_view>

namespace tolvane::Icons {

// The symbol's icon; an empty icon for a name the table doesn't hold.
QIcon symbol(std::string_view name);
// The same drawn in one colour (the symbol's own drawing, tinted).
QIcon symbol(std::string_view name, const QColor& tint);
// Whether the table holds the symbol.
bool known(std::string_view symbol);

}  // namespace tolvane::Icons
