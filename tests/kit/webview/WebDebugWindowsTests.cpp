// The Web Inspector windows over the bridge's flat task interface, with
// inspector windows that keep what they are told: one window and one
// session per web view however many ask at once, messages both ways (the
// interface's early ones sent once attached, in order), a session that
// ends leaving its window marked, and closing the window closing its
// session.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "support/FakeDeviceTasks.h"
#include "support/TestSupport.h"
#include "webview/WebDebugWindows.h"
#include "webview/WebViewTarget.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeDeviceTasks;

class KeptInspector : public RemoteWebInspector {
  public:
    explicit KeptInspector(Target t) : target(std::move(t)) {}
    void sendToFrontend(const std::string& message) override { received.push_back(message); }
    void show() override { ++shows; }
    void setTitle(const std::string& text) override { title = text; }
    // The interface asks to send a message; the user closes the window.
    void fromInterface(const std::string& message) { messageForBackend(message); }
    void userCloses() { closedByUser(); }

    Target target;
    std::vector<std::string> received;
    int shows = 0;
    std::string title;
    bool closed = false;

  protected:
    void closeWindow() override { closed = true; }
};

// Lets the test decide when a "webview_inspect" task attaches and ends.
struct InspectorGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool attach = false;
    std::optional<std::string> end;

    void open() {
        std::lock_guard lock(mutex);
        attach = true;
        changed.notify_all();
    }
    void finish(std::string reason) {
        std::lock_guard lock(mutex);
        end = std::move(reason);
        changed.notify_all();
    }
};

class WebInspectorWindowsTest : public ::testing::Test {
  protected:
    WebInspectorWindowsTest() {
        bridge.on("webview_inspect", [this](FakeDeviceTasks::Run& run) {
            {
                std::unique_lock lock(gate.mutex);
                tolvane::testing::waitOn(gate.changed, lock, [&] { return gate.attach; });
            }
            run.progress({{"attached", true}, {"message", "hello from " + std::to_string(run.id)}});
            std::unique_lock lock(gate.mutex);
            while (!gate.end) {
                lock.unlock();
                if (run.waitForCancel(std::chrono::milliseconds(20))) {
                    run.fail("cancelled");
                    return;
                }
                lock.lock();
            }
            const auto reason = *gate.end;
            gate.end.reset();
            lock.unlock();
            run.finish({{"ended", reason}});
        });
        bridge.on("webview_inspect_send", [](FakeDeviceTasks::Run& run) { run.finish(); });
    }
    ~WebInspectorWindowsTest() override {
        // The sessions' tasks end before the stand-in waits for them.
        gate.open();
        windows->close(target, phone);
        MainQueue::drain();
    }

    // Opens the window on a task of its own, as the app model's callers do.
    Task<> opening() {
        return Task<>::spawn([this] { windows->open(target, phone, files); });
    }
    bool settles(const Task<>& task) {
        return MainQueue::runUntil([&] { return task.waitFor(std::chrono::milliseconds(0)); },
                                   std::chrono::seconds(30));
    }
    std::vector<json> requests(const std::string& op) const {
        std::vector<json> found;
        for (const auto& request : bridge.requests())
            if (request.value("op", "") == op) found.push_back(request);
        return found;
    }

    testing::TempDir folder;
    FakeDeviceTasks bridge;
    InspectorGate gate;
    std::shared_ptr<DeviceFiles> files =
        std::make_shared<DeviceFiles>(folder.path() / "cache", bridge.runner());
    std::vector<std::shared_ptr<KeptInspector>> made;
    std::shared_ptr<WebInspectorWindows> windows =
        WebInspectorWindows::create(true, [this](const RemoteWebInspector::Target& described) {
            auto inspector = std::make_shared<KeptInspector>(described);
            made.push_back(inspector);
            return inspector;
        });
    DeviceRecord phone{"00008140-00AB12CD34EF5678", "Pat's iPhone"};
    WebViewTarget target{
        "PID:412",    3,    WebViewTarget::Kind::jsContext, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, false};
};

TEST_F(WebInspectorWindowsTest, OneWindowAndOneSessionForCallersAtOnceWithEarlyMessagesSentInOrder) {
    auto first = opening();
    auto second = opening();
    ASSERT_TRUE(MainQueue::runUntil([&] { return made.size() == 1 && bridge.requests().size() == 1; },
                                    std::chrono::seconds(30)));
    // Before the attach the interface speaks; it waits for the session.
    made[0]->fromInterface("early 1");
    made[0]->fromInterface("early 2");
    EXPECT_FALSE(windows->isOpen(target, phone));
    gate.open();
    ASSERT_TRUE(settles(first));
    ASSERT_TRUE(settles(second));
    first.value();
    second.value();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(requests("webview_inspect").size(), 1u);
    EXPECT_TRUE(windows->isOpen(target, phone));
    EXPECT_EQ(WebInspectorWindows::key(target, phone), "00008140-00AB12CD34EF5678|PID:412|3");
    const auto& inspector = *made[0];
    EXPECT_EQ(inspector.target.kind, 1);
    EXPECT_EQ(inspector.target.platform, "iOS");
    EXPECT_EQ(inspector.title, "Web view 412.3 \u2014 Web View \u2014 Pat's iPhone");
    EXPECT_EQ(inspector.shows, 1);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !inspector.received.empty(); }));
    EXPECT_EQ(inspector.received[0].rfind("hello from ", 0), 0u);

    made[0]->fromInterface("later");
    ASSERT_TRUE(bridge.waitForRequests(4));
    const auto sent = requests("webview_inspect_send");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["message"], "early 1");
    EXPECT_EQ(sent[1]["message"], "early 2");
    EXPECT_EQ(sent[2]["message"], "later");

    // Asked again: the live window comes forward; nothing new is made.
    auto again = opening();
    ASSERT_TRUE(settles(again));
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->shows, 2);
}

TEST_F(WebInspectorWindowsTest, AnEndedSessionMarksItsWindowAndOpeningAgainReplacesIt) {
    gate.open();
    auto first = opening();
    ASSERT_TRUE(settles(first));
    first.value();
    gate.finish("the page navigated away");
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return !windows->isOpen(target, phone); }, std::chrono::seconds(30)));
    EXPECT_EQ(made[0]->title,
              "Web view 412.3 \u2014 Web View \u2014 Pat's iPhone (disconnected: the page navigated away)");
    EXPECT_FALSE(made[0]->closed) << "an ended window stays on screen";
    made[0]->fromInterface("lost");
    EXPECT_TRUE(requests("webview_inspect_send").empty());

    auto again = opening();
    ASSERT_TRUE(settles(again));
    again.value();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0]->closed);
    EXPECT_TRUE(windows->isOpen(target, phone));

    // The user closes the new window: its session is cancelled on the device.
    made[1]->userCloses();
    ASSERT_TRUE(
        MainQueue::runUntil([&] { return !windows->isOpen(target, phone); }, std::chrono::seconds(30)));
    ASSERT_TRUE(bridge.waitForCancels(1));
    EXPECT_EQ(bridge.cancels().size(), 1u);
}

TEST_F(WebInspectorWindowsTest, WithoutInspectorWindowsOpeningIsUnsupported) {
    auto bare = WebInspectorWindows::create(true);
    auto task = Task<>::spawn([&] { bare->open(target, phone, files); });
    ASSERT_TRUE(settles(task));
    try {
        tolvane::testing::within(task);
        ADD_FAILURE() << "opened";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "This computer has no Web Inspector window for Pat's iPhone: read its web views with "
                  "list_webviews and inspect_webview_element instead.");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
    }
    EXPECT_TRUE(bridge.requests().empty());
    EXPECT_FALSE(bare->isOpen(target, phone));
}

}  // namespace
}  // namespace tolvane
