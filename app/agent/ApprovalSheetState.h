#pragma once
// When an approval sheet counts the user as come to it, as having looked at
// it, and as armed: the rules its widgets keep, in one place. The sheet and
// its presenter only tell it what happened, with the time on the app model's
// clock, and show what it says; each rule is then a row of a table.
//
// - A sheet that shows while the user is in the window waits beside what
//   they do (awaiting) until they go to it: F6, the request's notification,
//   or a press on it. A press within the arming interval of the sheet's
//   showing or moving was aimed at what was there a moment before (the
//   mirror a person taps all day), so it brings nobody; and the press that
//   brings the user is not a look at the buttons either.
// - Come to it, the sheet is the window's modal one. It arms once it has
//   stood still for the interval; every click or key before that starts the
//   interval again.
// - Armed, Escape denies; Return and Space answer only once the user has
//   looked: clicked on the armed sheet, or moved the keyboard onto one of
//   its buttons. Where the sheet doesn't stand clear of the devices'
//   pictures, a press on it may be the person still tapping the phone under
//   it, however near or far from where they were, and wherever their taps
//   cross its edge: no press is a look there but one on a button once the
//   pointer has come onto the sheet (or onto a button) and rested there,
//   with no press, for `pointerRest` (the keyboard moved onto a button
//   still is). Every answer, Always Allow as much as the others, asks for
//   that. A key that moves nothing (an arrow in the details) is no look,
//   and the first answer key after typing ends the typing instead.
// - Until it is armed, a release goes nowhere, as the press or key did.
// - A new request in the same sheet starts afresh: unarmed, not looked at.
#include <chrono>
#include <optional>

#include "approvals/ApprovalCenter.h"
#include "foundation/Clock.h"

namespace tolvane {

class ApprovalSheetState {
public:
    using Instant = Clock::Instant;

    // How long the sheet stays still, taking no click or key, before it can
    // be answered: about as long as a person takes to see that something
    // new came up. The request's notification holds its buttons as long.
    static constexpr std::chrono::milliseconds armingInterval = ApprovalCenter::armingInterval;
    // How long the pointer rests on a sheet over a picture, come onto it and
    // with no press, before a press on a button is a look: longer than a
    // person takes from reaching a spot of the phone to tapping it, short
    // enough that aiming at a button and clicking passes it.
    static constexpr std::chrono::milliseconds pointerRest{400};

    // The keys as the sheet tells them apart.
    enum class Key {
        answer,    // Return, Enter, Space: the default button or the one with the keyboard
        escape,    // denies
        move,      // Tab, Shift+Tab, an arrow: perhaps on the way to a button
        modifier,  // says nothing until the key it goes with
        other,     // a letter or anything else: someone typing
    };
    // What becomes of a press or a key on the sheet.
    enum class Outcome {
        swallowed,   // goes nowhere
        passed,      // goes on to the button or the details it was aimed at
        bringsUser,  // the user came to the awaiting sheet; the press itself goes nowhere
    };

    // A sheet made for a request at `now`, awaiting the user or not.
    ApprovalSheetState(Instant now, bool awaitingUser);

    // The sheet mapped on screen, or moved: what is under the pointer
    // changed, so a press in the next interval was meant for what was there.
    void shown(Instant now);
    void moved(Instant now) { shown(now); }
    // The user came to the sheet, which is now the window's modal one; or
    // (false) it waits for them again.
    void setAwaitingUser(bool awaiting, Instant now);
    // Another request fills the sheet.
    void newRequest(Instant now);
    // The modal sheet lost the keyboard to another program or window: what
    // the user does there is no look at it, and when the keyboard comes
    // back the interval starts again.
    void keyboardLeft(Instant now);

    // Whether the sheet stands clear of every device's picture (it does
    // unless told otherwise), judged again whenever it or a window that
    // shows a device moves. Once it stands over one, a rest the pointer
    // began while it was clear counts no longer.
    void setPlacedClear(bool clear);
    bool placedClear() const { return placedClear_; }
    // Where the pointer is as the sheet shows, moves or is told again: what
    // comes onto the sheet, or onto a button, from off it is the pointer
    // coming; one still where it was is not.
    void pointerIs(bool onSheet, bool onButton);
    // The pointer went off the sheet, or off a button onto the rest of it.
    void pointerLeft() {
        offSheet_ = offButtons_ = true;
        restingSince_.reset();
    }
    void pointerLeftButton() { offButtons_ = true; }
    // The pointer came onto the sheet, or onto one of its buttons: from off
    // it, it starts resting there.
    void pointerCame(Instant now, bool ontoButton);
    // Since when the pointer has rested on the sheet, come onto it, with no
    // press; none while it is off, or pressed since.
    std::optional<Instant> restingSince() const { return restingSince_; }

    // A mouse press (or double click) on the sheet, on one of its buttons
    // or not.
    Outcome pressed(Instant now, bool onButton = false);
    // A key pressed on the modal sheet; `repeated` when it is held down.
    Outcome key(Key key, bool repeated, Instant now);
    // A mouse button or a key let go on the sheet: until it is armed, the
    // release of a press or a key it swallowed goes nowhere either (a
    // button would take the release of a press it never had as a click).
    Outcome released() const { return armed_ ? Outcome::passed : Outcome::swallowed; }
    // After a `move` key was dealt with: the keyboard went onto one of the
    // sheet's buttons (and wasn't on that one before).
    void keyboardOnButton();

    // Arms the sheet once its interval has passed; whether it is armed.
    bool checkArmed(Instant now);
    bool armed() const { return armed_; }
    bool awaitsUser() const { return awaitingUser_; }
    bool lookedAt() const { return lookedAt_; }
    // A click on the sheet over a picture was no look: the hint says what is.
    bool clickMissed() const { return clickMissed_; }
    // When an unarmed sheet may arm; nothing to wait for while it awaits the
    // user or is armed.
    Instant armsAt() const { return armsAt_; }

private:
    void startArming(Instant now);
    // What is under the pointer changed, or the question did: the pointer
    // has to come onto the sheet again.
    void forgetPointer() {
        offSheet_ = offButtons_ = false;
        restingSince_.reset();
    }

    Instant stillSince_{};  // when it last showed or moved
    Instant armsAt_{};
    bool awaitingUser_ = false;
    bool armed_ = false;
    bool lookedAt_ = false;
    bool placedClear_ = true;
    bool clickMissed_ = false;
    // The pointer is known to be off the sheet, off its buttons.
    bool offSheet_ = false;
    bool offButtons_ = false;
    std::optional<Instant> restingSince_;
    // Keys that answer nothing came since the last answer key, click or
    // move: someone typed into the sheet.
    bool typedSince_ = false;
};

}  // namespace tolvane
