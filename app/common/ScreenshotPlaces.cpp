#include "common/ScreenshotPlaces.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace tolvane {

std::filesystem::path desktopOrHome() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QDir(desktop).exists()) return desktop.toStdString();
    return QDir::homePath().toStdString();
}

void playDesktopShutterSound() {
    const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (player.isEmpty()) return;
    QProcess::startDetached(player, {QStringLiteral("-i"), QStringLiteral("camera-shutter")});
}

}  // namespace tolvane
