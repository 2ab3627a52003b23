#include "agent/ApprovalSheetPresenter.h"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <vector>

#include "agent/ApprovalLookFilter.h"
#include "common/ScreenRoom.h"
#include "common/WindowStacking.h"

namespace tolvane {

ApprovalSheet::Presenter* ApprovalSheet::follow(std::shared_ptr<ApprovalCenter> approvals,
                                                std::shared_ptr<DeviceRegistry> registry,
                                                std::shared_ptr<Clock> clock, QWidget* window) {
    return new Presenter(std::move(approvals), std::move(registry), std::move(clock), window);
}

ApprovalSheet::Presenter::Presenter(std::shared_ptr<ApprovalCenter> approvals,
                                    std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<Clock> clock,
                                    QWidget* window)
    : QObject(window),
      approvals_(std::move(approvals)),
      registry_(std::move(registry)),
      clock_(std::move(clock)),
      window_(window) {
    setObjectName(QStringLiteral("approvalPresenter"));
    // The keyboard came to a window of the app: from another program, or
    // from another of the app's windows. Neither brings the user to the
    // sheet: they come back to what they were doing there (switched back,
    // or handed the keyboard by a window manager as another program's
    // window closed). In the window, a sheet not shown yet shows beside
    // what they do and waits. Nor is the awaiting sheet's having the
    // keyboard the user coming: a window manager that gives each new window
    // the keyboard gives it to the sheet as it shows, while the user goes
    // on typing where they were.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            if (!focused) return;
            if (sheet_ && sheet_->awaitsUser() && focused == sheet_->windowHandle()) {
                handBackKeyboard();
                return;
            }
            keyboardWindow_ = QApplication::activeWindow();
            if (!sheet_) refresh();
            keepSheetOnTop();
        });
    keyboardWindow_ = QApplication::activeWindow();
    // Restored by the user from the taskbar, the window shows what waits.
    window->installEventFilter(this);
    // Watching the centre's list changes nothing of it.
    if (const auto& approvals = approvals_)
        watch_.on(const_cast<Signal<std::vector<ApprovalCenter::Request>>&>(approvals->pending().changed),
                  [this] { refresh(); });
    refresh();
}

QWidget* ApprovalSheet::Presenter::host() const {
    QWidget* top = window_;
    for (bool deeper = true; top && deeper;) {
        deeper = false;
        const auto dialogs = top->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
        for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
            QDialog* dialog = *it;
            if (dialog == sheet_ || !dialog->isVisible() || !dialog->isModal()) continue;
            top = dialog;
            deeper = true;
            break;
        }
    }
    return top;
}

bool ApprovalSheet::Presenter::windowUp() const {
    return window_ && window_->isVisible() && !window_->isMinimized();
}

bool ApprovalSheet::Presenter::userInWindow() const {
    // The window itself, or a sheet of its own it shows.
    for (QWidget* at = QApplication::activeWindow(); at; at = at->parentWidget())
        if (at == window_) return true;
    return false;
}

const ApprovalCenter::Request* ApprovalSheet::Presenter::firstPending() const {
    const auto& approvals = approvals_;
    return approvals && !approvals->pending().get().empty() ? &approvals->pending().get().front() : nullptr;
}

void ApprovalSheet::Presenter::refresh() {
    const auto* first = firstPending();
    if (!first) {
        waitingForUser(false);
        if (sheet_) {
            // Closed without an answer of its own: the request was answered
            // (or timed out) already.
            QPointer<ApprovalSheet> closing = sheet_;
            sheet_ = nullptr;
            // The keyboard it had goes back to the window it was shown over,
            // before it goes: once it is gone the X server gives it to no
            // window of ours, and the user would count as elsewhere.
            if (closing->isActiveWindow() && closing->parentWidget())
                closing->parentWidget()->activateWindow();
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    if (sheet_) {
        sheet_->showRequest(*first);
        return;
    }
    // Until the user comes, whatever they do goes by the filter: a click on
    // the sheet, or the key that goes to it.
    waitingForUser(true);
    // A minimised window stays so, and a window the user is not in stays
    // where it is: a sheet mapped over it would bring it up over what the
    // user works in (another program, or another of the app's windows, a
    // device's own), under a window manager that raises a window with its
    // new sheet, and the sheet alone would cover it anyway. The app asks
    // for attention meanwhile, and the sheet shows, waiting, once the user
    // brings the window up or goes to it.
    if (!windowUp() || !userInWindow()) return;
    present(false);
}

void ApprovalSheet::Presenter::present(bool userHere) {
    const auto* first = firstPending();
    if (!first || !window_) return;
    auto* sheet = new ApprovalSheet(approvals_, registry_, clock_, *first, host());
    sheet_ = sheet;
    // A sheet that goes with the sheet it was shown over comes back over
    // the window while its request still waits.
    connect(sheet, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
    connect(sheet, &ApprovalSheet::userCameByPress, this,
            [this] { QTimer::singleShot(0, this, [this] { userCame(); }); });
    if (userHere) {
        // Where the awaiting sheet would stand: a window manager's own
        // place for it (the middle of the screen, over the window) may be
        // on a mirror.
        place(sheet);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->QDialog::open();
        return;
    }
    // The user is in the app, perhaps typing in a field of it. A modal
    // window is given the keyboard as it shows, and the letters and the
    // Return meant for that field would land here: shown as a plain window
    // that doesn't ask for the keyboard as it maps (no time of a user's act
    // on it, which xfwm4 heeds) and says it takes none at all (for a window
    // manager that gives each new window the keyboard whatever that time,
    // or hands it on to this one as another window closes), it waits,
    // unarmed, for the user to go to it.
    sheet->setAwaitingUser(true);
    sheet->setAttribute(Qt::WA_ShowWithoutActivating);
    sheet->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    sheet->setWindowModality(Qt::NonModal);
    place(sheet);
    sheet->show();
    if (QGuiApplication::focusWindow() == sheet->windowHandle()) handBackKeyboard();
}

QPoint ApprovalSheet::Presenter::asidePlace(ApprovalSheet* sheet) const {
    const QSize size = sheet->size();
    QWidget* over = host();
    const QRect area = over->isWindow() ? over->geometry() : QRect(over->mapToGlobal(QPoint()), over->size());
    // The sheet as the window manager frames it: as it frames the window,
    // title bar and all. A window is moved by its frame's corner.
    const QRect outer = window_->frameGeometry();
    const QRect inner = window_->geometry();
    const QSize whole = size + QSize(outer.width() - inner.width(), outer.height() - inner.height());
    const std::vector<QRect> screens = ApprovalLookFilter::drawnScreens();
    const QPoint pointer = QCursor::pos();
    constexpr int margin = 8;
    const auto offScreens = [&](const QPoint& at) {
        return std::none_of(screens.begin(), screens.end(),
                            [&](const QRect& screen) { return screen.intersects(QRect(at, whole)); });
    };
    const auto clear = [&](const QPoint& at) { return !QRect(at, whole).contains(pointer) && offScreens(at); };
    // In the window: its top edge first, where a sheet is looked for, then
    // its bottom edge, each from its middle outwards; then beside each
    // screen, in the room between it and the window's edges.
    const int middle = area.left() + (area.width() - whole.width()) / 2;
    std::vector<int> xs{middle, area.right() - margin - whole.width() + 1, area.left() + margin};
    std::vector<int> ys{area.top() + margin, area.bottom() - margin - whole.height() + 1};
    for (const QRect& screen : screens) {
        xs.insert(xs.end(), {screen.left() - margin - whole.width(), screen.right() + 1 + margin});
        ys.insert(ys.end(), {screen.bottom() + 1 + margin, screen.top() - margin - whole.height()});
    }
    std::vector<QPoint> inWindow;
    for (const int y : ys)
        for (const int x : xs)
            if (area.contains(QRect(QPoint(x, y), whole))) inWindow.emplace_back(x, y);
    for (const QPoint& at : inWindow)
        if (clear(at)) return at;
    // Beside the window, on its screen, where the window leaves room (not
    // under a tiling window manager, whose window fills the screen).
    if (const QScreen* screen = window_->screen()) {
        const QRect desk = screen->availableGeometry();
        // Level with the window's top, or its middle above or below it, as
        // far as the screen goes (a place off it is left out below).
        const int top = std::max(desk.top(), std::min(outer.top() + margin, desk.bottom() - whole.height() + 1));
        const int left = std::max(desk.left(), std::min(middle, desk.right() - whole.width() + 1));
        const std::vector<QPoint> beside{{outer.right() + 1 + margin, top},
                                         {outer.left() - margin - whole.width(), top},
                                         {left, outer.bottom() + 1 + margin},
                                         {left, outer.top() - margin - whole.height()}};
        for (const QPoint& at : beside)
            if (desk.contains(QRect(at, whole)) && clear(at)) return at;
    }
    // No place clear of both: one clear of the pointer at least, where its
    // answers stand off the pictures if there is such a place in the window
    // (a tap aimed at the phone then lands beside them), else on the
    // window's edges.
    if (const auto at = answersOff(sheet, area, whole, xs, ys)) return *at;
    const std::vector<QPoint> edges{{middle, ys[0]}, {xs[1], ys[0]}, {xs[2], ys[0]}, {xs[1], ys[1]}, {xs[2], ys[1]}};
    for (const QPoint& at : edges)
        if (!QRect(at, whole).contains(pointer)) return at;
    return edges.front();
}

std::optional<QPoint> ApprovalSheet::Presenter::answersOff(ApprovalSheet* sheet, const QRect& area,
                                                           const QSize& whole, std::vector<int> xs,
                                                           std::vector<int> ys) const {
    const std::vector<QRect> screens = ApprovalLookFilter::drawnScreens();
    const QPoint pointer = QCursor::pos();
    constexpr int margin = 8;
    // The answers where the sheet stands framed at the origin.
    const QMargins frame = ScreenRoom::frameOf(window_);
    std::vector<QRect> answers = sheet->answerAreas();
    for (QRect& answer : answers) answer.translate(frame.left(), frame.top());
    // Beside or above and below each picture, one answer at a time.
    for (const QRect& screen : screens)
        for (const QRect& answer : answers) {
            xs.insert(xs.end(), {screen.left() - margin - answer.left() - answer.width(),
                                 screen.right() + 1 + margin - answer.left()});
            ys.insert(ys.end(), {screen.top() - margin - answer.top() - answer.height(),
                                 screen.bottom() + 1 + margin - answer.top()});
        }
    const auto standsOff = [&](const QPoint& at) {
        return std::none_of(answers.begin(), answers.end(), [&](const QRect& answer) {
            return std::any_of(screens.begin(), screens.end(),
                               [&](const QRect& screen) { return screen.intersects(answer.translated(at)); });
        });
    };
    for (const int y : ys)
        for (const int x : xs) {
            const QRect placed(QPoint(x, y), whole);
            if (area.contains(placed) && !placed.contains(pointer) && standsOff(placed.topLeft()))
                return placed.topLeft();
        }
    return std::nullopt;
}

bool ApprovalSheet::Presenter::standsClear(const ApprovalSheet* sheet, const QWidget* window) {
    // As it is framed, or would be: as the window is, until it is.
    QMargins frame = ScreenRoom::frameOf(sheet);
    if (frame.isNull() && window) frame = ScreenRoom::frameOf(window);
    return ApprovalLookFilter::clearOfScreens(sheet->geometry().marginsAdded(frame));
}

void ApprovalSheet::Presenter::place(ApprovalSheet* sheet) const {
    const QPoint at = asidePlace(sheet);
    // Placed by its inside, framed as the window is: a window placed by its
    // frame's corner is mapped again by that corner at its inside's last
    // place (X's north-west gravity), so shown again as the window's modal
    // sheet once the user came by a press, it would jump up by its title
    // bar from under the pointer that brought them.
    const QMargins frame = ScreenRoom::frameOf(window_);
    sheet->setGeometry(QRect(at + QPoint(frame.left(), frame.top()), sheet->size()));
    // Judged there, again at each press, and whenever it or a window moves.
    QPointer<QWidget> window = window_;
    sheet->judgeClearBy([window, sheet] { return standsClear(sheet, window); });
}

void ApprovalSheet::Presenter::handBackKeyboard() {
    // Given the keyboard all the same (a platform or window manager that
    // gives each new window the keyboard): it goes back to the app's window
    // the user had it in a moment ago.
    if (keyboardWindow_ && keyboardWindow_ != sheet_ && keyboardWindow_->isVisible())
        keyboardWindow_->activateWindow();
    keepSheetOnTop();
}

void ApprovalSheet::Presenter::keepSheetOnTop() {
    // Most window managers keep a window's sheet above it; one that stacks
    // floating windows by the keyboard alone (i3) keeps the window the
    // keyboard is in over its new sheet, and raises it over the sheet as
    // the user clicks in it, where a person using the mouse would never see
    // the sheet. Brought up, as a window that takes no keyboard, it stays in
    // sight and the keyboard stays where the user types.
    if (!sheet_ || !sheet_->awaitsUser() || !sheet_->isVisible() || !window_) return;
    if (WindowStacking::below(sheet_, window_)) WindowStacking::bringUpWithoutKeyboard(sheet_);
}

void ApprovalSheet::Presenter::waitingForUser(bool waiting) {
    if (waiting == filtering_) return;
    filtering_ = waiting;
    if (waiting)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool ApprovalSheet::Presenter::goesToSheet(int key) {
    // F6, which moves the keyboard between a window's parts and its sheet.
    // Not Tab: it moves on to the next field of the window the user is in.
    return key == Qt::Key_F6;
}

bool ApprovalSheet::Presenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show) {
        // Opened with a request already waiting (the sheet couldn't show
        // over a window not yet on screen).
        QTimer::singleShot(0, this, [this] { refresh(); });
        return QObject::eventFilter(watched, event);
    }
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        // Brought up again: what waits shows beside what the window shows,
        // once the user is in it. Bringing the window up is no answer to
        // the sheet: the user may have come for something else there.
        QTimer::singleShot(0, this, [this] {
            if (windowUp()) refresh();
        });
        return QObject::eventFilter(watched, event);
    }
    if (!filtering_) return QObject::eventFilter(watched, event);
    // Mapped and framed, or the window clicked (which a window manager may
    // raise over it): the sheet that awaits the user stays in sight.
    if (!sheet_.isNull() &&
        ((event->type() == QEvent::Paint && !stackedSinceShown_ && isSheet(watched)) ||
         (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == window_))) {
        stackedSinceShown_ = true;
        QTimer::singleShot(0, this, [this] { keepSheetOnTop(); });
    }
    if (event->type() == QEvent::Show && isSheet(watched)) stackedSinceShown_ = false;
    // A press on the sheet that brings the user is the sheet's to tell
    // (userCameByPress); one anywhere else in the app (a device's row, the
    // mirror, a device's window) is the user doing what they came to do.
    // The key that goes to the sheet takes them there from any of the app's
    // windows, and goes nowhere else.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        goesToSheet(static_cast<QKeyEvent*>(event)->key()) && (!sheet_ || static_cast<QWidget*>(watched)->window() != sheet_))
        return bringUser();
    return QObject::eventFilter(watched, event);
}

bool ApprovalSheet::Presenter::isSheet(QObject* watched) const {
    auto* sheet = qobject_cast<ApprovalSheet*>(watched);
    return sheet && sheet == sheet_;
}

bool ApprovalSheet::Presenter::bringUser() {
    if (!firstPending() || !window_ || !window_->isVisible()) return false;
    // From another of the app's windows (a device's own): the window comes
    // up with the keyboard, as the user asked.
    if (!userInWindow()) {
        if (window_->isMinimized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
    if (sheet_ && !sheet_->awaitsUser()) {
        sheet_->raise();
        sheet_->activateWindow();
        return true;
    }
    userCame();
    return true;
}

std::vector<ApprovalSheet::Presenter*> ApprovalSheet::Presenter::all() {
    std::vector<Presenter*> presenters;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* presenter : window->findChildren<Presenter*>(QString(), Qt::FindDirectChildrenOnly))
            presenters.push_back(presenter);
    return presenters;
}

void ApprovalSheet::Presenter::userCameToSheets() {
    for (Presenter* presenter : all()) presenter->userCame();
}

bool ApprovalSheet::Presenter::requestWaits() {
    const auto presenters = all();
    return std::any_of(presenters.begin(), presenters.end(),
                       [](const Presenter* presenter) { return presenter->firstPending() != nullptr; });
}

void ApprovalSheet::Presenter::userCame() {
    if (!firstPending()) return;
    if (!sheet_) {
        if (windowUp()) present(true);
        return;
    }
    if (!sheet_->awaitsUser()) return;
    // A window becomes modal as it shows: shown again, now as the window's
    // sheet, it takes the keyboard, and its interval starts.
    ApprovalSheet* sheet = sheet_;
    sheet->hide();
    sheet->setAttribute(Qt::WA_ShowWithoutActivating, false);
    sheet->setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    sheet->setAwaitingUser(false);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->QDialog::open();
}


}  // namespace tolvane
