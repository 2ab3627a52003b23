// Web Inspector sessions over the bridge's flat task interface: what the
// opening sends, messages both ways, closing from this side, and how the
// one opening ends when the task attaches, finishes or fails first.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/FakeAgentHost.h"
#include "support/FakeDeviceTasks.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"
#include "webview/WebDebugSession.h"
#include "webview/WebViewListing.h"
#include "webview/WebViewTarget.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeDeviceTasks;

// Opens Web Inspector sessions against a fake bridge whose scripts play the device's side of the
// task. Progress marked attached completes the opening, messages go to the message handler, and
// the way the task stops decides the rest: before the attach the opener throws, afterwards the end
// handler is told. SessionHeard collects what the handlers receive, and the tests poll its copies.
// This limit is how long to wait for something that is expected, so it costs time only when a test
// is failing.
constexpr std::chrono::seconds sessionPatience{30};

// What a session's handlers were told, from the bridge's threads.
struct SessionHeard {
    // Guards both lists, which the handlers fill while the test's thread reads them.
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::optional<std::string>> ends;

    // The handler keeps a pointer to this object, so it can be called only while the object lives.
    std::function<void(const std::string&)> onMessage() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        };
    }
    // Each call adds an entry, so a session that ended twice would show two. An empty optional is
    // an end without a reason.
    std::function<void(const std::optional<std::string>&)> onEnd() {
        return [this](const std::optional<std::string>& reason) {
            std::lock_guard lock(mutex);
            ends.push_back(reason);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while more messages arrive.
    std::vector<std::string> messagesNow() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::vector<std::optional<std::string>> endsNow() {
        std::lock_guard lock(mutex);
        return ends;
    }
};

// Only the app and the page number vary. "PID:412" and page 3 show up as "Web view 412.3" in the
// failure texts.
WebViewTarget sessionPage(std::string app, std::int64_t page) {
    return WebViewTarget{std::move(app),
                         page,
                         WebViewTarget::Kind::page,
                         "Cart",
                         "https://shop.example.test/cart",
                         "Safari",
                         "com.apple.mobilesafari",
                         false};
}

class WebInspectorOpening : public ::testing::Test {
  protected:
    std::shared_ptr<WebInspectorSession> open(const DeviceRecord& device) {
        return files.openWebInspector(sessionPage("PID:412", 3), device, heard.onMessage(), heard.onEnd());
    }
    // The opener's failure text, or "opened".
    std::string failure(const DeviceRecord& device) {
        // Turns the outcome into a string so that a test needs one comparison; the "off: " prefix
        // tells that WebInspectorOff was thrown and not another TolvaneError.
        try {
            open(device);
            return "opened";
        } catch (const WebInspectorOff& off) {
            return "off: " + off.device();
        } catch (const TolvaneError& error) {
            return error.message();
        }
    }

    testing::TempDir folder;
    FakeDeviceTasks bridge;
    // Built from the folder and the bridge, so it has to be declared after both: members are
    // constructed in that order.
    DeviceFiles files{folder.path() / "cache", bridge.runner()};
    SessionHeard heard;
    DeviceRecord phone{"00008140-00AB12CD34EF5678", "Pat's iPhone"};
};

TEST_F(WebInspectorOpening, TheRequestNamesThePageAndMessagesBeforeTheAttachAreKept) {
    // One message comes before the attach and one in the same progress as it. The task then stays
    // open until close() cancels it.
    bridge.on("webview_inspect", [](FakeDeviceTasks::Run& run) {
        run.progress({{"message", "early"}});
        run.progress({{"attached", true}, {"message", "first"}});
        run.waitForCancel();
        run.fail("cancelled");
    });
    bridge.on("webview_inspect_send", [](FakeDeviceTasks::Run& run) { run.finish(); });
    const auto session = open(phone);
    ASSERT_TRUE(session);
    ASSERT_TRUE(bridge.waitForRequests(1));
    const auto request = bridge.requests().at(0);
    EXPECT_EQ(request["op"], "webview_inspect");
    EXPECT_EQ(request["app"], "PID:412");
    EXPECT_EQ(request["page"], 3);
    EXPECT_TRUE(request["transport"].is_number_integer());
    EXPECT_FALSE(request.contains("socket"));
    // The messages come from other threads, so the opening may return before both are recorded.
    // The comparison then also checks their order.
    ASSERT_TRUE(testing::waitUntil([&] { return heard.messagesNow().size() == 2; }, sessionPatience));
    EXPECT_EQ(heard.messagesNow(), (std::vector<std::string>{"early", "first"}));

    // Each message is a task of its own; closing cancels only the session's.
    session->send("{\"id\":1}");
    session->send("{\"id\":2}");
    // The opening request and the two sends.
    ASSERT_TRUE(bridge.waitForRequests(3));
    const auto requests = bridge.requests();
    EXPECT_EQ(requests[1],
              (json{{"op", "webview_inspect_send"}, {"session", session->id()}, {"message", "{\"id\":1}"}}));
    EXPECT_EQ(requests[2]["message"], "{\"id\":2}");
    session->close();
    ASSERT_TRUE(bridge.waitForCancels(1));
    // The session's id is also the id of its opening task, which is why the sends carry it and the
    // cancel names it.
    EXPECT_EQ(bridge.cancels(), (std::vector<std::uint64_t>{session->id()}));
    ASSERT_TRUE(testing::waitUntil([&] { return !heard.endsNow().empty(); }, sessionPatience));
    // Closing from this side gives no reason, although the script fails its task with "cancelled".
    EXPECT_EQ(heard.endsNow().at(0), std::nullopt);
}

TEST_F(WebInspectorOpening, AnOpeningEndsOnceWithWhatTheTaskDidFirst) {
    struct Case {
        const char* name;
        FakeDeviceTasks::Script script;
        bool simulatorDevice;
        std::string opened;
        std::vector<std::optional<std::string>> ends;
    };
    // The first four stop before the attach: the opener throws, and the end handler hears nothing.
    // The last three attach first, so the opener returns and the reason goes to the end handler,
    // with "the session ended" standing in when the task gave none.
    const std::vector<Case> cases{
        {"cancelled before the attach",
         [](FakeDeviceTasks::Run& run) { run.fail("cancelled"); },
         false,
         "cut: Cancelled",
         {}},
        {"finished before the attach",
         [](FakeDeviceTasks::Run& run) { run.finish(); },
         false,
         "Web view 412.3 on Pat's iPhone closed before the Web Inspector opened.",
         {}},
        {"the page went away",
         [](FakeDeviceTasks::Run& run) {
             // A finished task can still carry an error: the code "gone" selects the sentence, and
             // the message is added to its end.
             run.finish({{"error", {{"code", "gone"}, {"message", "no such page"}}}});
         },
         false,
         "Web view 412.3 isn't on Pat's iPhone any more: no such page.",
         {}},
        {"Web Inspector off on a real device",
         [](FakeDeviceTasks::Run& run) { run.fail("webinspectord hung up before answering (lockdown)"); },
         false,
         "off: Pat's iPhone",
         {}},
        {"finished after the attach without a reason",
         [](FakeDeviceTasks::Run& run) {
             run.progress({{"attached", true}});
             run.finish();
         },
         false,
         "opened",
         {std::string("the session ended")}},
        {"ended after the attach with its reason",
         [](FakeDeviceTasks::Run& run) {
             run.progress({{"attached", true}});
             run.finish({{"ended", "the page navigated away"}});
         },
         false,
         "opened",
         {std::string("the page navigated away")}},
        {"failed after the attach",
         [](FakeDeviceTasks::Run& run) {
             run.progress({{"attached", true}});
             run.fail("the device went away");
         },
         false,
         "opened",
         {std::string("the device went away")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the ends of one session can't be counted in the next.
        SessionHeard local;
        bridge.on("webview_inspect", c.script);
        std::string opened;
        try {
            files.openWebInspector(sessionPage("PID:412", 3), phone, local.onMessage(), local.onEnd());
            opened = "opened";
        } catch (const WebInspectorOff& off) {
            opened = "off: " + off.device();
        } catch (const CancellationError& cut) {
            opened = std::string("cut: ") + cut.what();
        } catch (const TolvaneError& error) {
            opened = error.message();
        }
        EXPECT_EQ(opened, c.opened);
        if (!c.ends.empty()) {
            ASSERT_TRUE(testing::waitUntil([&] { return !local.endsNow().empty(); }, sessionPatience));
        }
        // Compares the whole list, so a second end would fail the case as well.
        EXPECT_EQ(local.endsNow(), c.ends);
    }
}

TEST_F(WebInspectorOpening, ADeviceTheBridgeCantReachIsSaidSo) {
    bridge.refuse(phone.udid.text());
    EXPECT_EQ(failure(phone), "Couldn't reach Pat's iPhone");
    // Refused devices never reach the bridge.
    DeviceRecord android(testing::testEmulator("Pixel_8", "Pixel 8", AndroidEmulator::State::booted));
    EXPECT_EQ(failure(android),
              "Inspecting web views works on iPhones, iPads and their simulators; Android's WebViews aren't "
              "supported "
              "yet.");
    EXPECT_TRUE(bridge.requests().empty());
}

TEST_F(WebInspectorOpening, AnInspectorThatNeverAttachesGivesUpAfterTwoMinutesAndCancelsItsTask) {
    // Time moves only when the test advances it, so the two minutes needn't really pass.
    testing::ScopedManualClock clock;
    bridge.on("webview_inspect", [](FakeDeviceTasks::Run& run) {
        if (run.waitForCancel(std::chrono::seconds(60))) run.fail("cancelled");
    });
    // The opening blocks until its deadline, so it runs aside while this thread moves the clock.
    auto opening = tolvane::testing::aside([&] { return failure(phone); });
    ASSERT_TRUE(bridge.waitForRequests(1));
    // The opener must already be waiting on the clock; if time moved first, its deadline would be
    // counted from the later time and 119 + 1 seconds wouldn't reach it.
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(119));
    // Allows a moment for a premature end to show: at 119 seconds the opener must still be
    // waiting, and one more makes the full 120.
    EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "not yet";
    clock->advance(std::chrono::seconds(1));
    // Checked before get(), which would block for as long as the opener did.
    ASSERT_EQ(opening.wait_for(sessionPatience), std::future_status::ready);
    EXPECT_EQ(opening.get(), "The Web Inspector didn't open on Pat's iPhone in time.");
    EXPECT_TRUE(bridge.waitForCancels(1));
}

}  // namespace
}  // namespace tolvane
