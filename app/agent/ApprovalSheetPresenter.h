#pragma once
// The presenter of a window's approval sheet: it shows the oldest waiting
// request, over the window or over the sheet the window has open, so that it
// is always the topmost one; it shows the next request in the same sheet
// once the first is answered, and closes the sheet once none waits,
// wherever the answer came from. A sheet never takes the keyboard by itself.
// While the user is in the window, perhaps typing in one of its fields, the
// sheet shows beside what they type in, as a window that takes no keyboard,
// and waits, unarmed, until they go to it: a click on the sheet once it has
// stood still (one as it maps was aimed at what was there a moment before),
// F6 in any of the app's windows (a device's own brings the window up), or
// the request's notification opened. It maps clear of the pointer and of
// the device screens the app's windows draw, and the click that brings the
// user is no look at its buttons; where it can't stand clear of them (its
// answers then stand beside the pictures where they can), no click on it
// is, however near or far from the one that brought the user, but one on a
// button once the pointer has come onto the sheet and rested there. Whether
// it stands clear is judged again as it or the app's windows move.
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
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "agent/ApprovalSheet.h"
#include "approvals/ApprovalCenter.h"
#include "common/MainQueueBridge.h"
#include "foundation/Clock.h"

class QWidget;

namespace tolvane {

class DeviceRegistry;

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
    // Whether a request waits for any window's sheet: the key that brings
    // the user to it goes there before anywhere else.
    static bool requestWaits();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The presenters of the app's windows.
    static std::vector<Presenter*> all();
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
    // Where a sheet maps (its frame's corner): along the window's top edge,
    // else its bottom edge, else beside a mirror or beside the window, clear
    // of the pointer and of every device screen the app's windows draw, so
    // that a press meant for the phone's picture doesn't land on it. Where
    // no such place is, one clear of the pointer with the sheet's answers
    // off every screen if there is one, else on the window's edges.
    QPoint asidePlace(ApprovalSheet* sheet) const;
    // Of the places `xs` × `ys` and those beside each screen, one in `area`
    // where the sheet, `whole` framed, leaves the pointer and its answers
    // off every screen.
    std::optional<QPoint> answersOff(ApprovalSheet* sheet, const QRect& area, const QSize& whole,
                                     std::vector<int> xs, std::vector<int> ys) const;
    // Whether the sheet, framed (as `window` is until it is), stands off
    // every device screen drawn now.
    static bool standsClear(const ApprovalSheet* sheet, const QWidget* window);
    // Moves the sheet to its place, and has it judge whether it stands
    // clear there, and wherever it goes.
    void place(ApprovalSheet* sheet) const;
    // The key that goes to the sheet, pressed in any of the app's windows:
    // the window comes up, and the user to its sheet. Whether it was for us.
    bool bringUser();
    // Watches the whole app for the user coming while a request waits.
    void waitingForUser(bool waiting);
    static bool goesToSheet(int key);
    // Whether the watched object is the sheet. The filter also sees the
    // events of a sheet being destroyed, no sheet by then: it is asked what
    // it is before it is taken for one (and the sheet's pointer, while it
    // may be going, only whether it is null).
    bool isSheet(QObject* watched) const;
    // Gives the keyboard back to the window it was in before an awaiting
    // sheet was given it.
    void handBackKeyboard();
    // Raises the sheet that awaits the user over the window it shows over.
    void keepSheetOnTop();

    std::shared_ptr<ApprovalCenter> approvals_;
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<Clock> clock_;
    QPointer<QWidget> window_;
    QPointer<ApprovalSheet> sheet_;
    // The app's window that had the keyboard last, an awaiting sheet aside.
    QPointer<QWidget> keyboardWindow_;
    bool filtering_ = false;
    // Whether the sheet's place in the stacking was seen to since it showed.
    bool stackedSinceShown_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
