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
// Its presenter (ApprovalSheetPresenter.h) shows it over a window, and
// tells it when the user has come to it.
//
//   // once, for the window
//   ApprovalSheet::follow(model->approvals(), model->registry(), model->clock(), mainWindow);
#include <QtWidgets/QDialog>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "agent/ApprovalLookFilter.h"
#include "agent/ApprovalSheetState.h"
#include "approvals/ApprovalCenter.h"
#include "common/OutsideText.h"
#include "foundation/Clock.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

    // What Always Allow keeps, said beside the note where it is offered:
    // the action is allowed for every agent, not only the one asking.
    static QString alwaysAllowNote();

    // How long the sheet stays still, taking no click or key, before it can
    // be answered, counted on the app model's clock from when it shows or
    // moves, from when it shows a request and again from each click or key
    // in the meantime (ApprovalSheetState holds the rules).
    static constexpr std::chrono::milliseconds armingInterval = ApprovalSheetState::armingInterval;
    // Whether a click or a key answers now; the buttons are enabled only
    // then. (Return and Space also wait for the user to have looked at it.)
    bool isArmed() const { return look_->state().armed(); }
    // Whether the user has looked at the request shown: clicked on the
    // armed sheet, or moved the keyboard onto one of its buttons.
    bool isLookedAt() const { return look_->state().lookedAt(); }
    // Whether the sheet waits for the user to come from another program:
    // until then it doesn't arm however long it stands, and its interval
    // starts once they have come.
    void setAwaitingUser(bool awaiting);
    bool awaitsUser() const { return look_->state().awaitsUser(); }
    // Whether the sheet stands clear of every device's picture. Where it
    // doesn't, a press on it may be a person tapping the phone under it,
    // wherever it lands: no press is a look but one on a button once the
    // pointer has come onto the sheet and rested there (or the keyboard
    // moved onto a button). Judged by `standsClear` at each press and as the
    // sheet or the app's windows move; `setPlacedClear` fixes it.
    void judgeClearBy(std::function<bool()> standsClear) { look_->judgeClearBy(std::move(standsClear)); }
    void setPlacedClear(bool clear) {
        look_->judgeClearBy([clear] { return clear; });
    }
    bool isPlacedClear() const { return look_->state().placedClear(); }
    // The filter every click and key on the sheet goes by, with the rules'
    // state.
    ApprovalLookFilter* look() const { return look_; }
    // Where its answers lie in the sheet, each in the sheet's coordinates.
    std::vector<QRect> answerAreas();

    QLabel* titleLabel() const { return title_; }
    OutsideTextLabel* agentLabel() const { return agent_; }
    QLabel* detailsLabel() const { return details_; }
    // What holds the details box, scrolling where the screen is short.
    QScrollArea* detailsScroll() const { return detailsScroll_; }
    QLabel* noteLabel() const { return note_; }
    // How to go to the sheet, shown and heard while it awaits the user;
    // once it is armed and the user hasn't looked yet, how to answer.
    QLabel* goToLabel() const { return goTo_; }
    static QString lookText();
    // Once a click on the sheet over a picture was no look: what is.
    static QString pointText();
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

  private:
    // The sheet's rows, top to bottom, as the constructor lays them out.
    void addAnother(QVBoxLayout* column);
    void addTitle(QVBoxLayout* column);
    void addDetails(QVBoxLayout* column);
    void addButtons(QVBoxLayout* column);
    void addGoTo(QVBoxLayout* column);
    void fill();
    // Its height: its rows', cut to what the screen leaves.
    void fitHeight();
    int roomOnScreen() const;
    QString goToText() const;
    // Shows how to go on, in the sheet and in what a screen reader reads.
    void showHint();
    void answer(bool allow, bool always);
    // Shows what the state says: the buttons enabled once armed, and how to
    // go on.
    void showState();

    std::shared_ptr<ApprovalCenter> approvals_;
    std::shared_ptr<DeviceRegistry> registry_;
    ApprovalCenter::Request request_;
    ApprovalLookFilter* look_ = nullptr;
    QLabel* title_;
    OutsideTextLabel* agent_;
    QLabel* details_;
    QScrollArea* detailsScroll_;
    QLabel* note_;
    QLabel* goTo_;
    QLabel* another_;
    QPushButton* deny_;
    QPushButton* alwaysAllow_;
    QPushButton* allowOnce_;
};

}  // namespace tolvane
