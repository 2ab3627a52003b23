#include "agent/ApprovalSheetState.h"

namespace tolvane {

ApprovalSheetState::ApprovalSheetState(Instant now, bool awaitingUser) : awaitingUser_(awaitingUser) {
    shown(now);
}

void ApprovalSheetState::startArming(Instant now) {
    armsAt_ = now + armingInterval;
    armed_ = false;
}

void ApprovalSheetState::shown(Instant now) {
    stillSince_ = now;
    forgetPointer();
    startArming(now);
}

void ApprovalSheetState::setAwaitingUser(bool awaiting, Instant now) {
    awaitingUser_ = awaiting;
    typedSince_ = false;
    clickMissed_ = false;
    forgetPointer();
    // Counted from when the user is here to answer.
    startArming(now);
}

void ApprovalSheetState::newRequest(Instant now) {
    // Another question: neither the click that answered the one before (a
    // double click, say) nor the look at it answers this one, and a Return
    // pressed twice because the first seemed not to take doesn't either.
    lookedAt_ = false;
    typedSince_ = false;
    clickMissed_ = false;
    forgetPointer();
    startArming(now);
}

void ApprovalSheetState::setPlacedClear(bool clear) {
    // A phone came under the sheet (or the sheet over it): the pointer
    // resting there may be on the phone's picture now.
    if (placedClear_ && !clear) restingSince_.reset();
    placedClear_ = clear;
}

void ApprovalSheetState::pointerIs(bool onSheet, bool onButton) {
    offSheet_ = !onSheet;
    offButtons_ = !onButton;
}

void ApprovalSheetState::pointerCame(Instant now, bool ontoButton) {
    bool& off = ontoButton ? offButtons_ : offSheet_;
    if (off && !restingSince_) restingSince_ = now;
    off = false;
    if (ontoButton) offSheet_ = false;
}

void ApprovalSheetState::keyboardLeft(Instant) {
    lookedAt_ = false;
    typedSince_ = false;
}

bool ApprovalSheetState::checkArmed(Instant now) {
    if (armed_) return true;
    if (awaitingUser_) return false;
    if (now >= armsAt_) armed_ = true;
    return armed_;
}

ApprovalSheetState::Outcome ApprovalSheetState::pressed(Instant now, bool onButton) {
    typedSince_ = false;
    // Whatever the press is, the pointer has to come and rest again before
    // the next is a look.
    const bool rested = restingSince_ && now >= *restingSince_ + pointerRest;
    restingSince_.reset();
    if (awaitingUser_) {
        // Aimed at what was under the pointer a moment ago; and a person
        // still tapping away keeps it so.
        if (now < stillSince_ + armingInterval) {
            stillSince_ = now;
            return Outcome::swallowed;
        }
        return Outcome::bringsUser;
    }
    // Over a phone's picture, a press is the person tapping the phone
    // wherever it lands, unless the pointer came onto the sheet and rested
    // on it before they pressed one of its buttons.
    const bool aimed = placedClear_ || (onButton && rested);
    if (!placedClear_ && !aimed) clickMissed_ = true;
    if (!aimed || !checkArmed(now)) {
        // Someone still clicking away: meant for something else.
        startArming(now);
        return Outcome::swallowed;
    }
    // Pointing at the armed sheet is looking at it.
    lookedAt_ = true;
    clickMissed_ = false;
    return Outcome::passed;
}

ApprovalSheetState::Outcome ApprovalSheetState::key(Key key, bool repeated, Instant now) {
    // A key held down since before anything here was pressed.
    if (repeated) {
        if (!checkArmed(now)) startArming(now);
        return Outcome::swallowed;
    }
    switch (key) {
        case Key::modifier:
            // Says nothing yet: the key it goes with does.
            return checkArmed(now) ? Outcome::passed : Outcome::swallowed;
        case Key::other: {
            // Someone still typing, whose pause between words or lines armed
            // the sheet: their next Return is meant for what they type in.
            // (The key itself still goes on: Ctrl+C copies the details.)
            typedSince_ = true;
            const bool wasArmed = checkArmed(now);
            startArming(now);
            return wasArmed ? Outcome::passed : Outcome::swallowed;
        }
        case Key::move:
            // Going on to a button is a look (told once it has gone there);
            // going anywhere ends what was typed.
            typedSince_ = false;
            break;
        case Key::answer:
        case Key::escape:
            if (typedSince_) {
                // The first answer after typing the sheet took ends that
                // typing, whatever pause came before it.
                typedSince_ = false;
                startArming(now);
                return Outcome::swallowed;
            }
            // A Return or Space before the user has looked was meant for what
            // they came from, and must not allow a risky call. Escape, which
            // only refuses, still answers.
            if (key == Key::answer && !lookedAt_) {
                if (!checkArmed(now)) startArming(now);
                return Outcome::swallowed;
            }
            break;
    }
    if (checkArmed(now)) return Outcome::passed;
    startArming(now);
    return Outcome::swallowed;
}

void ApprovalSheetState::keyboardOnButton() {
    lookedAt_ = true;
    clickMissed_ = false;
    typedSince_ = false;
}

}  // namespace tolvane
