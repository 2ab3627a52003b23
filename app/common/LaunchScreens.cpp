#include "common/LaunchScreens.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <cmath>
#include <vector>

#include "logging/LaunchReport.h"

namespace tolvane {

namespace {

// `leaving`: a screen being removed, which the list may still hold.
void tellLaunchScreens(const QScreen* leaving = nullptr) {
    std::vector<LaunchReport::Screen> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == leaving) continue;
        const QSize points = screen->geometry().size();
        const double ratio = screen->devicePixelRatio();
        LaunchReport::Screen described;
        described.mode = DisplayMode{static_cast<int>(std::lround(points.width() * ratio)),
                                     static_cast<int>(std::lround(points.height() * ratio)), points.width(),
                                     points.height(), screen->refreshRate()};
        // The server names a screen by its output ("eDP-1"), the kernel by
        // card and connector.
        described.builtIn = HostSystem::isBuiltInDisplay("card-" + screen->name().toStdString());
        screens.push_back(described);
    }
    LaunchReport::setScreens(std::move(screens));
}

void followScreen(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, qApp, [] { tellLaunchScreens(); });
}

}  // namespace

void followLaunchScreens() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return;
    for (QScreen* screen : QGuiApplication::screens()) followScreen(screen);
    QObject::connect(application, &QGuiApplication::screenAdded, application, [](QScreen* screen) {
        followScreen(screen);
        tellLaunchScreens();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, application,
                     [](QScreen* screen) { tellLaunchScreens(screen); });
    tellLaunchScreens();
}

}  // namespace tolvane
