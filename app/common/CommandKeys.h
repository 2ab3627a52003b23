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
// Walking the inspector's view tree: up to the parent, down to the first
// child, left and right to the siblings, as a file manager's Alt+Up goes
// up to the parent folder (Ctrl+Alt with an arrow switches workspaces).
inline QKeySequence selectStepKey(Qt::Key arrow) { return QKeySequence(Qt::ALT | arrow); }

// Edit menu: the focused device's screen to the clipboard.
inline QKeySequence copyScreenKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C); }

// Device menu: the device's buttons and gestures (the control bar's
// buttons and the mirror's hints name the same keys).
inline QKeySequence backKey() { return QKeySequence(Qt::CTRL | Qt::Key_BracketLeft); }
inline QKeySequence playPauseKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P); }
inline QKeySequence homeKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H); }
inline QKeySequence appSwitcherKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H); }
inline QKeySequence lockKey() { return QKeySequence(Qt::CTRL | Qt::Key_L); }
inline QKeySequence siriKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_H); }
inline QKeySequence shakeKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z); }
// The volume, or a watch's crown.
inline QKeySequence volumeUpKey() { return QKeySequence(Qt::CTRL | Qt::Key_Up); }
inline QKeySequence volumeDownKey() { return QKeySequence(Qt::CTRL | Qt::Key_Down); }
inline QKeySequence rotateLeftKey() { return QKeySequence(Qt::CTRL | Qt::Key_Left); }
inline QKeySequence rotateRightKey() { return QKeySequence(Qt::CTRL | Qt::Key_Right); }
inline QKeySequence saveScreenshotKey() { return QKeySequence(Qt::CTRL | Qt::Key_S); }
inline QKeySequence recordingKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R); }
inline QKeySequence slowAnimationsKey() { return QKeySequence(Qt::CTRL | Qt::Key_T); }
// Device menu: Inspect View Hierarchy.
inline QKeySequence inspectViewHierarchyKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I); }
// Device menu: Reconnect.
inline QKeySequence reconnectKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R); }

// The main window's key to the sidebar's filter.
inline QKeySequence filterKey() { return QKeySequence(Qt::CTRL | Qt::Key_F); }
// The main window's toolbar button that shows and hides the inspector.
inline QKeySequence inspectorKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0); }

// The Settings window's search field, and its walk back and forward
// through the panes seen.
inline QKeySequence settingsSearchKey() { return QKeySequence(Qt::CTRL | Qt::Key_F); }
inline QKeySequence settingsBackKey() { return QKeySequence(Qt::CTRL | Qt::Key_BracketLeft); }
inline QKeySequence settingsForwardKey() { return QKeySequence(Qt::CTRL | Qt::Key_BracketRight); }

// The mirror sends Tab to the device: with Ctrl, it moves the focus on to
// the window's next control (or back to the one before), as in a desktop
// text editor that keeps Tab for itself.
inline QKeySequence nextControlKey() { return QKeySequence(Qt::CTRL | Qt::Key_Tab); }
inline QKeySequence previousControlKey() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab); }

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
