#include "common/ScreenshotPlaces.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include "foundation/Paths.h"

namespace tolvane {

std::filesystem::path screenshotFolder() { return paths::screenshots(); }

void playDesktopShutterSound() {
    const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (player.isEmpty()) return;
    QProcess::startDetached(player, {QStringLiteral("-i"), QStringLiteral("camera-shutter")});
}

}  // namespace tolvane
