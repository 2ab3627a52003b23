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

// The symbol's icon, drawn in the colours of the palette in use (its text's,
// a disabled text's for a disabled control, a selection's text's when
// selected), so that it reads in a light and a dark palette alike; the
// desktop theme's icon where it has one that means the same, tinted so when
// it is drawn in one colour or too faint against the window. An empty icon
// for a name the table doesn't hold.
QIcon symbol(std::string_view name);
// The same drawn in one colour (the symbol's own drawing, tinted).
QIcon symbol(std::string_view name, const QColor& tint);
// Whether the table holds the symbol.
bool known(std::string_view symbol);
// How far apart two colours' brightness is, as a ratio from 1 (the same)
// to 21 (black on white).
double contrast(const QColor& one, const QColor& other);

}  // namespace tolvane::Icons
