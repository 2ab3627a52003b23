#include "common/AppIcon.h"

#include <QtCore/QByteArray>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

namespace tolvane::AppIcon {

namespace {

// A rounded tile in two blues, a phone's outline with its screen, and a
// small spark beside it for the agents that drive it.
constexpr std::string_view appIconSVG = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="148" height="148" viewBox="0 0 148 148">
<defs>
<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#3a8ef0"/><stop offset="1" stop-color="#1f4fb8"/>
</linearGradient>
<linearGradient id="screen" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#e9f3ff"/><stop offset="1" stop-color="#b9d6fb"/>
</linearGradient>
</defs>
<rect x="8" y="8" width="132" height="132" rx="30" fill="url(#tile)"/>
<rect x="47" y="26" width="54" height="96" rx="11" fill="#0f2a63"/>
<rect x="51" y="32" width="46" height="84" rx="7" fill="url(#screen)"/>
<rect x="66" y="35" width="16" height="4" rx="2" fill="#0f2a63"/>
<path d="M112 36l3.2 8.8 8.8 3.2-8.8 3.2-3.2 8.8-3.2-8.8-8.8-3.2 8.8-3.2z" fill="#ffffff"/>
<circle cx="74" cy="86" r="9" fill="none" stroke="#1f4fb8" stroke-width="3"/>
<circle cx="74" cy="86" r="3" fill="#1f4fb8"/>
</svg>)svg";

}  // namespace

std::string_view svg() { return appIconSVG; }

QPixmap pixmap(int side, double devicePixelRatio) {
    const int pixels = static_cast<int>(side * devicePixelRatio + 0.5);
    QPixmap drawn(pixels, pixels);
    drawn.fill(Qt::transparent);
    QSvgRenderer renderer(QByteArray(appIconSVG.data(), static_cast<qsizetype>(appIconSVG.size())));
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();
    drawn.setDevicePixelRatio(devicePixelRatio);
    return drawn;
}

QIcon icon() {
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128, 256}) icon.addPixmap(pixmap(side));
    return icon;
}

}  // namespace tolvane::AppIcon
