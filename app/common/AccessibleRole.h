#pragma once
// The role an assistive tool reads for a widget that Qt would call a
// "filler" (a plain widget that paints itself, a scroll area): set once,
// best before the widget is first asked for (setting its accessible name
// asks for it), it is what the bus says of it; one read already is read
// afresh. It says it is focused only while it has the keyboard itself.
//
//   AccessibleRole::set(mirror, QAccessible::Canvas);
#include <QtGui/QAccessible>

class QWidget;

namespace tolvane::AccessibleRole {

void set(QWidget* widget, QAccessible::Role role);
// Reads every stack of pages (QStackedWidget) as the plain container it is
// and every line between sections as a separator from now on, and lets only
// the widget that has the keyboard say it is focused (not the ones that
// hand their focus on to it); set() does it too. Once, at start-up.
void install();
// What the bus reads of `widget` as `role`, for a factory of accessible
// objects: named by its accessible name, or a label by its text. A button
// given QAccessible::PageTab is a tab: selected while checked, and pressed;
// one given QAccessible::RadioButton is checked while checked, and pressed.
QAccessibleInterface* interfaceFor(QWidget* widget, QAccessible::Role role);

}  // namespace tolvane::AccessibleRole
