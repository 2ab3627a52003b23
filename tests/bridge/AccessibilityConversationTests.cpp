// The accessibility task against a scripted device on a socket pair: the
// device's side speaks the same DTX frames, with the waits shortened.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <nlohmann/json.hpp>

#include "AccessibilityTask.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::ax {
namespace {

using namespace std::chrono_literals;
using quellink::Awaitable;
using quellink::OwnedStream;
namespace wire = quellink::dtx;

// Starts from the default Timings, so a wait not set here keeps its normal length. The linger must
// outlast the 5ms polling in Recorded::until, or the third request of the silent-service test
// would come after the task has ended.
Timings quick() {
    Timings timings;
    timings.silence = 300ms;
    timings.pressWait = 300ms;
    timings.goodbye = 2s;
    timings.linger = 400ms;
    timings.tick = 10ms;
    return timings;
}

// Both functions write into this object through its captured address, so it must outlive the task
// and must not be moved. The ok flag and the attachment are dropped; tests compare ids and JSON
// text.
struct Recorded {
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    std::vector<std::string> logged;
    ReplyFunction reply = std::make_shared<std::function<void(std::uint64_t, bool, const std::string&,
                                                              const std::vector<std::uint8_t>&)>>(
        [this](std::uint64_t id, bool, const std::string& json, const std::vector<std::uint8_t>&) {
            answers.emplace_back(id, json);
        });
    LogFunction log = std::make_shared<std::function<void(const std::string&)>>(
        [this](const std::string& line) { logged.push_back(line); });
    Awaitable<void> until(std::size_t count) {
        // The count is the total so far, not further answers. After 20 seconds the wait ends
        // without failing, and the later comparison of the answers shows what is missing.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline) co_await quellink::sleepFor(5ms);
    }
};

// A connector whose every connection is a socket pair; the device's end
// goes to `device`, run as a task of its own.
ConnectFunction pairs(std::function<Awaitable<void>(std::shared_ptr<quellink::ReadWrite>)> device, int& connections) {
    // The coroutine reads its captures through the lambda object, so the shared function must live
    // until the connection is made. The counter belongs to the caller and must live as long.
    return std::make_shared<std::function<Awaitable<OwnedStream>()>>([device, &connections]() -> Awaitable<OwnedStream> {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw StepFailure("socketpair");
        ++connections;
        OwnedStream host = co_await quellink::SocketStream::adopt(ends[0], "host");
        OwnedStream phone = co_await quellink::SocketStream::adopt(ends[1], "device");
        // Shared ownership lets the device's detached task keep its end open after this coroutine
        // has returned the host's.
        std::shared_ptr<quellink::ReadWrite> shared(std::move(phone));
        asio::co_spawn(co_await asio::this_coro::executor, device(shared), asio::detached);
        co_return host;
    });
}

// The task with shortened waits, as the session starts it.
AxHandle started(asio::any_io_executor executor, ConnectFunction connect, Recorded& recorded,
                 std::optional<Restarter> restarter) {
    AxHandle handle;
    handle.pending = std::make_shared<std::vector<std::uint64_t>>();
    handle.reply = recorded.reply;
    handle.requests = makeRequestChannel(executor);
    handle.task = TaskHandle::spawn(executor, run(30s, std::move(connect), handle.requests, recorded.reply, recorded.log,
                                                  handle.pending, std::move(restarter), quick()));
    return handle;
}

// Never says a word; keeps the connection until the host leaves.
Awaitable<void> silent(std::shared_ptr<quellink::ReadWrite> stream) {
    // What the host sends is read and thrown away, so its writes go through and only the answers
    // are missing. A read of 0 is the host closing its end, an IoError a broken connection; both
    // end the task quietly.
    std::vector<std::uint8_t> buffer(4096);
    try {
        while (co_await stream->read(buffer) > 0) {
        }
    } catch (const quellink::IoError&) {
    }
}

// The error texts tell how far the task had got: request 1 fails on the first silence, request 2
// on the second one after the restart, and request 3 gets the second text again without another
// connection.
TEST(AccessibilityConversation, ASilentServiceIsRestartedOnceThenGivenUp) {
    Recorded recorded;
    int connections = 0;
    int restarts = 0;
    Restarter restarter;
    restarter.restart = std::make_shared<std::function<Awaitable<std::string>()>>([&restarts]() -> Awaitable<std::string> {
        ++restarts;
        co_return std::string("axauditd [812]");
    });
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        // The task takes the restarter by value, so the due() check at the end of the test depends
        // on copies sharing the record of a restart.
        AxHandle handle = started(executor, pairs(silent, connections), recorded, restarter);
        handle.request(1, {{"op", "ax_tree"}}, recorded.reply);
        co_await recorded.until(1);
        // After the restart the second connection is as silent.
        handle.request(2, {{"op", "ax_tree"}}, recorded.reply);
        co_await recorded.until(2);
        // While the task lingers a request is answered at once.
        handle.request(3, {{"op", "ax_press"}, {"pid", 5}, {"object", "+42"}}, recorded.reply);
        co_await recorded.until(3);
        // No close is called here: the task ends by itself when its linger has run out.
        co_await handle.task.join();
    }());
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(restarts, 1);
    const std::string once = R"({"error":"the device's accessibility service isn't answering"})";
    const std::string twice = nlohmann::json{{"error", notAnsweringRestarted}}.dump();
    EXPECT_EQ(recorded.answers, (std::vector<std::pair<std::uint64_t, std::string>>{{1, once}, {2, twice}, {3, twice}}));
    EXPECT_EQ(recorded.logged,
              (std::vector<std::string>{"accessibility: connected; waiting for the device's tree",
                                        "accessibility: the device's service isn't answering; restarting it",
                                        "accessibility: restarted the device's service (axauditd [812])",
                                        "accessibility: connected; waiting for the device's tree",
                                        "accessibility: stopped (" + std::string(notAnsweringRestarted) + ")"}));
    EXPECT_FALSE(restarter.due()) << "the restart counts for every task of the connection";
}

// Answers the version call, refuses every press (kind 4), confirms the
// goodbye, and records the selectors it was sent.
Awaitable<void> refusing(std::shared_ptr<quellink::ReadWrite> stream, std::vector<std::string>& seen) {
    for (;;) {
        dtx::Frame frame;
        try {
            frame = co_await dtx::readFrame(*stream, dtx::frameLimit);
        } catch (const quellink::IoError&) {
            co_return;
        }
        auto selector = frame.selector().value_or("?");
        seen.push_back(selector);
        if (selector == "deviceAPIVersion") {
            auto bytes = dtx::reply(frame, PropertyList(27));
            co_await quellink::writeAll(*stream, bytes);
        } else if (selector == "processDataFromHost:") {
            auto refusal = dtx::reply(frame, std::nullopt);
            // dtx::reply has built an ordinary empty reply to this frame; overwriting its kind,
            // the byte at 48 - 16 = 32, turns it into a refusal. The length and the link to the
            // request stay as they were.
            refusal[48 - 16] = dtx::refusalKind;
            co_await quellink::writeAll(*stream, refusal);
        } else if (frame.expectsReply) {
            // An empty reply is enough for the other calls, and it is what confirms the goodbye. A
            // frame that expects no reply gets none.
            auto bytes = dtx::reply(frame, std::nullopt);
            co_await quellink::writeAll(*stream, bytes);
        }
    }
}

TEST(AccessibilityConversation, PressesAreRefusedOneAtATimeAndTheGoodbyeIsConfirmed) {
    Recorded recorded;
    int connections = 0;
    std::vector<std::string> seen;
    auto device = [&seen](std::shared_ptr<quellink::ReadWrite> stream) { return refusing(stream, seen); };
    tolvane::testing::runAwaitable([&]() -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        AxHandle handle = started(executor, pairs(device, connections), recorded, std::nullopt);
        // An object ID of 0, a negative one and a pid of 0 are malformed and get that error even
        // though the device hasn't answered yet. Request 4 is well formed, plus sign included, so
        // it gets the error about the device instead.
        handle.request(1, {{"op", "ax_press"}, {"pid", 812}, {"object", 0}}, recorded.reply);
        handle.request(2, {{"op", "ax_press"}, {"pid", 812}, {"object", "-42"}}, recorded.reply);
        handle.request(3, {{"op", "ax_press"}, {"pid", 0}, {"object", 42}}, recorded.reply);
        // Before the device has said anything.
        handle.request(4, {{"op", "ax_press"}, {"pid", 812}, {"object", "+42"}}, recorded.reply);
        co_await recorded.until(4);
        while (seen.size() < 3) co_await quellink::sleepFor(5ms);
        // The third frame seen is clientNeedsAccessibility:, which follows the version call, so a
        // press now goes out instead of failing as request 4 did.
        handle.request(5, {{"op", "ax_press"}, {"pid", 812}, {"object", 42}}, recorded.reply);
        // Press 5 is still in flight, so 6 is turned down at once and its answer comes before the
        // refusal of 5 in the list below.
        handle.request(6, {{"op", "ax_press"}, {"pid", 812}, {"object", "43"}}, recorded.reply);
        co_await recorded.until(6);
        handle.close();
        co_await handle.task.join();
    }());
    const std::string malformed = R"({"error":"ax_press needs the element's pid and object ID"})";
    EXPECT_EQ(recorded.answers,
              (std::vector<std::pair<std::uint64_t, std::string>>{
                  {1, malformed},
                  {2, malformed},
                  {3, malformed},
                  {4, R"({"error":"the device's accessibility service hasn't answered yet"})"},
                  {6, R"({"error":"another press is waiting for the device"})"},
                  {5, R"({"pressed":false,"refused":true})"}}));
    // One processDataFromHost: stands here for six requests, as only press 5 reached the device.
    // The second clientNeedsAccessibility: is the goodbye that close brings about.
    EXPECT_EQ(seen, (std::vector<std::string>{"_notifyOfPublishedCapabilities:", "deviceAPIVersion",
                                              "clientNeedsAccessibility:", "processDataFromHost:",
                                              "clientNeedsAccessibility:"}));
    EXPECT_EQ(std::count(recorded.logged.begin(), recorded.logged.end(), "accessibility: the device refused the press"), 1);
    EXPECT_EQ(std::count(recorded.logged.begin(), recorded.logged.end(),
                         "accessibility: the device didn't confirm the goodbye"),
              0);
}

}  // namespace
}  // namespace tolvane::bridge::ax
