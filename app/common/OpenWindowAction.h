#pragma once
// How a view asks for a window: by the scene's identifier and a value (a
// device window is "device" with the device's UDID), without knowing the
// window manager that does it.
//
//   openWindow(QStringLiteral("device"), QString::fromStdString(udid));
#include <QtCore/QString>
#include <functional>

namespace tolvane {

using OpenWindowAction = std::function<void(const QString& identifier, const QString& value)>;

// The device window's scene, opened with a UDID as its value.
inline const QString deviceWindowScene = QStringLiteral("device");

}  // namespace tolvane
