// The app model's tool-call gate with the user answering on the main thread
// (or not at all), the activity log's limits, and the install-updates
// setting.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/AutomaticUpdatesService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// How the played user reacts to a question. With silence nobody answers, and the manual clock is
// moved past the time limit instead.
enum class AppModelGateReply { allow, deny, silence };

// Defaults, clock and approval center belong to the fixture, not to the model, so a test can
// rebuild the model over them and what was set on them carries over. Declaration order matters:
// the endpoint path is built from dir, and the approval center from defaults and clock.
struct AppModelGateFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ApprovalCenter> approvals = std::make_shared<ApprovalCenter>(defaults, clock);
    std::unique_ptr<AppModel> model;
    std::vector<std::pair<std::string, nlohmann::json>> events;

    void makeModel(bool headless = false) {
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = std::make_shared<HandoffCenter>();
        services.approvals = approvals;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-gate-test"});
        model = std::make_unique<AppModel>(headless, std::move(services));
        // The callback writes to the fixture's list, which outlives the model, so events from
        // successive models would add up there.
        model->settingChanged = [this](const std::string& name, const nlohmann::json& value) {
            events.emplace_back(name, value);
        };
    }
    // The model goes first, then the drain runs what is still queued for the main thread while the
    // fixture's members exist. The handoff center is set through a static call, so it is cleared
    // here rather than left to the next test.
    void TearDown() override {
        model.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    // Asks the gate from a tool's thread while this thread serves the main
    // queue and plays the user.
    std::optional<std::string> authorize(const std::string& key, bool commandLine, AppModelGateReply reply,
                                         int* asked) {
        // The gate returns its answer directly, so it has to wait while a question is open. Called
        // on this thread it would hold up the very queue that is served below, hence the task. Key
        // and flag are captured by value.
        auto call = Task<std::optional<std::string>>::spawn([this, key, commandLine] {
            return model->toolCalls().authorizeToolCall({key, "what it does"}, commandLine);
        });
        // A wait of zero polls the task without blocking the main queue.
        auto done = [&] { return call.waitFor(std::chrono::milliseconds(0)); };
        // Ends on whichever comes first: the gate has answered without asking, or a question is
        // pending. The 60 seconds are real time, unrelated to the manual clock.
        EXPECT_TRUE(MainQueue::runUntil([&] { return done() || !approvals->pending().get().empty(); },
                                        std::chrono::seconds(60)));
        if (!done()) {
            ++*asked;
            EXPECT_EQ(approvals->pending().get().at(0).question.key, key);
            if (reply == AppModelGateReply::silence) {
                // The wait must already sleep on the manual clock before the clock moves. One that
                // began afterwards would count its two minutes from the new time and never end.
                // 121 seconds is one more than the 2 minutes named in the refusals.
                EXPECT_TRUE(clock->waitForSleepers(1));
                clock->advance(std::chrono::seconds(121));
            } else {
                approvals->answerOldest(reply == AppModelGateReply::allow, false);
            }
        }
        // An answer or a timeout still has to reach the waiting task, so the queue is served until
        // the task is done.
        EXPECT_TRUE(MainQueue::runUntil(done, std::chrono::seconds(60)));
        return within(call);
    }

    // The row carries the manual clock's current time, so a test advances the clock between rows
    // to tell their times apart. Without a udid the row belongs to no device.
    MCPActivity row(const std::string& tool, std::optional<std::string> udid = std::nullopt, bool images = true) {
        MCPActivity activity(Uuid::random(), clock->now(), tool, "", 5, false);
        activity.deviceUDID = std::move(udid);
        if (images) activity.images = {{1, 2, 3}};
        return activity;
    }
};

// Each case sends one call through the gate and checks the answer, whether a question was asked
// and whether approvals were shown. The cases that expect no question still carry the reply deny:
// should one be asked after all, the call would be refused instead of passing unnoticed.
TEST_F(AppModelGateFixture, RiskyKeysWaitForTheUserAndRefusalsAreWordedForWhoAsked) {
    struct Case {
        const char* name;
        std::string key;
        bool askBefore;
        bool headless;
        bool commandLine;
        AppModelGateReply reply;
        bool asks;
        // Empty means the call may run; otherwise this is the whole refusal text.
        std::optional<std::string> answer;
    };
    const std::string unanswered = "Nobody answered Tolvane's approval for ";
    const std::vector<Case> cases = {
        {"not risky", "tap", true, false, false, AppModelGateReply::deny, false, std::nullopt},
        {"asking off", "install_app", false, false, false, AppModelGateReply::deny, false, std::nullopt},
        {"always allowed", "open_url", true, false, false, AppModelGateReply::deny, false, std::nullopt},
        {"allowed", "install_app", true, false, false, AppModelGateReply::allow, true, std::nullopt},
        {"unpair with asking off", "unpair", false, false, false, AppModelGateReply::deny, true,
         "The user declined unpair. Don't retry; ask the user how to proceed."},
        {"command line declined", "install_app", true, false, true, AppModelGateReply::deny, true,
         "Declined in Tolvane: install_app didn't run."},
        {"agent, headless, silence", "install_app", true, true, false, AppModelGateReply::silence, true,
         unanswered + "install_app within 2 minutes, so it didn't run. Ask the user to approve it in Tolvane "
                      "(headless: its notification or the terminal it runs in; or headless --allow install_app), "
                      "then retry."},
        {"always-asked key, headless, silence", "unpair", true, true, false, AppModelGateReply::silence, true,
         unanswered + "unpair within 2 minutes, so it didn't run. Ask the user to approve it in Tolvane "
                      "(headless: its notification or the terminal it runs in), then retry."},
        {"command line, windowed, silence", "get_clipboard", true, false, true, AppModelGateReply::silence, true,
         unanswered + "get_clipboard within 2 minutes, so it didn't run. Approve it in Tolvane's window "
                      "(or allow it in Edit › Settings… › MCP), then try again."},
        {"command line, headless, silence", "unpair", true, true, true, AppModelGateReply::silence, true,
         unanswered + "unpair within 2 minutes, so it didn't run. Approve it in Tolvane's notification or the "
                      "terminal it runs in, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Headless is fixed at construction, so each case needs a new model. The approval center
        // is shared between cases, so both of its settings are set again below.
        makeModel(c.headless);
        approvals->setAskBeforeRiskyActions(c.askBefore);
        approvals->setAllowedThisRun({"open_url"});
        int shown = 0;
        model->toolCalls().showApprovals = [&] { ++shown; };
        int asked = 0;
        EXPECT_EQ(authorize(c.key, c.commandLine, c.reply, &asked), c.answer);
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        EXPECT_EQ(shown, asked);  // brought forward before every question, never otherwise
        // Holds after silence too: a question that timed out must not stay pending.
        EXPECT_TRUE(approvals->pending().get().empty());
        // The callback above refers to a local of this pass, so the model goes before that local
        // does.
        model.reset();
    }
}

TEST_F(AppModelGateFixture, TheLogKeepsThreeHundredRowsNewestFirstAndImagesOnlyInTheTwentyNewest) {
    makeModel();
    std::vector<std::string> told;
    model->toolCalls().onActivity = [&](const MCPActivity& activity) { told.push_back(activity.tool); };
    for (int i = 0; i < 300; ++i) model->toolCalls().record(row("t" + std::to_string(i)));
    // A copy on purpose: it must still show the 300 rows as they were after the next one is
    // recorded.
    auto before = model->toolCalls().activity().get();
    ASSERT_EQ(before.size(), 300u);
    EXPECT_EQ(before.front().tool, "t299");
    // Rows 0 to 19, t299 down to t280, keep their images; from t279 on they are gone.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].images.empty(), i >= 20) << i;

    int changes = 0;
    auto watch =
        model->toolCalls().activity().changed().connect([&](const std::deque<MCPActivity>&) { ++changes; });
    clock->advance(std::chrono::seconds(3));
    model->toolCalls().record(row("newest", "UDID-1"));
    const auto& after = model->toolCalls().activity().get();
    ASSERT_EQ(after.size(), 300u);
    EXPECT_EQ(after.front().tool, "newest");
    EXPECT_EQ(after.back().tool, "t1");  // the oldest went
    // This is t280, at place 19 before and pushed to 20 by the new row, so it has just lost its
    // images. The comparison below skips it for that reason.
    EXPECT_TRUE(after[20].images.empty());
    // Every other row is the one it was, one place further down.
    for (std::size_t i = 1; i < after.size(); ++i)
        if (i != 20) {
            EXPECT_EQ(after[i], before[i - 1]) << i;
        }
    EXPECT_EQ(changes, 3);  // inserted, trimmed, images dropped
    // The callback heard of all 301 calls, although the log holds 300.
    EXPECT_EQ(told.size(), 301u);
    EXPECT_EQ(model->toolCalls().lastToolCall, clock->now());
    // The first 300 rows named no device, so the last one alone is entered here.
    EXPECT_EQ(model->toolCalls().lastToolUse,
              (std::map<std::string, AppModel::WallTime>{{"UDID-1", clock->now()}}));
}

TEST_F(AppModelGateFixture, RecordedCallsRunOldestFirstAndClearingKeepsTheLastUse) {
    makeModel();
    const auto start = clock->now();
    model->toolCalls().record(row("first", "UDID-1"));
    clock->advance(std::chrono::seconds(1));
    model->toolCalls().record(row("second"));
    clock->advance(std::chrono::seconds(1));
    model->toolCalls().record(row("third"));
    std::vector<std::string> tools;
    for (const auto& call : model->toolCalls().recordedCalls()) tools.push_back(call.tool);
    // The reverse of the activity list, which has the newest row in front.
    EXPECT_EQ(tools, (std::vector<std::string>{"first", "second", "third"}));
    // A row without a device leaves the devices' use alone.
    EXPECT_EQ(model->toolCalls().lastToolUse, (std::map<std::string, AppModel::WallTime>{{"UDID-1", start}}));

    model->toolCalls().clearActivity();
    EXPECT_TRUE(model->toolCalls().activity().get().empty());
    EXPECT_TRUE(model->toolCalls().recordedCalls().empty());
    // The clock hasn't moved since the third row, so this is still that row's time: clearing
    // empties the rows but not the record of use.
    EXPECT_EQ(model->toolCalls().lastToolCall, clock->now());
    EXPECT_EQ(model->toolCalls().lastToolUse.size(), 1u);
}

// The first half reads the setting from stored values, the second changes it through the service
// and looks at what was stored, announced or handed on.
TEST_F(AppModelGateFixture, InstallUpdatesNeedsAutomaticChecksAndIsStoredOrHandedOn) {
    struct Read {
        // Empty means the key isn't stored, so its default counts.
        std::optional<bool> checks;
        std::optional<bool> install;
        bool expected;
    };
    const std::vector<Read> reads = {
        {std::nullopt, std::nullopt, true},  // the registered default
        {false, true, false},
        {true, false, false},
        {true, true, true},
        {std::nullopt, false, false},
    };
    makeModel();
    for (const auto& r : reads) {
        // Without this, a value stored for the previous row would stand in for a key this row
        // leaves out.
        defaults->removeAll();
        if (r.checks) defaults->set("SUEnableAutomaticChecks", *r.checks);
        if (r.install) defaults->set("SUAutomaticallyUpdate", *r.install);
        EXPECT_EQ(model->updates().installUpdates(), r.expected);
    }

    defaults->removeAll();
    defaults->set("SUEnableAutomaticChecks", false);
    model->updates().setInstallUpdates(true);
    // Turning installs on turned the checks on with them, since the setting reads as off without
    // them.
    EXPECT_EQ(defaults->boolean("SUEnableAutomaticChecks"), true);
    EXPECT_EQ(defaults->boolean("SUAutomaticallyUpdate"), true);
    model->updates().setInstallUpdates(false);  // the checks stay on
    EXPECT_EQ(defaults->boolean("SUEnableAutomaticChecks"), true);
    EXPECT_EQ(defaults->boolean("SUAutomaticallyUpdate"), false);
    // The value is already false, so this repeat adds no event: the list below has one entry for
    // true and one for false. The reads above wrote to the defaults directly and announced
    // nothing.
    model->updates().setInstallUpdates(false);
    using Event = std::pair<std::string, nlohmann::json>;
    EXPECT_EQ(events, (std::vector<Event>{{"auto_install", true}, {"auto_install", false}}));

    // An updater that takes the choice keeps it itself.
    std::vector<bool> handed;
    model->updates().setInstallsUpdates = [&](bool value) { handed.push_back(value); };
    model->updates().setInstallUpdates(true);
    EXPECT_EQ(handed, std::vector<bool>{true});
    // Still the false stored earlier, although true was just chosen: with the handler set, the
    // choice goes to it and not to the defaults.
    EXPECT_EQ(defaults->boolean("SUAutomaticallyUpdate"), false);
}

}  // namespace
