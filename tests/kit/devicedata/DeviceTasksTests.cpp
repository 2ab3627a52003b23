// Device tasks on real devices, through the service's runner machinery over
// a stand-in that speaks the bridge's device-task interface: ids, the
// request's transport, how every way of ending reaches the caller once, and
// the events that are dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "FakeDeviceTasks.h"
#include "Refusal.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/AndroidDeviceFiles.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeDeviceTasks;

// Real device, not a simulator. Its name is part of the expected messages below, so renaming it
// means changing those texts too.
const DeviceRecord phone("00008110-0001", "Pat's iPhone");

using testing::thrownText;

// Each test gets a fresh fixture, so task ids start again at 1 and the bridge's lists of requests
// and cancels start empty. Tests that check ids or indexes rely on this.
class DeviceTasks : public ::testing::Test {
protected:

    // Member order matters: standardDefaults takes defaults, and files takes the folder and the
    // bridge's runner. Destruction runs in reverse, so files goes before the bridge it talks to.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    testing::TempDir dir;
    FakeDeviceTasks bridge;
    DeviceFiles files{dir.path(), bridge.runner()};
};

TEST_F(DeviceTasks, IdsGrowAcrossDevicesAndTheRequestSaysTheTransport) {
    bridge.on("vitals", [](FakeDeviceTasks::Run& run) { run.finish({{"id", run.id}}); });
    defaults->set("nativeTransport", "usb");
    EXPECT_EQ(files.runTask(phone, {{"op", "vitals"}}, 600).json["id"], 1);
    // A second device gets 2, not 1: the count belongs to the service and isn't kept per device.
    EXPECT_EQ(files.runTask(DeviceRecord("other", "Other"), {{"op", "vitals"}}, 600).json["id"], 2);
    // Changed while files is already in use: the setting has to be read for each request, not once
    // when the service is built.
    defaults->set("nativeTransport", "wifi");
    files.runTask(phone, {{"op", "vitals"}}, 600);
    defaults->set("nativeTransport", "something else");
    files.runTask(phone, {{"op", "vitals"}}, 600);
    const auto sent = bridge.requests();
    ASSERT_EQ(sent.size(), 4u);
    // Compares the whole request, so the transport number is the one member added to what the
    // caller passed. "usb" gives 1, "wifi" 2 and an unknown setting 0.
    EXPECT_EQ(sent[0], (json{{"op", "vitals"}, {"transport", 1}}));
    EXPECT_EQ(sent[2]["transport"], 2);
    EXPECT_EQ(sent[3]["transport"], 0);
    EXPECT_EQ(bridge.threadNames()[0], "tolvane-files-1");
}

TEST_F(DeviceTasks, EveryWayAFailureReadsForTheCaller) {
    bridge.on("said", [](FakeDeviceTasks::Run& run) { run.fail("The app isn't installed for development."); });
    // An error member that isn't a string counts as none, and so does a missing payload. Both end
    // in the general "The device task failed".
    bridge.on("no-error", [](FakeDeviceTasks::Run& run) { run.send(TB_TASK_FAILED, R"({"error": 3})"); });
    bridge.on("no-json", [](FakeDeviceTasks::Run& run) { run.send(TB_TASK_FAILED, nullptr); });
    // An event kind the service doesn't know still ends the task as a failure and keeps its error
    // text. Ignoring it would leave the caller waiting for the timeout.
    bridge.on("odd-kind", [](FakeDeviceTasks::Run& run) { run.send(7, R"({"error": "odd"})"); });
    bridge.on("cancelled", [](FakeDeviceTasks::Run& run) { run.fail("cancelled"); });
    bridge.on("gone", [](FakeDeviceTasks::Run& run) { run.fail("device is not connected over USB"); });
    bridge.on("socket", [](FakeDeviceTasks::Run& run) {
        // Of this nested text only the leading "house_arrest" and the quoted inner message reach
        // the caller.
        run.fail(R"(house_arrest: Socket(Custom { kind: BrokenPipe, error: "remote server connection closed" }))");
    });
    const std::vector<std::pair<std::string, std::string>> cases{
        {"gone", "Pat's iPhone isn't ready: device is not connected over USB. Ask the user to connect it to this "
                 "computer (with a cable, or on the same Wi-Fi), then try again."},
        {"socket", "house_arrest: remote server connection closed"},
        {"said", "The app isn't installed for development."},
        {"no-error", "The device task failed"},
        {"no-json", "The device task failed"},
        {"odd-kind", "odd"},
        {"cancelled", "Cancelled"},
    };
    for (const auto& [op, message] : cases)
        EXPECT_EQ(thrownText([&] { files.runTask(phone, {{"op", op}}, 600); }), message) << op;
    // The task's own cancellation is a cancellation to every caller, not a
    // failure that happens to read "Cancelled".
    EXPECT_THROW(files.runTask(phone, {{"op", "cancelled"}}, 600), CancellationError);

    // Refusal goes by device id, while the message shows the device's name.
    bridge.refuse("far");
    EXPECT_EQ(thrownText([&] { files.runTask(DeviceRecord("far", "Far iPad"), {{"op", "said"}}, 600); }),
              "Couldn't reach Far iPad");
}

TEST_F(DeviceTasks, FinishedAnswersCarryTheirBytesAndOnlyObjects) {
    bridge.on("pull", [](FakeDeviceTasks::Run& run) { run.finish({{"ok", true}}, {1, 2, 3}); });
    // A finished task whose JSON is an array still succeeds, but its answer reads as an empty
    // object, so callers can look up members without checking the type.
    bridge.on("bare", [](FakeDeviceTasks::Run& run) { run.send(TB_TASK_FINISHED, "[1, 2]"); });
    bridge.on("stray", [](FakeDeviceTasks::Run& run) {
        // Events for tasks nobody waits for are dropped.
        run.sendFor(run.id + 100, TB_TASK_FINISHED, R"({"stray": true})");
        run.sendFor(run.id + 100, TB_TASK_PROGRESS, R"({"stray": true})");
        // The real answer comes last on purpose: were events matched by arrival instead of by id,
        // the caller would get the stray one.
        run.finish({{"mine", true}});
    });
    const auto pulled = files.runTask(phone, {{"op", "pull"}}, 600);
    EXPECT_EQ(pulled.json, (json{{"ok", true}}));
    EXPECT_EQ(pulled.data, (std::vector<std::uint8_t>{1, 2, 3}));
    const auto bare = files.runTask(phone, {{"op", "bare"}}, 600);
    EXPECT_EQ(bare.json, json::object());
    EXPECT_TRUE(bare.data.empty());
    EXPECT_EQ(files.runTask(phone, {{"op", "stray"}}, 600).json, (json{{"mine", true}}));
}

TEST_F(DeviceTasks, ATimeOutCancelsTheTaskAndLaterProgressStillArrives) {
    // Atomic because progress may arrive on another thread while the test polls the count.
    std::atomic<int> seen{0};
    bridge.on("slow", [&](FakeDeviceTasks::Run& run) {
        // Holds the task open until the timeout's cancel arrives, so the progress after it is
        // certainly late.
        run.waitForCancel();
        run.progress({{"late", true}});
        run.fail("cancelled");
    });
    EXPECT_EQ(thrownText([&] {
                  files.runTask(phone, {{"op", "slow"}}, 0.2, [&seen](const json&) { ++seen; });
              }),
              "slow timed out on Pat's iPhone");
    // runTask has already thrown by now, so the cancel is waited for instead of read at once.
    ASSERT_TRUE(bridge.waitForCancels(1));
    EXPECT_EQ(bridge.cancels()[0], 1u);
    // Given to onProgress until the task's last event, though nobody waits.
    ASSERT_TRUE(testing::waitUntil([&] { return seen == 1; }));

    // A request without an op is named "request".
    bridge.on("", [](FakeDeviceTasks::Run& run) { run.waitForCancel(); });
    EXPECT_EQ(thrownText([&] { files.runTask(phone, {{"flush", true}}, 0.2); }),
              "request timed out on Pat's iPhone");

    // A task that ends first still gets its cancel when the timer fires; the
    // answer stands.
    bridge.on("quick", [](FakeDeviceTasks::Run& run) { run.finish({{"done", 1}}); });
    // Third task of this test, after "slow" (1) and the one without an op (2), hence index 2 and
    // id 3 in the cancels below.
    EXPECT_EQ(files.runTask(phone, {{"op", "quick"}}, 0.2).json["done"], 1);
    ASSERT_TRUE(bridge.waitForCancels(3));
    EXPECT_EQ(bridge.cancels()[2], 3u);
}

TEST_F(DeviceTasks, TheCallersCancellationStopsTheTask) {
    bridge.on("wait", [](FakeDeviceTasks::Run& run) {
        if (run.waitForCancel()) run.fail("cancelled");
    });
    auto caller = Task<std::string>::spawn([&] { return thrownText([&] { files.runTask(phone, {{"op", "wait"}}, 600); }); });
    // The request must have reached the bridge before the cancel. Otherwise this could turn into
    // the case further down, where nothing is sent.
    ASSERT_TRUE(bridge.waitForRequests(1));
    caller.cancel();
    // The 600 second timeout can't be what ends this, so "Cancelled" comes from the caller's own
    // cancel. The bounded wait keeps a lost cancel from hanging the test.
    EXPECT_EQ(tolvane::testing::within(caller), "Cancelled");
    EXPECT_EQ(bridge.cancels(), std::vector<std::uint64_t>{1});

    // Cancelled before it starts: nothing is sent, and the id is used up.
    auto early = Task<bool>::spawn([&] {
        while (!this_task::isCancelled()) std::this_thread::yield();
        try {
            // Reached only once the spin above has seen the cancellation, so runTask always starts
            // out cancelled.
            files.runTask(phone, {{"op", "wait"}}, 600);
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
    early.cancel();
    EXPECT_TRUE(tolvane::testing::within(early));
    // Still just the request from the first half.
    EXPECT_EQ(bridge.requests().size(), 1u);
    bridge.on("vitals", [](FakeDeviceTasks::Run& run) { run.finish({{"id", run.id}}); });
    // Id 1 went to the first wait and 2 to the one never sent, which leaves 3.
    EXPECT_EQ(files.runTask(phone, {{"op", "vitals"}}, 600).json["id"], 3);
}

TEST_F(DeviceTasks, TheServicesOfEveryKindHandRealDevicesToTheirRunner) {
    bridge.on("vitals", [](FakeDeviceTasks::Run& run) { run.finish({{"battery", {{"level", 40}}}}); });
    // Built for Android devices, yet handed the phone, which isn't one. The single request on the
    // bridge shows that the call went through the shared runner.
    AndroidDeviceFiles android(dir.path(), std::nullopt, bridge.runner());
    EXPECT_EQ(android.vitals(phone).batteryLevel, 40);
    EXPECT_EQ(bridge.requests().size(), 1u);
}

// Through the real bridge: with usbmuxd gone (as with the last phone
// unplugged) a task says the device isn't connected, not how the socket
// failed.
TEST(DeviceTasksOverTheBridge, ATaskForADeviceNobodyReachesSaysItIsNotConnected) {
    testing::TempDir home;
    // Points at a path in the fresh folder where no socket exists, so the result is the same on a
    // computer with usbmuxd running and a phone plugged in.
    testing::ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", (home.path() / "no-usbmuxd.sock").string());
    DeviceFiles live(home.path());
    const std::string notConnected = "Pat's iPhone isn't ready: device is not connected. Ask the user to connect it "
                                     "to this computer (with a cable, or on the same Wi-Fi), then try again.";
    EXPECT_EQ(thrownText([&] { live.vitals(phone); }), notConnected);
    // A second kind of call, to show the message doesn't depend on which task was asked for.
    EXPECT_EQ(thrownText([&] { live.reports(phone, false); }), notConnected);
}

TEST(TransferProgress, MembersOfTheWrongKindReadAsNothing) {
    // 5000000000 doesn't fit in 32 bits, so this also guards the width of the byte count.
    EXPECT_EQ(TransferProgress::fromJSON({{"files", 3}, {"bytes", 5000000000LL}, {"path", "Documents/a"}}),
              (TransferProgress{3, 5000000000LL, "Documents/a"}));
    // The string "3" isn't parsed and gives 0, 2.9 is cut to 2, and a numeric path becomes empty.
    // One bad member doesn't spoil the others.
    EXPECT_EQ(TransferProgress::fromJSON({{"files", "3"}, {"bytes", 2.9}, {"path", 4}}), (TransferProgress{0, 2, ""}));
    EXPECT_EQ(TransferProgress::fromJSON(json::array()), TransferProgress{});
}

}  // namespace
}  // namespace tolvane
