#pragma once
// The role an assistive tool reads for a widget that Qt would call a
// "filler" (a plain widget that paints itself, a scroll area): set once,
// before the widget is first asked for (setting its accessible name asks
// for it), it is what the bus says of it.
//
//   AccessibleRole::set(mirror, QAccessible::Canvas);
#include <QtGui/QAccessible>

class QWidget;

namespace tolvane::AccessibleRole {

void set(QWidget* widget, QAccessible::Role role);
// What the bus reads of `widget` as `role`, for a factory of accessible
// objects: named by its accessible name, or a label by its text.
QAccessibleInterface* interfaceFor(QWidget* widget, QAccessible::Role role);

}  // namespace tolvane::AccessibleRole
