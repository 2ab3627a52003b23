/*
 * Offers one button that asks the window manager to open the device's UDID.
 */
#include "shell/DetachedPlaceholder.h"

#include <QtCore/QPointer>

#include "shell/WindowManager.h"

namespace tolvane {

DetachedPlaceholder::DetachedPlaceholder(WindowManager& windows, const QString& udid, QWidget* parent)
    : ContentUnavailableView(tr("Shown in its own window"), "macwindow.on.rectangle", {}, parent) {
    // Guarded, so a click after the manager is gone does nothing.
    QPointer<WindowManager> manager = &windows;
    addAction(tr("Show Window"), [manager, udid] {
        if (manager) manager->openValue(udid);
    });
}

}  // namespace tolvane
