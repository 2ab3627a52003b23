// When the approval sheet counts the user as come, as having looked, and as
// armed, as a table: each row is what happens to a sheet, at times counted
// from when it was made, and what becomes of the last press or key. The
// rows are the ways a key or click meant for something else (the mirror a
// person taps, a Return pressed twice, an arrow in the details) could answer
// a risky call, and the ways the user's own answer must still go through.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/ApprovalSheetState.h"

using namespace tolvane;

namespace {

using Key = ApprovalSheetState::Key;
using Outcome = ApprovalSheetState::Outcome;

enum class Event {
    press,       // a mouse press on the sheet
    pressButton, // one on a button
    overPicture, // the sheet stands over a phone's picture: it couldn't be placed clear, or
                 // a phone came under it
    clearAgain,  // the phone went from under it
    pointerLeft, // the pointer went off the sheet
    pointerCame, // and onto it
    ontoButton,  // the pointer went onto a button
    offButton,   // and off it, onto the rest of the sheet
    answerKey,   // Return (or Space, Enter)
    escape,
    move,        // Tab, Shift+Tab or an arrow, dealt with
    onButton,    // the move before put the keyboard on a button
    letter,      // typing
    heldReturn,  // a Return repeating as it is held down
    came,        // the user came (F6, the notification, a press that brought them): modal now
    shown,       // the sheet mapped again, or moved
    another,     // the next request fills the sheet
    left,        // the keyboard went to another window
    release,     // a mouse button or a key let go
};

struct Step {
    int at;  // milliseconds after the sheet was made
    Event event;
};

struct Case {
    const char* name;
    bool awaiting;  // the sheet came up beside what the user does
    std::vector<Step> steps;
    Outcome last;  // what becomes of the last step, a press, a key or a release
};

const char* text(Outcome outcome) {
    switch (outcome) {
        case Outcome::swallowed:
            return "swallowed";
        case Outcome::passed:
            return "passed";
        case Outcome::bringsUser:
            return "brings the user";
    }
    return "?";
}

TEST(ApprovalSheetState, OnlyTheUsersOwnLookedAtAnswerGoesThrough) {
    constexpr int armed = ApprovalSheetState::armingInterval.count();
    constexpr int rest = ApprovalSheetState::pointerRest.count();
    const std::vector<Case> cases{
        // A press as the sheet maps was aimed at what was there: the mirror.
        {"a press 0.05 s after it maps", true, {{50, Event::press}}, Outcome::swallowed},
        {"a press 0.25 s after it maps", true, {{250, Event::press}}, Outcome::swallowed},
        {"a press 0.6 s after it maps", true, {{600, Event::press}}, Outcome::swallowed},
        {"a press once it has stood still", true, {{armed, Event::press}}, Outcome::bringsUser},
        {"tapping the mirror every 0.35 s as it maps", true,
         {{150, Event::press}, {500, Event::press}, {850, Event::press}, {1200, Event::press}}, Outcome::swallowed},
        {"a press just after it moved", true, {{2000, Event::shown}, {2100, Event::press}}, Outcome::swallowed},
        // The press that brings the user is no look at the buttons.
        {"the bringing press, then Return", true,
         {{armed, Event::press}, {armed, Event::came}, {armed + 1000, Event::answerKey}}, Outcome::swallowed},
        {"the bringing press, then Space", true,
         {{armed, Event::press}, {armed, Event::came}, {armed + 2000, Event::answerKey}}, Outcome::swallowed},
        {"the bringing press, a click on the armed sheet, Return", true,
         {{armed, Event::press},
          {armed, Event::came},
          {armed * 2, Event::press},
          {armed * 2 + 100, Event::answerKey}},
         Outcome::passed},
        {"the bringing press, Tab onto a button, Return", true,
         {{armed, Event::press},
          {armed, Event::came},
          {armed * 2, Event::move},
          {armed * 2, Event::onButton},
          {armed * 2 + 100, Event::answerKey}},
         Outcome::passed},
        // Over a phone's picture, a tap anywhere on the sheet may be the
        // person still tapping the phone: no look, however late.
        {"brought over the phone, a tap once armed", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 3, Event::press}},
         Outcome::swallowed},
        {"brought over the phone, a tap, then Return", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 3, Event::press},
          {armed * 5, Event::answerKey}},
         Outcome::swallowed},
        {"brought over the phone, taps on and off the buttons, then Return", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 3, Event::press},
          {armed * 4, Event::pressButton}, {armed * 5, Event::press}, {armed * 6, Event::answerKey}},
         Outcome::swallowed},
        {"brought over the phone, the pointer off and back, a tap off the buttons", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 2, Event::pointerLeft},
          {armed * 2, Event::pointerCame}, {armed * 3, Event::press}, {armed * 4, Event::answerKey}},
         Outcome::swallowed},
        {"brought over the phone, the pointer came on without leaving, a tap on a button", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 2, Event::pointerCame},
          {armed * 3, Event::pressButton}},
         Outcome::swallowed},
        {"brought over the phone, the pointer left before it was brought, a tap on a button", true,
         {{0, Event::overPicture}, {armed / 2, Event::pointerLeft}, {armed / 2, Event::pointerCame},
          {armed, Event::press}, {armed, Event::came}, {armed * 3, Event::pressButton}},
         Outcome::swallowed},
        {"brought over the phone, the pointer off and back, a click on a button", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 2, Event::pointerLeft},
          {armed * 2, Event::pointerCame}, {armed * 3, Event::pressButton}},
         Outcome::passed},
        {"brought over the phone, off and back, then it moved, a click on a button", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 2, Event::pointerLeft},
          {armed * 2, Event::pointerCame}, {armed * 3, Event::shown}, {armed * 5, Event::pressButton}},
         Outcome::swallowed},
        {"over the phone, off and back, the next request, a click on a button", false,
         {{0, Event::overPicture}, {armed, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed + 100, Event::another}, {armed * 3, Event::pressButton}},
         Outcome::swallowed},
        // Taps walking down the phone's picture, 0.8 s apart: one brings
        // the user, the next lands 1 px below the sheet, on the phone, and
        // the walk comes back up over the sheet, the last tap on a button.
        {"the walk across the edge, ending on a button", true,
         {{0, Event::overPicture}, {1000, Event::press}, {1000, Event::came}, {1800, Event::pointerLeft},
          {2600, Event::pointerCame}, {2600, Event::press}, {3400, Event::press}, {4200, Event::ontoButton},
          {4200, Event::pressButton}},
         Outcome::swallowed},
        {"the walk across the edge, then Return", true,
         {{0, Event::overPicture}, {1000, Event::press}, {1000, Event::came}, {1800, Event::pointerLeft},
          {2600, Event::pointerCame}, {2600, Event::press}, {3400, Event::press}, {4200, Event::ontoButton},
          {4200, Event::pressButton}, {5000, Event::answerKey}},
         Outcome::swallowed},
        {"the walk coming back straight onto a button", true,
         {{0, Event::overPicture}, {1000, Event::press}, {1000, Event::came}, {1800, Event::pointerLeft},
          {2600, Event::pointerCame}, {2600, Event::ontoButton}, {2600, Event::pressButton}},
         Outcome::swallowed},
        {"the walk, each tap 1 px off the sheet and back onto a button", true,
         {{0, Event::overPicture}, {1000, Event::press}, {1000, Event::came}, {1800, Event::pointerLeft},
          {2600, Event::pointerCame}, {2600, Event::ontoButton}, {2600, Event::pressButton},
          {3400, Event::pointerLeft}, {4200, Event::pointerCame}, {4200, Event::ontoButton},
          {4200, Event::pressButton}},
         Outcome::swallowed},
        // How long the pointer rests, come onto the sheet, with no press.
        {"over the phone, come onto a button, a click just short of the rest", false,
         {{0, Event::overPicture}, {0, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed, Event::ontoButton}, {armed + rest - 1, Event::pressButton}},
         Outcome::swallowed},
        {"over the phone, come onto a button, a click once it rested", false,
         {{0, Event::overPicture}, {0, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed, Event::ontoButton}, {armed + rest, Event::pressButton}},
         Outcome::passed},
        {"over the phone, rested on the sheet, then onto a button and a click at once", false,
         {{0, Event::overPicture}, {0, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed + rest, Event::ontoButton}, {armed + rest, Event::pressButton}},
         Outcome::passed},
        {"over the phone, rested, a tap beside the buttons, a click on one later", false,
         {{0, Event::overPicture}, {0, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed * 2, Event::press}, {armed * 4, Event::pressButton}},
         Outcome::swallowed},
        {"over the phone, rested, a tap beside the buttons, then onto one, rested, a click", false,
         {{0, Event::overPicture}, {0, Event::pointerLeft}, {armed, Event::pointerCame},
          {armed * 2, Event::press}, {armed * 3, Event::ontoButton}, {armed * 3 + rest, Event::pressButton}},
         Outcome::passed},
        {"brought by a tap on a button, off it and back on, rested, a click", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 2, Event::offButton},
          {armed * 2 + 100, Event::ontoButton}, {armed * 3, Event::pressButton}},
         Outcome::passed},
        {"brought by a tap on a button, a click there again without moving", true,
         {{0, Event::overPicture}, {armed, Event::press}, {armed, Event::came}, {armed * 3, Event::pressButton}},
         Outcome::swallowed},
        // Judged by where things stand at the press.
        {"clear, the pointer rested on it, a phone came under it, a click on a button", false,
         {{0, Event::pointerLeft}, {armed, Event::pointerCame}, {armed * 2, Event::overPicture},
          {armed * 2 + 100, Event::pressButton}},
         Outcome::swallowed},
        {"clear, a phone came under it, a tap, Return", false,
         {{armed, Event::overPicture}, {armed * 2, Event::press}, {armed * 3, Event::press},
          {armed * 3 + 300, Event::answerKey}},
         Outcome::swallowed},
        {"over the phone, it went from under it, a click", false,
         {{0, Event::overPicture}, {armed, Event::clearAgain}, {armed * 2, Event::press}}, Outcome::passed},
        {"brought over the phone by F6, Tab onto a button, Return", true,
         {{0, Event::overPicture}, {0, Event::came}, {1000, Event::move}, {1000, Event::onButton},
          {1100, Event::answerKey}},
         Outcome::passed},
        // A click while it arms is someone still clicking away.
        {"a click while it arms, then Return once armed", false,
         {{300, Event::press}, {2000, Event::answerKey}}, Outcome::swallowed},
        {"a click while it arms starts the interval again", false,
         {{600, Event::press}, {1000, Event::press}}, Outcome::swallowed},
        {"Escape once armed, unlooked", false, {{armed, Event::escape}}, Outcome::passed},
        {"Escape while it arms", false, {{armed - 1, Event::escape}}, Outcome::swallowed},
        // After F6 (modal, no button focused): only a key that puts the
        // keyboard on a button is a look.
        {"F6, Down, Return", true,
         {{0, Event::came}, {1000, Event::move}, {1100, Event::answerKey}}, Outcome::swallowed},
        {"F6, Up, Left, Right, Return", true,
         {{0, Event::came}, {1000, Event::move}, {1050, Event::move}, {1100, Event::move}, {1200, Event::answerKey}},
         Outcome::swallowed},
        {"F6, Tab onto Deny, Return", true,
         {{0, Event::came}, {1000, Event::move}, {1000, Event::onButton}, {1100, Event::answerKey}}, Outcome::passed},
        {"F6, Tab while it arms, Return", true,
         {{0, Event::came}, {300, Event::move}, {1500, Event::answerKey}}, Outcome::swallowed},
        // The next agent's request in the same sheet starts afresh.
        {"A answered with Return, B's request, Return 1.0 s later", false,
         {{armed, Event::press}, {armed + 100, Event::answerKey}, {armed + 300, Event::another},
          {armed + 1300, Event::answerKey}},
         Outcome::swallowed},
        {"A denied with Escape, B's request, Return 1.0 s later", false,
         {{armed, Event::press}, {armed + 100, Event::escape}, {armed + 300, Event::another},
          {armed + 1300, Event::answerKey}},
         Outcome::swallowed},
        {"B's request, Return at once", false,
         {{armed, Event::press}, {armed + 100, Event::another}, {armed + 150, Event::answerKey}}, Outcome::swallowed},
        {"B's request looked at afresh, Return", false,
         {{armed, Event::press}, {armed + 100, Event::another}, {armed * 2 + 100, Event::press},
          {armed * 2 + 200, Event::answerKey}},
         Outcome::passed},
        // Typing, a held key, the keyboard gone elsewhere.
        {"looked at, a letter, Return", false,
         {{armed, Event::press}, {armed + 100, Event::letter}, {armed * 3, Event::answerKey}}, Outcome::swallowed},
        {"looked at, a letter, Return, Return", false,
         {{armed, Event::press}, {armed + 100, Event::letter}, {armed * 3, Event::answerKey},
          {armed * 5, Event::answerKey}},
         Outcome::passed},
        {"looked at, a Return held down", false, {{armed, Event::press}, {armed + 100, Event::heldReturn}},
         Outcome::swallowed},
        {"looked at, the keyboard to another window and back, Return", false,
         {{armed, Event::press}, {armed + 100, Event::left}, {armed + 1100, Event::answerKey}}, Outcome::swallowed},
        {"looked at, then it moved, a click", false,
         {{armed, Event::press}, {armed + 100, Event::shown}, {armed + 300, Event::press}}, Outcome::swallowed},
        {"looked at, Return", false, {{armed, Event::press}, {armed + 100, Event::answerKey}}, Outcome::passed},
        // A release goes where its press went: nowhere until it is armed.
        {"a release while it arms", false, {{300, Event::press}, {350, Event::release}}, Outcome::swallowed},
        {"a release while it awaits the user", true, {{armed * 3, Event::release}}, Outcome::swallowed},
        {"a release once armed", false, {{armed, Event::press}, {armed + 50, Event::release}}, Outcome::passed},
    };
    const ApprovalSheetState::Instant made{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApprovalSheetState state(made, c.awaiting);
        std::optional<Outcome> last;
        for (const auto& step : c.steps) {
            const auto now = made + std::chrono::milliseconds(step.at);
            last.reset();
            switch (step.event) {
                case Event::press:
                    last = state.pressed(now);
                    break;
                case Event::pressButton:
                    last = state.pressed(now, true);
                    break;
                case Event::overPicture:
                    state.setPlacedClear(false);
                    break;
                case Event::clearAgain:
                    state.setPlacedClear(true);
                    break;
                case Event::pointerLeft:
                    state.pointerLeft();
                    break;
                case Event::pointerCame:
                    state.pointerCame(now, false);
                    break;
                case Event::ontoButton:
                    state.pointerCame(now, true);
                    break;
                case Event::offButton:
                    state.pointerLeftButton();
                    break;
                case Event::answerKey:
                    last = state.key(Key::answer, false, now);
                    break;
                case Event::escape:
                    last = state.key(Key::escape, false, now);
                    break;
                case Event::move:
                    last = state.key(Key::move, false, now);
                    break;
                case Event::onButton:
                    state.keyboardOnButton();
                    break;
                case Event::letter:
                    last = state.key(Key::other, false, now);
                    break;
                case Event::heldReturn:
                    last = state.key(Key::answer, true, now);
                    break;
                case Event::came:
                    state.setAwaitingUser(false, now);
                    state.shown(now);
                    break;
                case Event::shown:
                    state.shown(now);
                    break;
                case Event::another:
                    state.newRequest(now);
                    break;
                case Event::left:
                    state.keyboardLeft(now);
                    break;
                case Event::release:
                    last = state.released();
                    break;
            }
        }
        ASSERT_TRUE(last.has_value()) << "the last step is neither a press, a key nor a release";
        EXPECT_STREQ(text(*last), text(c.last));
    }
}

// A click on the sheet over a picture that was no look is told, until the
// user looks or the next request comes; a click while a clear sheet arms is
// only early, and the press that brings the user is neither.
TEST(ApprovalSheetState, AClickOverAPictureThatWasNoLookIsToldUntilALook) {
    const ApprovalSheetState::Instant made{};
    const auto at = [&](int ms) { return made + std::chrono::milliseconds(ms); };
    ApprovalSheetState clear(made, false);
    clear.pressed(at(100), true);
    EXPECT_FALSE(clear.clickMissed()) << "a click while a clear sheet arms";

    ApprovalSheetState over(made, true);
    over.setPlacedClear(false);
    ASSERT_EQ(over.pressed(at(1000), true), Outcome::bringsUser);
    EXPECT_FALSE(over.clickMissed()) << "the press that brought the user";
    over.setAwaitingUser(false, at(1000));
    over.pressed(at(2000), true);
    EXPECT_TRUE(over.clickMissed());
    over.keyboardOnButton();
    EXPECT_FALSE(over.clickMissed()) << "Tab onto a button is a look";
    over.pressed(at(3000), false);
    EXPECT_TRUE(over.clickMissed());
    over.newRequest(at(3100));
    EXPECT_FALSE(over.clickMissed()) << "the next request";
    over.pointerLeft();
    over.pointerCame(at(4000), true);
    over.pressed(at(4000) + ApprovalSheetState::pointerRest, true);
    EXPECT_TRUE(over.lookedAt());
    EXPECT_FALSE(over.clickMissed());
}

// An awaiting sheet never arms, however long it stands; come to, it arms an
// interval after the user came, not after it first showed.
TEST(ApprovalSheetState, ArmsAnIntervalAfterTheUserCameAndNeverWhileItAwaitsThem) {
    const ApprovalSheetState::Instant made{};
    const auto at = [&](int ms) { return made + std::chrono::milliseconds(ms); };
    ApprovalSheetState state(made, true);
    EXPECT_FALSE(state.checkArmed(at(60'000)));
    state.setAwaitingUser(false, at(60'000));
    EXPECT_FALSE(state.checkArmed(at(60'699)));
    EXPECT_TRUE(state.checkArmed(at(60'700)));
    EXPECT_FALSE(state.lookedAt());
}

}  // namespace
