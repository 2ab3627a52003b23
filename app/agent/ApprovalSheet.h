#pragma once
// The sheet that asks the user about a risky agent action: which action the
// agent wants, with what details, and Deny, Allow Once and (where the action
// may be allowed for good) Always Allow. Each button answers the request in
// the app model's approval centre, which lets the waiting tool call go on or
// refuses it; the sheet keeps nothing of its own.
//
// A click or a key meant for something else must not answer it: the sheet
// takes neither for a short arming interval after it shows a request, and
// each click or key that comes meanwhile starts the interval again, so a
// user who was typing or clicking in the window when the request arrived
// answers nothing until they stop and look. Nor does the first Return,
// Enter, Space or Escape after keys the sheet took that answer nothing: it
// ends what was being typed, whatever pause came before it. Nor, armed, does
// a Return or Space answer before the user has looked: clicked on the armed
// sheet or moved the keyboard onto one of its buttons. It arms with no
// button focused, and a key that was meant for the window the user came
// from doesn't allow a risky call. The next request in the same sheet needs
// a look of its own, and the sheet says that another came, and whose. It
// names the agent that asks, and a screen reader announces it by what is
// asked. (ApprovalSheetState holds these rules.)
//
// The window's presenter shows the oldest waiting request, over the window or
// over the sheet the window has open, so that it is always the topmost one; it
// shows the next request in the same sheet once the first is answered, and
// closes the sheet once none waits, wherever the answer came from. A sheet
// never takes the keyboard by itself. While the user is in the window,
// perhaps typing in one of its fields, the sheet shows beside what they type
// in, as a window that takes no keyboard, and waits, unarmed, until they go
// to it: a click on the sheet once it has stood still (one as it maps was
// aimed at what was there a moment before), F6, or the request's
// notification opened. It maps along the window's top edge, clear of the
// pointer and the device mirrors, and the click that brings the user is no
// look at its buttons.
// Nothing else brings them: not Tab, a click elsewhere in the app (a
// device's row, the mirror), nor coming back from another program. While
// the user is in another program or another of the app's windows, or the
// window is minimised, no sheet shows (a window manager would raise the
// window with it, over what they work in) and the app asks for attention
// instead; the sheet shows, waiting, once they go to the window or bring it
// up. A window manager's giving the new sheet the keyboard is not the user
// coming.
//
//   // once, for the window
//   ApprovalSheet::follow(model->approvals(), model->registry(), model->clock(), mainWindow);
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <chrono>
#include <memory>
#include <optional>

#include "agent/ApprovalSheetState.h"
#include "approvals/ApprovalCenter.h"
#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "foundation/Clock.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tolvane {

class DeviceRegistry;

class ApprovalSheet : public QDialog {
    Q_OBJECT
  public:
    // The answer goes to `approvals`; `registry` names the devices the
    // details mention; `clock` (the process clock when none) times the arming.
    ApprovalSheet(std::shared_ptr<ApprovalCenter> approvals, std::shared_ptr<DeviceRegistry> registry,
                  std::shared_ptr<Clock> clock, ApprovalCenter::Request request, QWidget* parent = nullptr);

    // The presenter of `window`'s sheet: made once for the window, it lives
    // as long as the window does.
    class Presenter;
    static Presenter* follow(std::shared_ptr<ApprovalCenter> approvals,
                             std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<Clock> clock,
                             QWidget* window);

    const ApprovalCenter::Request& request() const { return request_; }
    // Another request in the same sheet.
    void showRequest(const ApprovalCenter::Request& request);

    // The action's label in the user's language, or the key itself when it
    // has none.
    static QString actionLabel(const std::string& tool);
    // The summary, or the key when the summary is empty: what the sheet and
    // the request's notification show. The device the action is for
    // (device=…) comes first, on a line of its own; one the agent named by
    // its UDID is named as the sidebar names it, with the UDID beside, so
    // the user can tell which device the action is for.
    static QString detailsText(const std::shared_ptr<DeviceRegistry>& registry,
                               const ApprovalCenter::Request& request);
    // detailsText() whole, each line held in place, and each argument's
    // value in it on its own (OutsideText::arguments), the device's name
    // apart from its UDID: an override in one value reorders neither the
    // values after it nor the device the app names.
    static QString heldDetails(const std::shared_ptr<DeviceRegistry>& registry,
                               const ApprovalCenter::Request& request);
    // heldDetails() as the details box shows it: each value cut to
    // detailsValueLimit characters, its isolate closed before the "…", and
    // free to break within a long run of letters, so that no name widens the
    // sheet or makes it taller than a screen, and none hides the device.
    static QString shownDetails(const std::shared_ptr<DeviceRegistry>& registry,
                                const ApprovalCenter::Request& request);
    static constexpr int detailsValueLimit = 200;
    static bool alwaysAsked(const std::string& tool);
    // What Always Allow keeps, said beside the note where it is offered:
    // the action is allowed for every agent, not only the one asking.
    static QString alwaysAllowNote();
    // "Asked by " and the agent's name, or that it gave none.
    static QString agentText(const ApprovalCenter::Request& request);

    // How long the sheet stays still, taking no click or key, before it can
    // be answered, counted on the app model's clock from when it shows or
    // moves, from when it shows a request and again from each click or key
    // in the meantime (ApprovalSheetState holds the rules).
    static constexpr std::chrono::milliseconds armingInterval = ApprovalSheetState::armingInterval;
    // Whether a click or a key answers now; the buttons are enabled only
    // then. (Return and Space also wait for the user to have looked at it.)
    bool isArmed() const { return state_.armed(); }
    // Whether the user has looked at the request shown: clicked on the
    // armed sheet, or moved the keyboard onto one of its buttons.
    bool isLookedAt() const { return state_.lookedAt(); }
    // Whether the sheet waits for the user to come from another program:
    // until then it doesn't arm however long it stands, and its interval
    // starts once they have come.
    void setAwaitingUser(bool awaiting);
    bool awaitsUser() const { return state_.awaitsUser(); }

    QLabel* titleLabel() const { return title_; }
    OutsideTextLabel* agentLabel() const { return agent_; }
    QLabel* detailsLabel() const { return details_; }
    QLabel* noteLabel() const { return note_; }
    // How to go to the sheet, shown and heard while it awaits the user;
    // once it is armed and the user hasn't looked yet, how to answer.
    QLabel* goToLabel() const { return goTo_; }
    static QString lookText();
    // That the request shown is another than the one answered in this
    // sheet a moment ago, and whose: shown and heard as it comes.
    QLabel* anotherLabel() const { return another_; }
    QPushButton* denyButton() const { return deny_; }
    QPushButton* alwaysAllowButton() const { return alwaysAllow_; }
    QPushButton* allowOnceButton() const { return allowOnce_; }

    static constexpr int sheetWidth = 460;
    // Room around the text inside the details box, on every side.
    static constexpr int detailsPadding = 10;

  public Q_SLOTS:
    // Escape and the window's close button deny, as the cancel button does.
    void reject() override;

  Q_SIGNALS:
    // A press on the sheet while it awaits the user brought them to it.
    void userCameByPress();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static ApprovalSheetState::Key kindOf(int key);
    void fill();
    QString goToText() const;
    // Shows how to go on, in the sheet and in what a screen reader reads.
    void showHint();
    void answer(bool allow, bool always);
    // Shows what the state says: the buttons enabled once armed, and the
    // clock looked at again when it may arm.
    void sync();
    // A key that may have moved the keyboard onto a button has been dealt
    // with: tells the state where it went.
    void settleMove();

    std::shared_ptr<ApprovalCenter> approvals_;
    std::shared_ptr<DeviceRegistry> registry_;
    ApprovalCenter::Request request_;
    std::shared_ptr<Clock> clock_;
    ApprovalSheetState state_;
    // Where the keyboard was as a move key came, until it has been dealt with.
    std::optional<QPointer<QWidget>> moveFrom_;
    QTimer* arming_;
    QLabel* title_;
    OutsideTextLabel* agent_;
    QLabel* details_;
    QLabel* note_;
    QLabel* goTo_;
    QLabel* another_;
    QPushButton* deny_;
    QPushButton* alwaysAllow_;
    QPushButton* allowOnce_;
};

class ApprovalSheet::Presenter : public QObject {
    Q_OBJECT
  public:
    Presenter(std::shared_ptr<ApprovalCenter> approvals, std::shared_ptr<DeviceRegistry> registry,
              std::shared_ptr<Clock> clock, QWidget* window);

    // The sheet on screen now; null while no request waits.
    ApprovalSheet* sheet() const { return sheet_; }
    // The user came to the sheets on purpose (opened a request's
    // notification): each window's presenter shows its sheet as the
    // window's modal one, with the keyboard.
    static void userCameToSheets();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    // The window's topmost open sheet other than ours, or the window.
    QWidget* host() const;
    // Whether the window is on screen and not minimised.
    bool windowUp() const;
    // Whether the keyboard is in the window or in a sheet of its own.
    bool userInWindow() const;
    const ApprovalCenter::Request* firstPending() const;
    // Shows a sheet for the first request: the window's modal sheet once
    // the user is here, else one that takes no keyboard and awaits them.
    void present(bool userHere);
    // The user came to the sheet (clicked on it, pressed the key that goes
    // to it, opened the request's notification): an awaiting sheet becomes
    // the modal one, and one not shown yet shows as it.
    void userCame();
    // Where an awaiting sheet maps: along the window's top edge, clear of
    // the pointer and of the device mirrors the window shows, so that a
    // press meant for the phone's picture doesn't land on it.
    QPoint asidePosition(const QSize& sheet) const;
    // Watches the whole app for the user coming while a request waits.
    void waitingForUser(bool waiting);
    static bool goesToSheet(int key);
    // Gives the keyboard back to the window it was in before an awaiting
    // sheet was given it.
    void handBackKeyboard();

    std::shared_ptr<ApprovalCenter> approvals_;
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<Clock> clock_;
    QPointer<QWidget> window_;
    QPointer<ApprovalSheet> sheet_;
    // The app's window that had the keyboard last, an awaiting sheet aside.
    QPointer<QWidget> keyboardWindow_;
    bool filtering_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
