#include "common/ScreenRoom.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <cmath>

namespace tolvane::ScreenRoom {

QMargins frameOf(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

QRect inside(const QRect& area, const QMargins& frame, const QWidget* window) {
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen) screen = window->screen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int slack = ratio == std::floor(ratio) ? 0 : 1;
    return area.marginsRemoved(frame + QMargins(slack, slack, slack, slack));
}

}  // namespace tolvane::ScreenRoom
