#include "agent/ApprovalLookFilter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace tolvane {

namespace {

// Tells of every widget outside the sheet that moves or changes size: a
// window, or what is laid out in one.
class MovesElsewhere : public QObject {
  public:
    MovesElsewhere(QObject* parent, QWidget* sheet, std::function<void(QObject*)> moved)
        : QObject(parent), sheet_(sheet), moved_(std::move(moved)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() != sheet_)
            moved_(watched);
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* sheet_;
    std::function<void(QObject*)> moved_;
};

bool showsDevice(const QObject* widget) {
    return widget->inherits("tolvane::DeviceScreenView");
}

}  // namespace

ApprovalLookFilter::ApprovalLookFilter(QWidget* sheet, std::vector<QPushButton*> buttons,
                                       std::shared_ptr<Clock> clock)
    : QObject(sheet),
      sheet_(sheet),
      buttons_(std::move(buttons)),
      clock_(clock ? std::move(clock) : Clock::shared()),
      state_(clock_->monotonic(), false),
      arming_(new QTimer(this)),
      elsewhere_(new MovesElsewhere(this, sheet, [this](QObject* watched) { otherMoved(watched); })) {
    arming_->setSingleShot(true);
    connect(arming_, &QTimer::timeout, this, [this] { sync(); });
    sheet_->installEventFilter(this);
    for (QWidget* child : sheet_->findChildren<QWidget*>()) child->installEventFilter(this);
    sync();
}

std::vector<QRect> ApprovalLookFilter::drawnScreens() {
    std::vector<QRect> screens;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized()) continue;
        for (QWidget* mirror : window->findChildren<QWidget*>()) {
            if (!showsDevice(mirror) || !mirror->isVisible()) continue;
            const QRect drawn =
                mirror->property("drawnScreen").toRect() & mirror->visibleRegion().boundingRect();
            if (!drawn.isEmpty()) screens.emplace_back(mirror->mapToGlobal(drawn.topLeft()), drawn.size());
        }
    }
    return screens;
}

bool ApprovalLookFilter::clearOfScreens(const QRect& frame) {
    const auto screens = drawnScreens();
    return std::none_of(screens.begin(), screens.end(), [&](const QRect& screen) { return screen.intersects(frame); });
}

void ApprovalLookFilter::judgeClearBy(std::function<bool()> standsClear) {
    standsClear_ = std::move(standsClear);
    judgePlace();
}

void ApprovalLookFilter::judgePlace() {
    const bool clear = !standsClear_ || standsClear_();
    if (clear == state_.placedClear()) return;
    state_.setPlacedClear(clear);
    sync();
}

void ApprovalLookFilter::otherMoved(QObject* watched) {
    // A window, or a device's screen in one: a phone may have come under
    // the sheet, or gone from under it.
    if (!standsClear_ || !sheet_->isVisible()) return;
    if (static_cast<QWidget*>(watched)->isWindow() || showsDevice(watched)) judgePlace();
}

void ApprovalLookFilter::shown() {
    // Counted from when the user can first see it.
    state_.shown(clock_->monotonic());
    notePointer();
    judgePlace();
    sync();
}

void ApprovalLookFilter::setAwaitingUser(bool awaiting) {
    if (awaiting == state_.awaitsUser()) return;
    state_.setAwaitingUser(awaiting, clock_->monotonic());
    sync();
}

void ApprovalLookFilter::newRequest() {
    state_.newRequest(clock_->monotonic());
    moveFrom_.reset();
    sync();
}

void ApprovalLookFilter::notePointer() {
    const QPoint pointer = QCursor::pos();
    const bool onButton = std::any_of(buttons_.begin(), buttons_.end(), [&](const QPushButton* button) {
        return button->isVisible() && QRect(button->mapToGlobal(QPoint()), button->size()).contains(pointer);
    });
    state_.pointerIs(sheet_->geometry().contains(pointer), onButton);
}

void ApprovalLookFilter::sync() {
    const auto now = clock_->monotonic();
    const bool armed = state_.checkArmed(now);
    Q_EMIT changed();
    if (armed || state_.awaitsUser()) {
        arming_->stop();
        return;
    }
    // Not yet on the clock: looked at again when it could be.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(state_.armsAt() - now);
    arming_->start(std::max<std::chrono::milliseconds>(left, std::chrono::milliseconds(1)));
}

bool ApprovalLookFilter::isButton(const QObject* watched) const {
    return std::find(buttons_.begin(), buttons_.end(), watched) != buttons_.end();
}

void ApprovalLookFilter::settleMove() {
    if (!moveFrom_) return;
    QWidget* from = *moveFrom_;
    moveFrom_.reset();
    QWidget* to = sheet_->focusWidget();
    if (isButton(to) && to != from) {
        state_.keyboardOnButton();
        Q_EMIT changed();
    }
}

ApprovalSheetState::Key ApprovalLookFilter::kindOf(int key) {
    using Key = ApprovalSheetState::Key;
    switch (key) {
        // The answers: the default button, the button with the focus.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            return Key::answer;
        case Qt::Key_Escape:
            return Key::escape;
        // Going from one button to another on the way to an answer.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return Key::move;
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Key::modifier;
        default:
            return Key::other;
    }
}

bool ApprovalLookFilter::onKey(QEvent* event) {
    using Outcome = ApprovalSheetState::Outcome;
    // A move key before this one has been dealt with by now.
    settleMove();
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto kind = kindOf(key->key());
    const auto outcome = state_.key(kind, key->isAutoRepeat(), clock_->monotonic());
    sync();
    if (outcome != Outcome::passed) return true;
    if (kind == ApprovalSheetState::Key::move) moveFrom_ = QPointer<QWidget>(sheet_->focusWidget());
    return false;
}

bool ApprovalLookFilter::onPress(QObject* watched) {
    using Outcome = ApprovalSheetState::Outcome;
    settleMove();
    // Judged by where the sheet and the phones stand as it comes.
    if (standsClear_) state_.setPlacedClear(standsClear_());
    const auto outcome = state_.pressed(clock_->monotonic(), isButton(watched));
    sync();
    if (outcome == Outcome::bringsUser) {
        // Once the press is dealt with (the awaiting sheet takes none): the
        // sheet shows again, as the window's own.
        Q_EMIT userCameByPress();
        return true;
    }
    return outcome != Outcome::passed;
}

void ApprovalLookFilter::onCrossing(QObject* watched, bool came) {
    // Only the pointer going off it: the sheet unmapped and mapped again
    // under a pointer that stays still (shown again as the window's own
    // once the user came) is told it left and came back all the same, and
    // what then comes is no coming.
    auto* widget = static_cast<QWidget*>(watched);
    const bool button = isButton(watched);
    if (!button && watched != sheet_) return;
    if (came) {
        state_.pointerCame(clock_->monotonic(), button);
        return;
    }
    if (QRect(widget->mapToGlobal(QPoint()), widget->size()).contains(QCursor::pos())) return;
    if (button)
        state_.pointerLeftButton();
    else
        state_.pointerLeft();
}

bool ApprovalLookFilter::eventFilter(QObject* watched, QEvent* event) {
    using Outcome = ApprovalSheetState::Outcome;
    switch (event->type()) {
        case QEvent::KeyPress:
            if (onKey(event)) return true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (onPress(watched)) return true;
            break;
        case QEvent::KeyRelease:
            settleMove();
            if (state_.released() != Outcome::passed) return true;
            break;
        case QEvent::MouseButtonRelease:
            if (state_.released() != Outcome::passed) return true;
            break;
        case QEvent::Move:
            // What lies under the pointer changed: a press in the next
            // moment was aimed at what was there before.
            if (watched == sheet_) {
                state_.moved(clock_->monotonic());
                notePointer();
                judgePlace();
                sync();
            }
            break;
        case QEvent::Resize:
            if (watched == sheet_) judgePlace();
            break;
        case QEvent::Enter:
        case QEvent::Leave:
            onCrossing(watched, event->type() == QEvent::Enter);
            break;
        case QEvent::WindowDeactivate:
            // The user went to another window: what they do there is no
            // look at this one.
            if (watched == sheet_ && !state_.awaitsUser()) {
                moveFrom_.reset();
                state_.keyboardLeft(clock_->monotonic());
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvane
