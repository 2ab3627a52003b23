#pragma once
// The event side of the look rule (ApprovalSheetState): every click, key,
// move of the keyboard and crossing of the pointer on a sheet that asks for
// an answer goes by this filter, which tells the rules what happened, at the
// time on the app model's clock, and lets through only what they pass. It
// owns the rules' state and arms the sheet when its interval is over; the
// sheet only shows what it says (`changed`).
//
// Whether the sheet stands clear of every device's picture is judged again
// at each press on it (by the placement of that moment) and whenever the
// sheet, a window, or a device's screen in one moves or changes size.
//
//   auto* look = new ApprovalLookFilter(sheet, {deny, allowOnce}, clock);
//   connect(look, &ApprovalLookFilter::changed, sheet, [=] { showState(); });
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent/ApprovalSheetState.h"
#include "foundation/Clock.h"

class QPushButton;
class QRect;
class QTimer;
class QWidget;

namespace tolvane {

class ApprovalLookFilter : public QObject {
    Q_OBJECT
  public:
    // Watches `sheet` and every widget in it as it is now; `buttons` are
    // its answers. `clock` (the process clock when none) times the arming
    // and the pointer's rest.
    ApprovalLookFilter(QWidget* sheet, std::vector<QPushButton*> buttons, std::shared_ptr<Clock> clock);

    const ApprovalSheetState& state() const { return state_; }
    Clock& clock() const { return *clock_; }

    // How to tell whether the sheet stands clear of the devices' pictures
    // now; it does until told. Judged at once, and again as things move.
    void judgeClearBy(std::function<bool()> standsClear);
    // Judges again whether the sheet stands clear.
    void judgePlace();

    // The sheet mapped on screen.
    void shown();
    // The user came to the sheet, or (false) it awaits them again.
    void setAwaitingUser(bool awaiting);
    // Another request fills the sheet.
    void newRequest();

    // The device screens the app's windows draw now, on the desktop (the
    // parts of them on screen, where a person taps), and whether `frame`
    // (a window's, title bar and all) meets none of them.
    static std::vector<QRect> drawnScreens();
    static bool clearOfScreens(const QRect& frame);

  Q_SIGNALS:
    // What the state says may have changed: armed, looked at, the hint.
    void changed();
    // A press on the sheet while it awaits the user brought them to it.
    void userCameByPress();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static ApprovalSheetState::Key kindOf(int key);
    bool isButton(const QObject* watched) const;
    // Arms the sheet if its interval is over, says so, and looks at the
    // clock again when it may arm.
    void sync();
    // A key that may have moved the keyboard onto a button has been dealt
    // with: tells the state where it went.
    void settleMove();
    // Tells the state where the pointer is as the sheet shows or moves.
    void notePointer();
    bool onKey(QEvent* event);
    bool onPress(QObject* watched);
    void onCrossing(QObject* watched, bool came);
    // Something moved or changed size elsewhere in the app: the sheet may
    // stand over a device's picture now, or clear of it.
    void otherMoved(QObject* watched);

    QWidget* sheet_;
    std::vector<QPushButton*> buttons_;
    std::shared_ptr<Clock> clock_;
    ApprovalSheetState state_;
    std::function<bool()> standsClear_;
    // Where the keyboard was as a move key came, until it has been dealt with.
    std::optional<QPointer<QWidget>> moveFrom_;
    QTimer* arming_;
    // Hears the rest of the app's windows move.
    QObject* elsewhere_;
};

}  // namespace tolvane
