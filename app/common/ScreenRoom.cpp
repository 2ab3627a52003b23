#include "common/ScreenRoom.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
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

QMargins frameOrGuessOf(const QWidget* window) {
    QMargins frame = frameOf(window);
    const QWidget* over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (frame.isNull() && over) frame = frameOf(over);
    return frame;
}

QRect inside(const QRect& area, const QMargins& frame, const QWidget* window) {
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen) screen = window->screen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int slack = ratio == std::floor(ratio) ? 0 : 1;
    return area.marginsRemoved(frame + QMargins(slack, slack, slack, slack));
}

QSize capLeastSize(QWidget* window, QSize room) {
    // The least size the window set itself, kept aside while a cut one
    // stands in its place.
    static constexpr const char* ownLeastProperty = "tolvaneOwnLeastSize";
    const QVariant kept = window->property(ownLeastProperty);
    const QSize own = kept.isValid() ? kept.toSize() : window->minimumSize();
    const QSize asked = own.expandedTo(window->minimumSizeHint());
    const QSize least = asked.boundedTo(room);
    if (least != asked) {
        if (!kept.isValid()) window->setProperty(ownLeastProperty, own);
        window->setMinimumSize(least);
    } else if (kept.isValid()) {
        window->setMinimumSize(own);
        window->setProperty(ownLeastProperty, QVariant());
    }
    return least;
}

QRect placed(QRect rect, const QRect& area, QWidget* window, const QMargins& frame) {
    // The title bar and borders take their part of the area; a least size
    // that grew with the font past it gives way too (the content scrolls
    // or gives up room), so that no edge ends off the screen.
    const QRect room = inside(area, frame, window);
    const QSize least = capLeastSize(window, room.size());
    rect.setSize(rect.size().boundedTo(room.size()).expandedTo(least));
    // Moved in from the right and the bottom first, so that where the window
    // is larger than the area its top left stays in reach.
    if (rect.right() > room.right()) rect.moveRight(room.right());
    if (rect.bottom() > room.bottom()) rect.moveBottom(room.bottom());
    if (rect.left() < room.left()) rect.moveLeft(room.left());
    if (rect.top() < room.top()) rect.moveTop(room.top());
    return rect;
}

void fit(QWidget* window) {
    if (!window->isVisible() || window->isMinimized()) return;
    // The screen it is on, else (wholly off every screen) the one it was
    // last given.
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen) screen = window->screen();
    if (!screen) return;
    if (window->isMaximized() || window->isFullScreen()) {
        // The desktop fits it to the screen, but not below its least size:
        // one larger than a screen that shrank would leave it running off
        // the screen's edge (openbox makes it taller than the screen). Cut
        // to the area and maximised anew, it fits.
        const QRect area = window->isFullScreen() ? screen->geometry() : screen->availableGeometry();
        capLeastSize(window, window->isFullScreen() ? area.size() : inside(area, frameOf(window), window).size());
        if (!area.contains(window->frameGeometry())) {
            const Qt::WindowStates state = window->windowState();
            window->setWindowState(state & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            window->setWindowState(state);
        }
        return;
    }
    const QRect fitted = placed(window->geometry(), screen->availableGeometry(), window, frameOrGuessOf(window));
    if (fitted != window->geometry()) window->setGeometry(fitted);
}

namespace {

// Fits its window as it shows and as the screens change.
class Keeper : public QObject {
  public:
    Keeper(QWidget* window, std::function<void()> beforeFitting, Shows shows)
        : QObject(window), window_(window), beforeFitting_(std::move(beforeFitting)) {
        setObjectName(QStringLiteral("screenRoomKeeper"));
        for (QScreen* screen : QGuiApplication::screens()) follow(screen);
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(gui, &QGuiApplication::screenAdded, this, [this](QScreen* screen) { follow(screen); });
            // Gone, its windows move to another screen first.
            connect(gui, &QGuiApplication::screenRemoved, this,
                    [this] { QTimer::singleShot(0, this, [this] { refit(); }); });
        }
        if (shows == Shows::fitted) window->installEventFilter(this);
    }

    void refit() {
        if (!window_ || !window_->isVisible()) return;
        if (beforeFitting_) beforeFitting_();
        fit(window_);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) refit();
        return QObject::eventFilter(watched, event);
    }

  private:
    void follow(QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { refit(); });
    }

    QPointer<QWidget> window_;
    std::function<void()> beforeFitting_;
};

}  // namespace

void keepFitted(QWidget* window, std::function<void()> beforeFitting, Shows shows) {
    if (!window || window->findChild<QObject*>(QStringLiteral("screenRoomKeeper"), Qt::FindDirectChildrenOnly))
        return;
    new Keeper(window, std::move(beforeFitting), shows);
}

}  // namespace tolvane::ScreenRoom
