#include "common/ScreenshotPlaces.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include "foundation/Paths.h"

namespace tolvane {

std::filesystem::path screenshotFolder() { return paths::screenshots(); }

QString screenshotFolderWords() {
    const auto folder = screenshotFolder().lexically_normal();
    const auto words = [](const char* text) { return QCoreApplication::translate("ScreenshotPlaces", text); };
    if (folder == paths::desktop().lexically_normal()) return words("the Desktop");
    if (folder == paths::pictures().lexically_normal()) return words("the Pictures folder");
    if (folder == paths::home().lexically_normal()) return words("your home folder");
    return QString::fromStdString(paths::shown(folder));
}

void playDesktopShutterSound() {
    const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (player.isEmpty()) return;
    QProcess::startDetached(player, {QStringLiteral("-i"), QStringLiteral("camera-shutter")});
}

}  // namespace tolvane
