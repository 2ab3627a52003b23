#pragma once
// The keys of the menu commands that buttons and fields name in their help,
// in one place: the menu item takes its key from here and the help its text,
// so the two can't name different keys.
//
//   tr("Zoom to Fit (%1)").arg(keyText(zoomToFitKey()))
#include <QtCore/QString>
#include <QtGui/QKeySequence>

namespace tolvane {

// View menu: zooming the mirror or the canvas.
inline QKeySequence zoomInKey() { return QKeySequence(Qt::CTRL | Qt::Key_Equal); }
inline QKeySequence zoomOutKey() { return QKeySequence(Qt::CTRL | Qt::Key_Minus); }
inline QKeySequence actualSizeKey() { return QKeySequence(Qt::CTRL | Qt::Key_0); }
inline QKeySequence zoomToFitKey() { return QKeySequence(Qt::CTRL | Qt::Key_9); }

// The Super key belongs to the desktop (its launcher, its window tiling),
// and Ctrl+Alt with an arrow, a function key, Delete, L or T often does
// too: the commands that would hold Control with Command take keys a
// desktop leaves to its applications, each its own.

// The view hierarchy inspector's flat front view and its turned layers.
inline QKeySequence frontViewKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2); }
inline QKeySequence layersKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3); }
// Turning and tilting the inspector's layers, with an arrow key.
inline QKeySequence turnKey(Qt::Key arrow) { return QKeySequence(Qt::CTRL | Qt::SHIFT | arrow); }

// Edit menu: the focused device's screen to the clipboard.
inline QKeySequence copyScreenKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C); }
// Device menu: the App Switcher (Recents) and shaking the device.
inline QKeySequence appSwitcherKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H); }
inline QKeySequence shakeKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z); }

// Device menu: Inspect View Hierarchy.
inline QKeySequence inspectViewHierarchyKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I); }

// The main window's key to the sidebar's filter.
inline QKeySequence filterKey() { return QKeySequence(Qt::CTRL | Qt::Key_F); }

// A key as the desktop writes it ("Ctrl+=").
inline QString keyText(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

// A modifier held with the mouse or the wheel, as the desktop writes it
// ("Ctrl", "Alt").
inline QString modifierText(Qt::Modifier modifier) {
    QString text = keyText(QKeySequence(modifier | Qt::Key_A));
    text.chop(1);
    if (text.endsWith(QLatin1Char('+'))) text.chop(1);
    return text;
}

}  // namespace tolvane
