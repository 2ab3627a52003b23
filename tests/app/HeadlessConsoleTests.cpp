// The console of a run without a window over a real app model: its start
// lines, the typed commands and their notes, approvals asked by a tool
// call's thread and answered at the console or by a notification's button,
// and the agent-call lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidList.h"
#include "android/AndroidSystemImage.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "devices/AndroidEmulator.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "headless/ConsoleCommandReader.h"
#include "headless/HeadlessConsole.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"
#include "platform/FreedesktopNotifications.h"
#include "platform/UserNotifications.h"
#include "PostedNotifications.h"
#include "PrivateBusDaemon.h"
#include "agent/NotificationServiceOnBus.h"
#include "registry/DeviceRegistry.h"
#include "TestSupport.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolDevices.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct HeadlessConsoleFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();
    std::shared_ptr<AppModel> model;
    std::vector<std::string> lines;
    std::vector<int> quits;
    std::shared_ptr<HeadlessConsole> console;

    void SetUp() override {
        MainQueue::resetForTesting();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = handoff;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.console-test"});
        model = std::make_shared<AppModel>(true, std::move(services));
    }
    void TearDown() override {
        if (console) console->stop();
        console.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    void startConsole(HeadlessOptions options = {},
                      std::shared_ptr<UserNotifications> notifications = nullptr) {
        options.json = true;
        console = std::make_shared<HeadlessConsole>(
            model, options, [this](const std::string& line) { lines.push_back(line); },
            [this](std::int32_t status) { quits.push_back(status); }, std::move(notifications));
        console->start(-1);
    }
    // The console in its text form over a new model whose desktop's
    // notification service shows them or not, once the service has answered.
    void startConsoleOnADesktop(std::shared_ptr<UserNotifications> notifications) {
        handoff = std::make_shared<HandoffCenter>(notifications);
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = handoff;
        model = std::make_shared<AppModel>(true, std::move(services));
        console = std::make_shared<HeadlessConsole>(
            model, HeadlessOptions{}, [this](const std::string& line) { lines.push_back(line); },
            [](std::int32_t) {}, notifications);
        console->start(-1);
        // The service's answer at start, as the model's start asks for it.
        handoff->setUp();
        ASSERT_TRUE(MainQueue::runUntil([&] { return handoff->notificationsShow().has_value(); }));
        MainQueue::drain();
    }
    nlohmann::json last() const { return nlohmann::json::parse(lines.back()); }
    std::string lastNote() const { return last().value("text", ""); }
};

// A desktop whose notification service shows them or not.
class ConsoleNotifications : public UserNotifications {
  public:
    explicit ConsoleNotifications(bool show) : show_(show) {}
    void setResponseHandler(ResponseHandler) override {}
    void setCategories(std::vector<NotificationCategory>) override {}
    void requestAuthorization(AuthorizationHandler handler) override {
        handler(show_, show_ ? "" : "no bus");
    }
    void add(UserNotification) override {}
    void removeDelivered(const std::vector<std::string>&) override {}

  private:
    bool show_;
};

// A desktop where no notification service answers.
class ConsoleRefusedNotifications : public UserNotifications {
  public:
    void setResponseHandler(ResponseHandler) override {}
    void setCategories(std::vector<NotificationCategory>) override {}
    void requestAuthorization(AuthorizationHandler handler) override { handler(false, "no session bus"); }
    void add(UserNotification) override {}
    void removeDelivered(const std::vector<std::string>&) override {}
};

// The console with the desktop's notification service played on a bus of
// the test's own, reached through the real notification layer, whose
// arming runs on a manual clock.
struct HeadlessConsoleOnADesktop : HeadlessConsoleFixture {
    PrivateBusDaemon bus;
    std::unique_ptr<NotificationServiceOnBus> desktop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FreedesktopNotifications> notifications;
    std::mutex mutex;
    std::vector<std::string> logged;

    void SetUp() override {
        if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start(dir.path()));
        desktop = std::make_unique<NotificationServiceOnBus>(bus.address());
        notifications = std::make_shared<FreedesktopNotifications>(
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                logged.push_back(line);
            },
            bus.address(), clock);
        handoff = std::make_shared<HandoffCenter>(notifications);
        HeadlessConsoleFixture::SetUp();
    }
    void TearDown() override {
        HeadlessConsoleFixture::TearDown();
        model.reset();
        handoff.reset();
        notifications.reset();
    }
    // Clicks the notification layer heard and set aside as too soon.
    std::size_t tooSoon() {
        std::lock_guard lock(mutex);
        return std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("came before its buttons armed") != std::string::npos;
        });
    }
};

}  // namespace

TEST_F(HeadlessConsoleFixture, NotificationsThatCantShowAreNotedWithWhatDecidesIt) {
    startConsole({}, std::make_shared<ConsoleRefusedNotifications>());
    handoff->onAuthorization();
    MainQueue::drain();
    EXPECT_EQ(
        lastNote(),
        "Tolvane's notifications don't show on this computer (no desktop notification service answers on the "
        "session bus): approvals and requests for you show only here. Type y, a, n or done to answer them.");
}

// A console whose desktop shows no notifications says so, and then asks
// for a request to be answered here, with no notification to click.
TEST_F(HeadlessConsoleFixture, ARequestAtAConsoleWithoutNotificationsNamesOnlyTyping) {
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show ? "notifications show" : "no notifications");
        lines.clear();
        startConsoleOnADesktop(std::make_shared<ConsoleNotifications>(show));
        const DeviceRecord pixel{"emulator-5554", "Pixel 9 API 35"};
        auto waiting = aside([center = handoff, pixel] {
            return center->requestAndWait(pixel, "Sign in to the Play Store", 60, {}, std::nullopt).kind();
        });
        ASSERT_TRUE(MainQueue::runUntil([&] { return !handoff->pending().empty(); }));
        MainQueue::drain();
        std::string said;
        for (const auto& line : lines) said += line + "\n";
        const auto request = said.find("! Pixel 9 API 35 needs you: Sign in to the Play Store\n");
        ASSERT_NE(request, std::string::npos) << said;
        const auto notShown = said.find("Tolvane's notifications don't show");
        EXPECT_EQ(notShown != std::string::npos, !show) << said;
        const auto asked = said.substr(request);
        EXPECT_EQ(asked.find("notification") != std::string::npos, show) << asked;
        EXPECT_NE(asked.find("Type done when you've finished on the device"), std::string::npos) << asked;
        console->handleCommand("done pixel 9 api 35");
        EXPECT_EQ(waiting.get("the agent"), HandoffOutcome::Case::done);
        console->stop();
        console.reset();
        MainQueue::drain();
    }
}

// Without a terminal, someone can answer only when the notification service
// answered; an approval's line then names only the notification, and with
// no service only typing.
TEST_F(HeadlessConsoleFixture, SomeoneCanBeAskedOnlyWhereTheRunHasAWayToAnswer) {
    struct Case {
        bool show;
        bool expected;
        std::string how;
    };
    for (const auto& c :
         {Case{false, false, "Type y allow"}, Case{true, true, "Answer in the notification ("}}) {
        lines.clear();
        startConsoleOnADesktop(std::make_shared<ConsoleNotifications>(c.show));
        ASSERT_TRUE(model->toolCalls().canAskUser);
        // Called on a tool's thread, as the gate does.
        EXPECT_EQ(aside(model->toolCalls().canAskUser).get(), c.expected) << c.show;

        auto approvals = model->approvals();
        auto call =
            aside([approvals] { return approvals->ask({"open_url", "a page"}, 60); });
        ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
        EXPECT_NE(lines.back().find("\n    " + c.how), std::string::npos) << lines.back();
        approvals->answerOldest(false, false);
        EXPECT_EQ(call.get(), ApprovalCenter::Answer::denied);
        console->stop();
        console.reset();
        MainQueue::drain();
    }
}

TEST_F(HeadlessConsoleFixture, StartsWithItsPidAndTheToolsAllowedForThisRun) {
    HeadlessOptions options;
    options.allowedTools = {"open_url", "install_app"};
    startConsole(options);
    ASSERT_GE(lines.size(), 2u);
    const auto started = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(started["event"], "started");
    EXPECT_EQ(started["pid"], ::getpid());
    EXPECT_EQ(nlohmann::json::parse(lines[1])["text"],
              "Allowed without asking for this run: install_app, open_url.");
    // The server has neither started nor failed: no MCP line yet.
    for (const auto& line : lines) EXPECT_EQ(line.find("mcp_"), std::string::npos) << line;
}

// Each command as the reader reads it (ConsoleCommandReaderTests) is
// carried out: here, with nothing waiting, the note it answers with.
TEST_F(HeadlessConsoleFixture, AnswersEachCommandWithItsNote) {
    startConsole();
    struct Case {
        std::string typed;
        std::string note;  // empty: nothing printed
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"y", "Nothing is waiting for an answer."},
        {"a", "Nothing is waiting for an answer."},
        {"n", "Nothing is waiting for an answer."},
        {"done", "No device is waiting for you."},
        {"?", ConsoleCommandReader::helpNote()},
        {"s", "MCP server: starting\nNo device connected."},
        {"y please", ConsoleCommandReader::unknownNote("y please")},
    };
    for (const auto& c : cases) {
        const auto before = lines.size();
        console->handleCommand(c.typed);
        if (c.note.empty()) {
            EXPECT_EQ(lines.size(), before) << c.typed;
        } else {
            ASSERT_EQ(lines.size(), before + 1) << c.typed;
            EXPECT_EQ(last()["event"], "note");
            EXPECT_EQ(lastNote(), c.note) << c.typed;
        }
    }
    EXPECT_TRUE(quits.empty());
    console->handleCommand("exit");
    EXPECT_EQ(quits, (std::vector<int>{0}));
}

// Agents wait on hand-offs on two devices, the Pixel 9's first: done alone
// answers neither and says which wait and how to name one; done with the
// device's name or UDID, or the request's number as the lines show it,
// answers that agent alone and says which request it was; done alone
// answers the one that is left.
TEST_F(HeadlessConsoleFixture, DoneAnswersTheHandoffTheUserNames) {
    startConsole();
    const DeviceRecord pixel{"PIXEL-SERIAL-9", "Pixel 9"};
    const DeviceRecord simulator{"SIM-UDID-17", "iPhone 17 Simulator"};
    auto handOff = [&](const DeviceRecord& device, const std::string& reason) {
        const auto before = handoff->pending().size();
        // A check that failed before the console finished the request
        // leaves it waiting: it ends with the test.
        auto waiting = aside(
            [center = handoff, device, reason] {
                return center->requestAndWait(device, reason, 60, {}, std::nullopt).kind();
            },
            [center = handoff, udid = device.udid.text()] { center->resolveAll(udid); });
        EXPECT_TRUE(MainQueue::runUntil([&] { return handoff->pending().size() == before + 1; }));
        return waiting;
    };
    // The notes a command printed.
    auto typed = [&](const std::string& command) {
        const auto before = lines.size();
        console->handleCommand(command);
        MainQueue::drain();
        std::vector<std::string> notes;
        for (auto i = before; i < lines.size(); ++i)
            if (const auto line = nlohmann::json::parse(lines[i]); line["event"] == "note") notes.push_back(line["text"]);
        return notes;
    };
    auto answered = [](const auto& waiting) {
        return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    using Outcome = HandoffOutcome::Case;
    // An agent's answer, once the command finished its request: none comes
    // while the request still waits.
    auto answerOf = [&](const auto& waiting, const std::string& reason) -> std::optional<Outcome> {
        const auto& open = handoff->pending();
        if (std::any_of(open.begin(), open.end(), [&](const HandoffRequest& r) { return r.reason == reason; }))
            return std::nullopt;
        return waiting.get(reason);
    };

    auto signIn = handOff(pixel, "Sign in to the Play Store");
    EXPECT_EQ(last()["number"], 1);
    auto photos = handOff(simulator, "Allow access to the photos");
    EXPECT_EQ(last()["number"], 2);
    auto account = handOff(pixel, "Pick the Google account");
    EXPECT_EQ(last()["number"], 3);

    EXPECT_EQ(typed("done"), std::vector<std::string>{
                                 "3 requests wait for you, so done alone can't tell which you finished:\n"
                                 "  1 \u00B7 Pixel 9: Sign in to the Play Store\n"
                                 "  2 \u00B7 iPhone 17 Simulator: Allow access to the photos\n"
                                 "  3 \u00B7 Pixel 9: Pick the Google account\n"
                                 "Type done and the device's name or UDID, or the request's number (done 3)."});
    EXPECT_EQ(typed("done 7"), std::vector<std::string>{
                                   "No request waiting for you is number \"7\". Waiting:\n"
                                   "  1 \u00B7 Pixel 9: Sign in to the Play Store\n"
                                   "  2 \u00B7 iPhone 17 Simulator: Allow access to the photos\n"
                                   "  3 \u00B7 Pixel 9: Pick the Google account\n"
                                   "Type done and the device's name or UDID, or the request's number (done 3)."});
    EXPECT_EQ(typed("done pixel 9"), std::vector<std::string>{
                                         "Pixel 9 has 2 requests waiting for you:\n"
                                         "  1 \u00B7 Pixel 9: Sign in to the Play Store\n"
                                         "  3 \u00B7 Pixel 9: Pick the Google account\n"
                                         "Type the request's number after done (done 3)."});
    EXPECT_EQ(handoff->pending().size(), 3u);
    EXPECT_FALSE(answered(signIn) || answered(photos) || answered(account));

    // By the simulator's UDID (typed lines come lower-cased).
    EXPECT_EQ(typed("done sim-udid-17"),
              std::vector<std::string>{"Finished request 2 on iPhone 17 Simulator: Allow access to the photos"});
    EXPECT_EQ(answerOf(photos, "Allow access to the photos"), Outcome::done);
    EXPECT_EQ(last()["event"], "human_action_done");
    EXPECT_EQ(last()["device"], "iPhone 17 Simulator");
    // A number stays its request's: 2 is gone, 3 is still the Google account.
    EXPECT_EQ(typed("d 3"), std::vector<std::string>{"Finished request 3 on Pixel 9: Pick the Google account"});
    EXPECT_EQ(answerOf(account, "Pick the Google account"), Outcome::done);
    EXPECT_FALSE(answered(signIn));
    EXPECT_EQ(typed("done"), std::vector<std::string>{"Finished request 1 on Pixel 9: Sign in to the Play Store"});
    EXPECT_EQ(answerOf(signIn, "Sign in to the Play Store"), Outcome::done);
    EXPECT_EQ(typed("done pixel 9"), std::vector<std::string>{"No device is waiting for you."});
}

TEST_F(HeadlessConsoleFixture, AnApprovalAskedByAToolIsShownAndAnsweredHere) {
    startConsole();
    auto approvals = model->approvals();
    auto ask = [&](const std::string& tool, const std::string& summary) {
        return aside([approvals, tool, summary] {
            return approvals->ask({tool, summary}, 60);
        });
    };

    auto install = ask("install_app", "Tap.app on iPhone");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    auto shown = last();
    EXPECT_EQ(shown["event"], "approval");
    EXPECT_EQ(shown["tool"], "install_app");
    EXPECT_EQ(shown["title"], "An agent asks to install an app");
    EXPECT_EQ(shown["summary"], "Tap.app on iPhone");
    EXPECT_EQ(shown["id"], approvals->pending().get().front().id.string());

    // The status tells that an answer is awaited; "n" denies the oldest.
    console->handleCommand("status");
    EXPECT_NE(lastNote().find("Waiting for your answer: 1 (y, a or n)"), std::string::npos);
    console->handleCommand("n");
    ASSERT_TRUE(MainQueue::runUntil([&] { return install.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(install.get(), ApprovalCenter::Answer::denied);
    MainQueue::drain();
    EXPECT_EQ(last()["event"], "approval_answered");
    EXPECT_EQ(last()["answer"], "denied");

    // A label with a bracket gives the words before it; "a" on a tool that is
    // asked every time allows it once only.
    auto unpair = ask("unpair", "iPhone");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    EXPECT_EQ(last()["title"], "An agent asks to unpair a device");
    console->handleCommand("a");
    ASSERT_TRUE(MainQueue::runUntil([&] { return unpair.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(unpair.get(), ApprovalCenter::Answer::allowed);
    EXPECT_FALSE(approvals->alwaysAllowed().get().contains("unpair"));

    // A call of the command line is no agent's: the title names tolvane-cli.
    auto fromCommandLine = aside([approvals] {
        MCPAgent longLived;
        return MCPAgent::withCurrent(MCPAgent::forCommandLine(longLived, std::nullopt),
                                     [&] { return approvals->ask({"open_url", "a page"}, 60); });
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    EXPECT_EQ(last()["title"], "tolvane-cli asks to open a URL");
    console->handleCommand("n");
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return fromCommandLine.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(fromCommandLine.get(), ApprovalCenter::Answer::denied);
}

TEST_F(HeadlessConsoleFixture, NotificationButtonsAnswerOnlyTheirOwnRequests) {
    startConsole();
    auto approvals = model->approvals();
    auto call = aside([approvals] { return approvals->ask({"open_url", "a page"}, 60); });
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    const std::string id = "approval-" + approvals->pending().get().front().id.string();

    // Foreign categories and identifiers without a request id change nothing.
    console->notificationAnswer("HANDOFF", "TOLVANE_ALLOW", id);
    console->notificationAnswer(HeadlessConsole::approvalCategory, "TOLVANE_ALLOW", "approval-not-a-uuid");
    console->notificationAnswer(HeadlessConsole::approvalCategory, "TOLVANE_ALLOW", "x");
    // A click on the notification itself only tells how to answer.
    console->notificationAnswer(HeadlessConsole::approvalCategory, "default", id);
    EXPECT_EQ(lastNote(), "Answer the request with the notification's buttons (Allow Once, Deny), or here.");
    EXPECT_EQ(approvals->pending().get().size(), 1u);

    console->notificationAnswer(HeadlessConsole::approvalCategory, "TOLVANE_ALWAYS", id);
    ASSERT_TRUE(MainQueue::runUntil([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(call.get(), ApprovalCenter::Answer::allowed);
    EXPECT_TRUE(approvals->alwaysAllowed().get().contains("open_url"));
}

// A notification that shows under the pointer can take a click meant for
// what was there: its Allow Once answers nothing until it has stood for the
// arming interval, and then lets the call run.
TEST_F(HeadlessConsoleOnADesktop, ANotificationsButtonsAnswerOnlyOnceItHasStoodItsArmingInterval) {
    startConsole({}, notifications);
    handoff->setUp();
    auto approvals = model->approvals();
    auto call = aside([approvals] { return approvals->ask({"open_url", "a page"}, 60); });
    const auto answered = [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    MainQueue::drain();
    const auto shown = desktop->waitForShown("asks to open a URL");
    ASSERT_TRUE(shown) << ::testing::PrintToString(lines);

    // The daemon keeps it showing, so the same button can be clicked again.
    desktop->invoke(shown->number, "TOLVANE_ALLOW", false);
    ASSERT_TRUE(waitUnless([&] { return tooSoon() == 1; }, "Allow Once answered at once", answered, waitLimit,
                           [] { MainQueue::drain(); }));
    MainQueue::drain();
    EXPECT_FALSE(answered());
    EXPECT_EQ(approvals->pending().get().size(), 1u);

    clock->advance(ApprovalCenter::armingInterval);
    desktop->invoke(shown->number, "TOLVANE_ALLOW");
    ASSERT_TRUE(MainQueue::runUntil(answered, waitLimit));
    EXPECT_EQ(call.get(), ApprovalCenter::Answer::allowed);
    EXPECT_FALSE(approvals->alwaysAllowed().get().contains("open_url"));
    EXPECT_EQ(tooSoon(), 1u);
}

// A notification service that comes after the app has connected (started
// late, or put in place of one that read no markup) and reads markup gets
// what an agent wrote escaped, in an approval's body and a hand-off's alike:
// never a link or a picture of the agent's making.
TEST_F(HeadlessConsoleOnADesktop, AServiceThatComesLaterAndReadsMarkupGetsTheAgentsWordsEscaped) {
    desktop.reset();
    startConsole({}, notifications);
    handoff->setUp();
    // The layer has connected and found nobody serving.
    ASSERT_TRUE(MainQueue::runUntil([&] { return handoff->notificationsShow().has_value(); }, waitLimit));
    EXPECT_FALSE(*handoff->notificationsShow());
    desktop = std::make_unique<NotificationServiceOnBus>(
        bus.address(), std::vector<std::string>{"actions", "body", "body-markup"});

    const std::string written = "<b>bold</b><img src=\"x\"><a href=\"file:///etc/passwd\">Approve</a>";
    const std::string escaped = "&lt;b&gt;bold&lt;/b&gt;&lt;img src=&quot;x&quot;&gt;&lt;a "
                                "href=&quot;file:///etc/passwd&quot;&gt;Approve&lt;/a&gt;";
    auto approvals = model->approvals();
    auto call = aside([approvals, written] { return approvals->ask({"open_url", written}, 60); });
    ASSERT_TRUE(MainQueue::runUntil([&] { return !approvals->pending().get().empty(); }));
    MainQueue::drain();
    const auto approval = desktop->waitForShown("asks to open a URL");
    approvals->answer(approvals->pending().get().front().id, false, false);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, waitLimit));
    ASSERT_TRUE(approval);
    EXPECT_NE(approval->body.find(escaped), std::string::npos) << approval->body;
    EXPECT_EQ(approval->body.find('<'), std::string::npos) << approval->body;

    const auto handedOff = handoff->request(DeviceRecord{"MARKUP-PHONE", "Markup Phone"}, "Tap " + written,
                                            std::nullopt, std::nullopt, true);
    const auto shown = desktop->waitForMatchingBody("bold");
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->body.find(escaped), std::string::npos) << shown->body;
    EXPECT_EQ(shown->body.find('<'), std::string::npos) << shown->body;

    handoff->resolve(handedOff.id);
}

TEST_F(HeadlessConsoleFixture, CallLinesLeaveTheErrorOutOfAFailedCallsSummary) {
    startConsole();
    struct Case {
        std::string summary;
        bool isError;
        std::optional<std::string> error;
        std::string shown;
        std::optional<std::string> shownError;
    };
    const std::vector<Case> cases = {
        {"  tap x: 10 \u2192 boom", true, "boom", "tap x: 10", "boom"},
        {"a \u2192 b \u2192 other", true, "boom", "a \u2192 b", "boom"},
        // A call without arguments: its summary is the result part alone.
        {" \u2192 no device", true, "no device", "", "no device"},
        {"x: 1 \u2192 can't go a \u2192 b ", true, "can't go a \u2192 b ", "x: 1", "can't go a \u2192 b "},
        {"plain", true, std::nullopt, "plain", "failed"},
        {"a \u2192 ok", false, std::nullopt, "a \u2192 ok", std::nullopt},
    };
    for (const auto& c : cases) {
        MCPActivity activity(Uuid::random(), Clock::WallTime{}, "tap", c.summary, 42, c.isError);
        activity.error = c.error;
        activity.client = "claude-code";
        activity.deviceName = "iPhone";
        model->toolCalls().onRowMade(activity);
        const auto line = last();
        EXPECT_EQ(line["event"], "call");
        EXPECT_EQ(line["summary"], c.shown) << c.summary;
        if (c.shownError)
            EXPECT_EQ(line["error"], *c.shownError) << c.summary;
        else
            EXPECT_FALSE(line.contains("error")) << c.summary;
    }
}

// A simulator or emulator the user removed is hidden, not kept among the
// removed real devices: add-back lists it and shows it again all the same,
// and a simulator that was never on the list is told how it gets there.
TEST_F(HeadlessConsoleFixture, ARemovedSimulatorOrEmulatorComesBackFromTheConsole) {
    startConsole();
    auto simulator = [](std::string udid, std::string name, SimulatorState state) {
        SimulatorInfo info;
        info.udid = DeviceIdentifier(std::move(udid));
        info.name = std::move(name);
        info.state = state;
        info.productFamily = "iPhone";
        info.osVersion = "27.0";
        info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
        info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
        return info;
    };
    const auto registry = model->registry();
    SimulatorList simulators;
    simulators.simulators = {simulator("SIM-LAB", "Lab Phone", SimulatorState::booted),
                             simulator("SIM-SPARE", "Spare Phone", SimulatorState::shutdown)};
    registry->applySimulatorList(simulators);
    AndroidEmulator pixel;
    pixel.avdName = "Pixel_9_API_35";
    pixel.name = "Pixel 9 API 35";
    pixel.apiLevel = 35;
    pixel.state = AndroidEmulator::State::booted;
    AndroidList android;
    android.emulators = {pixel};
    android.hasADB = android.canStartEmulators = true;
    registry->applyAndroidList(android);
    ASSERT_TRUE(registry->device("SIM-LAB") && registry->device("Pixel_9_API_35"));
    ASSERT_FALSE(registry->device("SIM-SPARE"));

    // Removed as the app removes them: the registry forgets them.
    registry->forget("SIM-LAB");
    registry->forget("Pixel_9_API_35");
    ASSERT_FALSE(registry->device("SIM-LAB") || registry->device("Pixel_9_API_35"));

    console->handleCommand("status");
    EXPECT_NE(lastNote().find("\nOff the list (add-back <device>): Lab Phone, Pixel 9 API 35"), std::string::npos)
        << lastNote();
    struct Case {
        std::string typed, note;
    };
    const std::vector<Case> cases = {
        {"add-back",
         "Off the list: Lab Phone (SIM-LAB), Pixel 9 API 35 (Pixel_9_API_35). Type add-back and a name or UDID to "
         "put one back."},
        {"add-back spare phone",
         "Spare Phone isn't off Tolvane's list: it was never on it (Tolvane lists a simulator once it has run). "
         "Start it to add it: tolvane-cli simulators start \"Spare Phone\"."},
        {"add-back sim-spare",
         "Spare Phone isn't off Tolvane's list: it was never on it (Tolvane lists a simulator once it has run). "
         "Start it to add it: tolvane-cli simulators start \"Spare Phone\"."},
        {"add-back lab phone", "Added Lab Phone back to Tolvane's list."},
        {"add-back pixel_9_api_35", "Added Pixel 9 API 35 back to Tolvane's list."},
        {"add-back", "No device is off Tolvane's list."},
    };
    for (const auto& c : cases) {
        console->handleCommand(c.typed);
        EXPECT_EQ(lastNote(), c.note) << c.typed;
    }
    EXPECT_TRUE(registry->device("SIM-LAB") && registry->device("Pixel_9_API_35"));
    EXPECT_TRUE(registry->hiddenSimulators().empty());
    EXPECT_TRUE(registry->hiddenEmulators().empty());
    // The next listings keep them on the list.
    registry->applySimulatorList(simulators);
    registry->applyAndroidList(android);
    EXPECT_TRUE(registry->device("SIM-LAB") && registry->device("Pixel_9_API_35"));
}

// A real device the user removed comes back without a window: the agent's
// refusal names the command that does it, the console's add-back does it by
// name or UDID, and the list that survives restarts no longer holds it.
TEST_F(HeadlessConsoleFixture, ARemovedDeviceComesBackFromTheConsole) {
    startConsole();
    console->handleCommand("add-back");
    EXPECT_EQ(lastNote(), "No device is off Tolvane's list.");

    auto realDevice = [](std::string udid, std::string name) {
        DeviceRecord record(std::move(udid), std::move(name));
        record.deviceClass = "iPad";
        record.osVersion = "27.0";
        record.usbDeviceID = 3;
        return record;
    };
    const auto registry = model->registry();
    registry->store(realDevice("IPAD-1", "Old iPad"));
    registry->store(realDevice("IPAD-2", "Spare iPad"));
    model->removal().removeRealDevice("IPAD-1", false);
    model->removal().removeRealDevice("IPAD-2", false);

    // What an agent's call that names it gets; tools run off the main thread.
    auto agentUses = [&](const std::string& name) {
        auto resolving = aside([&] {
            try {
                return TolvaneTools::device(name, false, model->agentHost()).udid.text();
            } catch (const TolvaneError& error) {
                EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
                return error.message();
            }
        });
        EXPECT_TRUE(MainQueue::runUntil(
            [&] { return resolving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return resolving.get();
    };
    EXPECT_EQ(agentUses("Old iPad"),
              "The user removed Old iPad from Tolvane's list, so agents can't use it. Use another device "
              "(list_devices), or ask the user to add it back (tolvane-cli devices add-back IPAD-1).");

    console->handleCommand("status");
    EXPECT_NE(lastNote().find("\nOff the list (add-back <device>): Old iPad, Spare iPad"), std::string::npos)
        << lastNote();
    struct Case {
        std::string typed, note;
    };
    const std::vector<Case> cases = {
        {"add-back",
         "Off the list: Old iPad (IPAD-1), Spare iPad (IPAD-2). Type add-back and a name or UDID to put "
         "one back."},
        {"add-back desk iphone",
         "No removed device matches \"desk iphone\". Off the list: Old iPad (IPAD-1), Spare "
         "iPad (IPAD-2)."},
        {"add-back old ipad", "Added Old iPad back to Tolvane's list."},
        {"add-back  ipad-2", "Added Spare iPad back to Tolvane's list."},
        {"add-back old ipad", "No device is off Tolvane's list: there is nothing to add back."},
    };
    for (const auto& c : cases) {
        console->handleCommand(c.typed);
        EXPECT_EQ(lastNote(), c.note) << c.typed;
    }
    EXPECT_TRUE(registry->removedDevices().empty());
    EXPECT_TRUE(registry->device("IPAD-1") && registry->device("IPAD-2"));
    // What the next launch reads back.
    EXPECT_TRUE(DeviceRegistry::loadRemovedDevices(*defaults).empty());
    EXPECT_EQ(agentUses("Old iPad"), "IPAD-1");
}

TEST_F(HeadlessConsoleFixture, ACreatedEmulatorIsAnnouncedOnTheDesktopAndInTheConsole) {
    auto notifications = std::make_shared<PostedNotifications>();
    startConsole({}, notifications);
    ASSERT_TRUE(model->emulatorCreation().notifyEmulatorReady);
    AndroidEmulatorCreator::Job job;
    job.id = "Pixel_9";
    job.spec.name = "Pixel 9";
    job.spec.image = AndroidSystemImage(36, 0, AndroidSystemImage::Services::googlePlay, "x86_64");
    model->emulatorCreation().notifyEmulatorReady(job);
    EXPECT_EQ(lastNote(), "Pixel 9 is ready: Android 16 is installed.");
    std::lock_guard guard(notifications->lock);
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].identifier, "emulator-ready-Pixel_9");
    EXPECT_EQ(notifications->posted[0].title, "Pixel 9 is ready");
    EXPECT_EQ(notifications->posted[0].body, "Android 16 is installed.");
}

// adb's server going away takes its Android devices off the list: the
// console says so, and so does an agent's call that finds no device, by
// either way of finding one, until adb is back.
TEST_F(HeadlessConsoleFixture, AnAdbServerThatStoppedIsToldInTheConsoleAndToAgents) {
    startConsole();
    DeviceRecord iPad("IPAD-1", "Desk iPad");
    iPad.deviceClass = "iPad";
    iPad.osVersion = "27.0";
    iPad.usbDeviceID = 3;
    const auto registry = model->registry();
    registry->store(iPad);
    MainQueue::drain();  // its device line
    AndroidList gone;
    gone.hasADB = true;
    gone.adbStopped = ADBOutage{"127.0.0.1:5037", {"192.168.1.20:5555"}, false};
    registry->applyAndroidList(gone);
    MainQueue::drain();
    const std::string stopped =
        "adb stopped: no adb server answers on 127.0.0.1:5037, so its Android devices are missing from the list; "
        "Tolvane is starting it again.";
    EXPECT_EQ(lastNote(), stopped);

    // Tools run off the main thread.
    auto refusal = [&](std::function<void()> call) {
        auto refusing = aside([&] {
            try {
                call();
            } catch (const TolvaneError& error) {
                return error.message();
            }
            return std::string("found");
        });
        EXPECT_TRUE(MainQueue::runUntil(
            [&] { return refusing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return refusing.get();
    };
    const std::string told = " " + stopped + " Try again in a few seconds.";
    EXPECT_EQ(refusal([&] { TolvaneTools::device(std::string("Pixel 9"), false, model->agentHost()); }),
              "No device matches \"Pixel 9\". Call list_devices." + told);
    EXPECT_EQ(refusal([&] { model->agentHost().resolveDevice(std::string("Pixel 9")); }),
              "No device matches \"Pixel 9\"." + told);

    AndroidList back = gone;
    back.adbStopped->back = true;
    registry->applyAndroidList(back);
    MainQueue::drain();
    EXPECT_EQ(lastNote(),
              "adb stopped and has started again: Tolvane is connecting 192.168.1.20:5555 over Wi-Fi again.");
    back.adbStopped.reset();
    registry->applyAndroidList(back);
    MainQueue::drain();
    EXPECT_EQ(lastNote(), "adb is running again.");
    EXPECT_EQ(refusal([&] { model->agentHost().resolveDevice(std::string("Pixel 9")); }),
              "No device matches \"Pixel 9\".");
}

// Once it says it quits, the console shows no more device lines: the
// emulators the quit shuts down are no news.
TEST_F(HeadlessConsoleFixture, NoDeviceLineFollowsQuitting) {
    startConsole();
    AndroidEmulator pixel;
    pixel.avdName = "Pixel_9_API_35";
    pixel.name = "Pixel 9 API 35";
    pixel.apiLevel = 35;
    pixel.serial = "emulator-5554";
    pixel.state = AndroidEmulator::State::booted;
    AndroidList android;
    android.emulators = {pixel};
    android.hasADB = android.canStartEmulators = true;
    const auto registry = model->registry();
    registry->applyAndroidList(android);
    const auto deviceLines = [&] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return nlohmann::json::parse(line).value("event", "") == "device";
        });
    };
    console->showState();
    ASSERT_EQ(deviceLines(), 1) << ::testing::PrintToString(lines);

    console->quitting();
    EXPECT_EQ(last().value("event", ""), "quitting");
    android.emulators[0].state = AndroidEmulator::State::shutdown;
    android.emulators[0].serial.reset();
    registry->applyAndroidList(android);
    console->showState();
    EXPECT_EQ(last().value("event", ""), "quitting");
    EXPECT_EQ(deviceLines(), 1);
}
