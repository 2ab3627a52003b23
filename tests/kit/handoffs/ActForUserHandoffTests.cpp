/*
 * Drives the hand-off decision from a request to its outcome, with a scripted user, a fake device
 * engine and a clock the tests move by hand. One group calls standInOrHandOff through the
 * fixture's stage(), whose result pairs an optional text with a flag: false means the text is the
 * agent's answer, true means the step still has to go to the user. The other group calls
 * requestHumanAction, which takes that decision and then asks the user through the installed
 * centre. What an agent was told before is remembered outside the fixture, as are the centre and
 * the mode, so setup has to reset them before each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approvals/HandoffCenter.h"
#include "handoffs/ActForUserHandoff.h"
#include "handoffs/DeviceStateNotes.h"
#include "handoffs/HandoffHandlers.h"
#include "ScopedManualClock.h"
#include "SecretServiceSession.h"
#include "StandInEngines.h"
#include "toolbase/ToolRows.h"

#include <nlohmann/json.hpp>

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;
using tt::HandoffStage;

namespace {

// A hand-off centre whose user does what the test says.
class HandoffTestCenter : public HandoffCenter {
public:
    // What one call passed in, copied so that a test can look at it after the call has returned.
    struct Request {
        std::string reason;
        double timeout = 0;
        // Kept apart from unlockedAtFirst because that one is empty in two cases: no check was
        // passed, or the check had no answer.
        bool checksUnlock = false;
        std::optional<bool> unlockedAtFirst;
        std::optional<SavedSecretKind> secret;
    };
    std::vector<Request> requests;
    // Stands for the user's reaction. A test that sets nothing gets a time-out, and tests replace
    // it with a lambda that may also change the device before it answers.
    std::function<HandoffOutcome()> user = [] { return HandoffOutcome(HandoffOutcome::Case::timedOut); };

    HandoffOutcome requestAndWait(const DeviceRecord&, const std::string& reason, double timeout,
                                  const UnlockCheck& isUnlocked, std::optional<SavedSecretKind> secret) override {
        // The unlock check is called here, before user() runs, so the recorded answer describes
        // the device before the user touched it.
        requests.push_back({reason, timeout, bool(isUnlocked), isUnlocked ? isUnlocked() : std::nullopt, secret});
        return user();
    }
};

// Serves both as the phone's identity and as the key its saved passcode is stored under, so the
// two must stay the same text.
constexpr const char* handoffPhoneUDID = "00008140-00AB12CD34EF5678";

// Starts each test with one known phone, an engine for it, a scripted centre and the mode
// "alwaysAllow". Tests change the mode by calling installActForUser again.
class ActForUserHandoffTest : public ActForUserFixture {
protected:
    void SetUp() override {
        ActForUserFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to check for
        // it before it uses what the base would have prepared.
        if (IsSkipped()) return;
        // What an earlier test told an agent is no memory of this one's.
        tt::forgetToldAgentsForTesting();
        // The host finds the phone in its records and the engine by the phone's UDID, so both
        // entries are needed.
        host.records = {phone};
        host.engines[phone.udid.text()] = engine;
        HandoffCenter::install(center);
        installActForUser(keychain, "alwaysAllow");
    }
    void TearDown() override {
        // The installed centre is global and would otherwise stay in place for the next test.
        HandoffCenter::install(nullptr);
        ActForUserFixture::TearDown();
    }

    // Asks for the decision on the phone. The 300 is the time-out in seconds that a request made
    // on the way must carry, which a test below checks.
    HandoffStage stage(bool justAllowed = false) { return tt::standInOrHandOff(phone, host, justAllowed, 300); }

    ScopedManualClock clock;
    DeviceRecord phone{handoffPhoneUDID, "Pat's iPhone"};
    // Members are initialised in the order they are declared, and the engine is built from phone,
    // so phone has to stay above it.
    std::shared_ptr<StandInTestEngine> engine = std::make_shared<StandInTestEngine>(phone);
    std::shared_ptr<HandoffTestCenter> center = std::make_shared<HandoffTestCenter>();
    StandInHost host;
};

// The common end of two answers. It starts with a colon because each test puts its own opening
// clause in front.
const std::string handoffDoItYourself =
    ": do it yourself with the tools. Answer permission prompts with handle_alert (Allow Paste, VPN and profiles "
    "too); when a passcode, password or lock screen shows, call request_human_action and Tolvane enters the one the "
    "user saved. If you can't, call request_human_action again: the second call asks the user.";

}  // namespace

TEST_F(ActForUserHandoffTest, NothingToDoTellsTheAgentToActAndASecondCallSoonAfterGoesToTheUser) {
    // The flag is false: the agent gets this text and the user is not involved.
    const HandoffStage told{
        "The user lets you act for them (Settings › Automation), so Tolvane didn't ask them" + handoffDoItYourself,
        false};
    EXPECT_EQ(stage(), told);
    // One second short of the limit: a call 119 seconds after the telling still counts as the
    // second one.
    clock->advance(std::chrono::seconds(119));
    EXPECT_EQ(stage(), (HandoffStage{std::nullopt, true}));
    // That second call used the memory up: the next one is told again.
    EXPECT_EQ(stage(), told);
    // At exactly 120 seconds the memory has run out. The last telling was at second 119 and this
    // call comes at 239, so it counts as a first call again.
    clock->advance(std::chrono::seconds(120));
    EXPECT_EQ(stage(), told);

    // Just allowed: always told, never handed off.
    const HandoffStage allowed{"The user lets you act for them from now on" + handoffDoItYourself, false};
    // The telling just above is still fresh, so without justAllowed this call would have gone to
    // the user.
    EXPECT_EQ(stage(true), allowed);
    EXPECT_EQ(stage(true), allowed);
    // stage() returned true once above, yet no request was made: for a plain hand-off it decides,
    // and asking is left to the caller.
    EXPECT_TRUE(center->requests.empty());
}

TEST_F(ActForUserHandoffTest, AStoppedMirrorIsExplainedOnceThenHandedOffWithANote) {
    host.mirroringStopped = true;
    const std::string note =
        "Mirroring Pat's iPhone is stopped in Tolvane, so Tolvane can't unlock it with the saved passcode or enter a "
        "saved password.";
    // The first call carries the note plus the agent's choices. The second, with no time passed,
    // keeps just the note and sets the flag, so the reason travels on to the user's request.
    EXPECT_EQ(stage(), (HandoffStage{note + " If you stopped it, or the user asks you to, call start_mirroring, then "
                                            "request_human_action again. Otherwise call request_human_action again to "
                                            "ask the user (they may have stopped it on purpose, to use the camera).",
                                     false}));
    EXPECT_EQ(stage(), (HandoffStage{note, true}));
}

TEST_F(ActForUserHandoffTest, WhatOnlyTheUserCanDoOrWhatFailedGoesToThemUnlessTheyJustAllowedIt) {
    // Locked in Always Ask: theirs.
    installActForUser(keychain, "alwaysAsk");
    engine->lockState = [] { return std::optional<bool>(true); };
    // A locked phone in this mode goes to the user on the first call, with no telling before it.
    EXPECT_EQ(stage(), (HandoffStage{std::nullopt, true}));
    // When the user has just allowed it, the same state is first explained to the agent, which
    // must call again to reach them.
    EXPECT_EQ(stage(true), (HandoffStage{"The user lets Tolvane act for them from now on, but this one is theirs: "
                                         "Pat's iPhone is locked. Call request_human_action again to ask them.",
                                         false}));

    // An account prompt over an app that isn't the system: Tolvane couldn't.
    installActForUser(keychain, "alwaysAllow", {}, "s3cret pass");
    // The phone is open now, so the prompt on the screen is what gets looked at rather than the
    // lock.
    engine->lockState = [] { return std::optional<bool>(false); };
    engine->screen = [] { return std::vector<std::string>{"Enter the password for pat@example.com"}; };
    const std::string failed =
        "The Apple Account password prompt on Pat's iPhone isn't iOS's own (an app is in front), so Tolvane didn't "
        "enter the saved one.";
    // A failed attempt needs no second call: the flag is true at once and the text says why it
    // failed.
    EXPECT_EQ(stage(), (HandoffStage{failed, true}));
    EXPECT_EQ(stage(true), (HandoffStage{"The user lets Tolvane act for them from now on, but it couldn't do this "
                                         "one: " + failed + " Call request_human_action again to ask them.",
                                         false}));
    EXPECT_TRUE(center->requests.empty());
}

TEST_F(ActForUserHandoffTest, AMissingSecretIsAskedOfTheUserAndUsedOnceSaved) {
    // The engine and the host each give their own answer about the lock, so a locked phone is set
    // up in both.
    engine->lockState = [] { return std::optional<bool>(true); };
    host.lockedAnswer = [] { return std::optional<bool>(true); };
    // The user types the passcode into the request; the device opens meanwhile.
    center->user = [&] {
        // This runs inside requestAndWait. When it returns, the phone is already open and a
        // passcode for it is stored, which is the state the decision goes on from.
        engine->lockState = [] { return std::optional<bool>(false); };
        installActForUser(keychain, "alwaysAllow", {{handoffPhoneUDID, "2468"}});
        return HandoffOutcome(HandoffOutcome::Case::secretSaved);
    };
    // With the phone open there is nowhere to enter the new passcode, so the agent is told to
    // carry on and the flag is false.
    EXPECT_EQ(stage(), (HandoffStage{"The user saved their passcode for Tolvane, and nothing on Pat's iPhone asks for "
                                     "it now. Take a screenshot to continue.",
                                     false}));
    // A fatal check, because the next line indexes the vector.
    ASSERT_EQ(center->requests.size(), 1u);
    // This reference points into a vector that grows with the next request, so it must not be used
    // after another stage() call makes one. The checks further down index the vector afresh.
    const auto& request = center->requests[0];
    EXPECT_EQ(request.reason, "Pat's iPhone is locked. Enter it once: Tolvane keeps it in this computer's keyring (the "
                              "Secret Service) and enters it whenever an agent needs it. Agents never see it.");
    EXPECT_EQ(request.timeout, 300);
    EXPECT_EQ(request.secret, SavedSecretKind::passcode);
    EXPECT_TRUE(request.checksUnlock);
    // An empty optional does not equal false, so this also proves that the check gave an answer,
    // and that it was taken before the user opened the phone.
    EXPECT_EQ(request.unlockedAtFirst, false);

    // A prompt's secret: no unlock check; a dismissal is the answer.
    engine->lockState = [] { return std::optional<bool>(false); };
    engine->screen = [] { return std::vector<std::string>{"Sign In with Your Apple Account"}; };
    installActForUser(keychain, "alwaysAllow");
    center->user = [] { return HandoffOutcome(HandoffOutcome::Case::dismissed); };
    // The clock stands still between the call and this line, so a note built from now() comes out
    // the same.
    EXPECT_EQ(stage(), (HandoffStage{tt::handoffNote(HandoffOutcome::Case::dismissed, clock->now()), false}));
    EXPECT_EQ(center->requests[1].reason,
              "Pat's iPhone asks for an Apple Account password. Enter it once: Tolvane keeps it in this computer's "
              "keyring (the Secret Service) and enters it whenever an agent needs it. Agents never see it.");
    EXPECT_FALSE(center->requests[1].checksUnlock);

    // Headless, or with no hand-off centre: straight to the hand-off, no secret asked.
    host.headless = true;
    // The prompt is still on the screen and its password still unsaved, but the decision is now a
    // plain hand-off without a note.
    EXPECT_EQ(stage(), (HandoffStage{std::nullopt, true}));
    host.headless = false;
    HandoffCenter::install(nullptr);
    EXPECT_EQ(stage(), (HandoffStage{std::nullopt, true}));
    // Still the two requests from before: neither of the last two calls asked for a secret.
    EXPECT_EQ(center->requests.size(), 2u);
    // Only the first sentence differs from the locked phone's wording above.
    EXPECT_EQ(tt::secretRequestReason(SavedSecretKind::passcode, "Pat's iPad", false),
              "Pat's iPad asks for its passcode. Enter it once: Tolvane keeps it in this computer's keyring (the "
              "Secret Service) and enters it whenever an agent needs it. Agents never see it.");
}

TEST_F(ActForUserHandoffTest, RequestHumanActionActsFirstAndHandsTheRestToTheUser) {
    // The host is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    // The context must not outlive the test.
    const tt::ToolContext context{std::shared_ptr<AgentHost>(&host, [](AgentHost*) {}), nullptr, {}};
    // The blanks around the reason are there to be trimmed, as the recorded request shows further
    // down.
    const nlohmann::json arguments{{"device", "Pat's iPhone"}, {"reason", "  Trust the profile  "}};
    // Reports a wrong number of contents without stopping, and returns an empty string for none,
    // so that contents[0] is not read from an empty vector.
    const auto text = [&](const std::vector<MCPContent>& contents) {
        EXPECT_EQ(contents.size(), 1u);
        return contents.empty() ? std::string() : contents[0].text;
    };

    // Nothing to do for the user: the agent acts itself.
    EXPECT_EQ(text(tt::requestHumanAction(arguments, context)),
              "The user lets you act for them (Settings › Automation), so Tolvane didn't ask them" +
                  handoffDoItYourself);
    EXPECT_TRUE(center->requests.empty());

    // The second call goes to the user, and how that ended is the answer.
    center->user = [] { return HandoffOutcome(HandoffOutcome::Case::done); };
    // The same arguments with no time passed count as the second call, so this one reaches the
    // user.
    EXPECT_EQ(text(tt::requestHumanAction(arguments, context)),
              "The user finished the action. Take a screenshot to continue.");
    ASSERT_EQ(center->requests.size(), 1u);
    EXPECT_EQ(center->requests[0].reason, "Trust the profile");
    // A step for the user to perform asks for no secret, unlike the requests made for a missing
    // passcode or password.
    EXPECT_EQ(center->requests[0].secret, std::nullopt);

    // Always Ask: straight to the user, with their lock watched, and told
    // afterwards how Tolvane could unlock this phone next time; no centre,
    // no asking.
    installActForUser(keychain, "alwaysAsk");
    host.lockedAnswer = [] { return std::optional<bool>(true); };
    center->user = [] { return HandoffOutcome(HandoffOutcome::Case::unlocked); };
    // No device is named, and the one phone in the host's records is taken. The blank reason
    // becomes "Action needed" and the 20 seconds replace the default time-out.
    EXPECT_EQ(text(tt::requestHumanAction(nlohmann::json{{"reason", ""}, {"timeout_seconds", 20}}, context)),
              tt::handoffNote(HandoffOutcome::Case::unlocked, clock->now()) +
                  " Tolvane can unlock Pat's iPhone for the user next time: offer them to save its passcode in "
                  "Tolvane's Edit › Settings… › Automation and pick Always Allow, or, if they give you the passcode and "
                  "agree, call set_automation.");
    ASSERT_EQ(center->requests.size(), 2u);
    EXPECT_EQ(center->requests[1].reason, "Action needed");
    EXPECT_EQ(center->requests[1].timeout, 20);
    EXPECT_TRUE(center->requests[1].checksUnlock);

    HandoffCenter::install(nullptr);
    // A return without an exception must count as a failure, hence ADD_FAILURE after the call.
    // Without it the test would pass when nothing is refused.
    try {
        tt::requestHumanAction(arguments, context);
        ADD_FAILURE() << "nothing refused";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(error.message(), "Nothing was sent: Tolvane can't hand a step to the user in this build, so nobody "
                                   "was asked. Ask the user in your message to do it on Pat's iPhone, then take a "
                                   "screenshot.");
    }
}

// A hand-off whose device went while the user was asked is no step done:
// the agent is refused, told what became of the device and what to do.
TEST_F(ActForUserHandoffTest, AHandOffWhoseDeviceWentIsRefusedAsThat) {
    const tt::ToolContext context{std::shared_ptr<AgentHost>(&host, [](AgentHost*) {}), nullptr, {}};
    installActForUser(keychain, "alwaysAsk");
    center->user = [] { return HandoffOutcome(HandoffOutcome::Case::deviceGone); };
    try {
        tt::requestHumanAction(nlohmann::json{{"device", "Pat's iPhone"}, {"reason", "Trust the profile"}}, context);
        ADD_FAILURE() << "answered as if the step was done";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
        EXPECT_EQ(error.message(),
                  "Pat's iPhone isn't ready: device is not connected while the user was asked to act on it, so the "
                  "request ended without anyone doing the step. Ask the user to connect it to this computer (with a "
                  "cable, or on the same Wi-Fi), then try again.");
    }
    // The refusal comes after the user was asked, not in place of asking: one request was made.
    ASSERT_EQ(center->requests.size(), 1u);
}

// With nobody to press done (headless, no terminal, no notification service)
// a hand-off could only end by its time-out: it is refused at once, unless
// the device itself can show the step done (a lock watched).
TEST_F(ActForUserHandoffTest, AHandOffNobodyCanAnswerIsRefusedAtOnceUnlessTheDeviceShowsItDone) {
    const tt::ToolContext context{std::shared_ptr<AgentHost>(&host, [](AgentHost*) {}), nullptr, {}};
    installActForUser(keychain, "alwaysAsk");
    host.askable = false;
    // The phone is open, so there is no lock whose opening could end the hand-off.
    host.lockedAnswer = [] { return std::optional<bool>(false); };
    try {
        tt::requestHumanAction(nlohmann::json{{"device", "Pat's iPhone"}, {"reason", "Trust the profile"}}, context);
        ADD_FAILURE() << "handed to nobody";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(error.message(),
                  "Nothing was sent: Tolvane runs headless with no terminal to answer in and no notification "
                  "service, so nobody can take a step for you and nobody was asked. Ask the user in your message to "
                  "do it on Pat's iPhone, then take a screenshot.");
    }
    // The refusal came before the centre was called.
    EXPECT_TRUE(center->requests.empty());

    // A locked phone's hand-off ends when it is unlocked, whoever unlocks it.
    host.lockedAnswer = [] { return std::optional<bool>(true); };
    center->user = [] { return HandoffOutcome(HandoffOutcome::Case::unlocked); };
    // Not wrapped in a try block: an exception here would fail the test. Still nobody can be
    // asked, and what makes the difference is the lock reported just above.
    tt::requestHumanAction(nlohmann::json{{"device", "Pat's iPhone"}, {"reason", "Unlock it"}}, context);
    ASSERT_EQ(center->requests.size(), 1u);
    EXPECT_TRUE(center->requests[0].checksUnlock);
}
