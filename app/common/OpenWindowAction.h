#pragma once
// How a view asks for a window: by the scene's identifier and a value (a
// device window is "device" with the device's UDID), without knowing the
// window manager that does it.
//
//   openWindow(QStringLiteral("device"), QString::fromStdString(udid));
#include <QtCore/QString>
#include <QtGui/QKeySequence>
#include <functional>
#include <memory>
#include <string>

#include "foundation/UserDefaults.h"

namespace tolvane {

using OpenWindowAction = std::function<void(const QString& identifier, const QString& value)>;

// The device window's scene, opened with a UDID as its value, and the key
// that opens the focused device in it (the Device menu's, which the mirror's
// side bar names in its help).
inline const QString deviceWindowScene = QStringLiteral("device");
inline QKeySequence openInNewWindowKey() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N); }

// The settings window's scene, and the setting that names the pane it opens on.
inline const QString settingsWindowScene = QStringLiteral("settings");
inline constexpr const char* settingsPaneKey = "settingsPane";

// Opens the settings window on a pane ("general", "advanced", …).
inline void openSettings(const OpenWindowAction& openWindow, const std::shared_ptr<UserDefaults>& defaults,
                         const std::string& pane) {
    if (defaults) defaults->set(settingsPaneKey, pane);
    if (openWindow) openWindow(settingsWindowScene, QString());
}

}  // namespace tolvane
