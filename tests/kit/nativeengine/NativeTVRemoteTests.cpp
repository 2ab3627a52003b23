// The Apple TV remote's actions on an engine whose session is made but
// never run: the queue that plays them one after another (and not after
// the engine is gone), the click that finds no accessibility tree (and the
// tree that comes too late for it), and the remote's buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::nativeTV;
using tolvane::testing::RecordingBridge;

// A TV's engine with input ready whose requests are taken and never answered.
struct QuietTV {
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    QuietTV() {
        bridge.answerStart(-2);
        bridge.answerRequests([](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(0); });
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        engine = NativeEngine::make(nativeTV(), NativeTransport::automatic, NativeQuality::high, std::move(parts));
        engine->start();
        engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    }
    ~QuietTV() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }
    std::size_t treeRequests() const {
        std::size_t count = 0;
        for (const auto& call : bridge.calls("request"))
            if (call.find("\"ax_tree\"") != std::string::npos) ++count;
        return count;
    }
};

void drainRemoteQueue(NativeEngine& engine) {
    Waiter<bool> done;
    engine.enqueueRemoteAction([done](NativeEngine&) { done.resolve(true); });
    ASSERT_TRUE(done.waitFor(std::chrono::seconds(60)));
}

TEST(NativeTVRemote, ActionsRunOneAfterAnotherInTheOrderQueued) {
    tolvane::testing::NoDeviceAround around;
    QuietTV tv;
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard guard(mutex);
        order.push_back(what);
    };
    Waiter<bool> gate;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto action = [&](const std::string& name, bool gated) {
        return [&, name, gated](NativeEngine&) {
            if (++running > 1) overlapped = true;
            if (gated) tolvane::testing::waitReady(gate, "the test's opening of the gate");
            note(name);
            --running;
        };
    };
    tv.engine->enqueueRemoteAction(action("first", true));
    tv.engine->enqueueRemoteAction(action("second", false));
    tolvane::testing::EndingThread other([&] { tv.engine->enqueueRemoteAction(action("third", false)); });
    other.join();
    // Nothing behind the held action runs before it ends.
    std::this_thread::yield();
    {
        std::lock_guard guard(mutex);
        EXPECT_TRUE(order.empty());
    }
    gate.resolve(true);
    drainRemoteQueue(*tv.engine);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(overlapped);

    // A failing action is logged and the queue goes on.
    tolvane::testing::LoggedInfo info;
    tv.engine->enqueueRemoteAction([](NativeEngine&) { throw TolvaneError("the remote slipped"); });
    tv.engine->enqueueRemoteAction(action("after", false));
    drainRemoteQueue(*tv.engine);
    EXPECT_EQ(order.back(), "after");
    const auto lines = info.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("] remote: the remote slipped") != std::string::npos; }));
}

TEST(NativeTVRemote, AnActionWhoseTurnComesAfterTheEngineIsGoneDoesNothing) {
    tolvane::testing::NoDeviceAround around;
    RecordingBridge bridge;
    NativeEngine::Parts parts;
    parts.bridge = bridge.table();
    auto engine = NativeEngine::make(nativeTV(), NativeTransport::automatic, NativeQuality::high, std::move(parts));
    std::weak_ptr<NativeEngine> weak = engine;
    Waiter<bool> gate;
    Waiter<bool> firstRan;
    std::atomic<bool> laterRan{false};
    engine->enqueueRemoteAction([gate, firstRan](NativeEngine&) {
        firstRan.resolve(true);
        tolvane::testing::waitReady(gate, "the test's opening of the gate");
    });
    // What the later action holds goes once its task has ended.
    struct Released {
        Waiter<bool> done;
        ~Released() { done.resolve(true); }
    };
    auto released = std::make_shared<Released>();
    const Waiter<bool> laterEnded = released->done;
    engine->enqueueRemoteAction([&laterRan, released = std::move(released)](NativeEngine&) { laterRan = true; });
    ASSERT_TRUE(firstRan.waitFor(std::chrono::seconds(30)));
    engine.reset();
    gate.resolve(true);
    // The engine goes once the running action lets go of it; the next finds it gone.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return weak.expired(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(laterEnded.waitFor(std::chrono::seconds(30)));
    EXPECT_FALSE(laterRan);
}

TEST(NativeTVRemote, AClickWithoutATreeWaitsForOneOnceThenSelectsAtOnce) {
    tolvane::testing::NoDeviceAround around;
    QuietTV tv;
    tolvane::testing::LoggedInfo info;
    // The tree is asked for and never comes: the click is a plain select.
    tv.engine->touch(TouchPhase::began, {0.5, 0.5}, 0);
    tv.engine->touch(TouchPhase::ended, {0.51, 0.5}, 0);
    drainRemoteQueue(*tv.engine);
    EXPECT_EQ(tv.treeRequests(), 1u);
    EXPECT_EQ(tv.bridge.calls("key"), (std::vector<std::string>{"key 40 down", "key 40 up"}));
    // Within 30 s clicks don't ask again.
    EXPECT_FALSE(tv.engine->hasTreeForClicks());
    tv.engine->click({0.2, 0.2});
    EXPECT_EQ(tv.treeRequests(), 1u);
    EXPECT_EQ(tv.bridge.calls("key").size(), 4u);
    const auto lines = info.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("] no accessibility tree from the Apple TV yet: a click is the "
                                                 "remote's Select; the arrow keys move the focus") != std::string::npos;
                            }),
              1);

    // The tree that comes after all still fills the cache: clicks are aimed
    // through it again, without a new request.
    std::optional<std::uint64_t> pending;
    for (const auto& call : tv.bridge.calls("request"))
        if (call.find("\"ax_tree\"") != std::string::npos) pending = std::stoull(call.substr(8));
    ASSERT_TRUE(pending);
    const std::string tree = R"({"nodes":[{"y":"Application","l":"TV","pid":1,"f":[0,0,1920,1080],"o":"1"},)"
                             R"({"p":0,"d":1,"o":"2","y":"Button","l":"Movies","f":[100,100,300,200],"fo":1}]})";
    tv.engine->handleReply(*pending, true, R"({"generation":1,"age_ms":0,"full":true})",
                           std::vector<std::uint8_t>(tree.begin(), tree.end()));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return tv.engine->hasTreeForClicks(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tv.treeRequests(), 1u);
}

TEST(NativeTVRemote, TheRemotesButtonsAndWhatItLacks) {
    tolvane::testing::NoDeviceAround around;
    QuietTV tv;
    struct Case {
        HardwareButton button;
        std::string pressed;
    };
    const Case cases[] = {
        {HardwareButton::home, "button 12:64"},       {HardwareButton::volumeUp, "button 12:233"},
        {HardwareButton::volumeDown, "button 12:234"}, {HardwareButton::mute, "button 12:226"},
        {HardwareButton::playPause, "button 12:205"},  {HardwareButton::select, "key 40"},
        {HardwareButton::menu, "key 41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressed);
        const auto before = tv.bridge.calls().size();
        tv.engine->press(c.button);
        auto calls = tv.bridge.calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        // A request's id left out.
        for (auto& call : calls)
            if (call.starts_with("request ")) call = "request " + call.substr(call.find(' ', 8) + 1);
        EXPECT_EQ(calls, (std::vector<std::string>{c.pressed + " down", c.pressed + " up",
                                                   "request {\"op\":\"link_check\"}"}))
            << "the press, then the check that its link is still up";
    }
    const auto before = tv.bridge.calls().size();
    try {
        tv.engine->press(HardwareButton::lock);
        ADD_FAILURE() << "the TV pressed a Lock button";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Apple TV's remote has no Lock button: home is the TV button, select and menu click and go back");
        EXPECT_FALSE(error.code());
    }
    EXPECT_EQ(tv.bridge.calls().size(), before);
    // Input that isn't ready ends a press before anything is sent.
    tv.engine->setStatus(EngineStatus::Phase::connecting, "Reconnecting\u2026", false);
    EXPECT_THROW(tv.engine->press(HardwareButton::siri), TolvaneError);
    EXPECT_EQ(tv.bridge.calls().size(), before);
}

}  // namespace
}  // namespace tolvane
