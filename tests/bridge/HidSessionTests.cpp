// What Hid::apply sends for each command, read by a device-side RemoteXPC
// connection (nghttp2) over a socket pair that records every message body.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "BridgeRecorder.h"
#include "ConnectionAttempt.h"
#include "SessionTestTunnel.h"
#include "HidSession.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/XPCObject.h"
#include "Deadlines.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using quellink::Awaitable;
using quellink::xpc::XPCMessage;
using quellink::xpc::XPCObject;
using tolvane::testing::runAwaitable;

// The device's end of one HID service connection: it keeps the payload of
// every message, and answers a connected-services request with no service.
class RecordingService {
public:
    RecordingService() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd_ = ends[0];
        connection_ = std::make_unique<appledevice::RemoteXpcConnection>(ends[1], std::make_shared<Handler>(*this));
        thread_ = tolvane::testing::EndingThread([this] { connection_->serve(); });
    }
    ~RecordingService() { close(); }

    void close() {
        if (!thread_.joinable()) return;
        connection_->stop();
        thread_.join();
    }
    int takeHostEnd() { return std::exchange(hostEnd_, -1); }

    // The payloads once `count` have arrived (or what came in 20 seconds).
    std::vector<std::string> payloads(std::size_t count) const {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 20s, [&] { return payloads_.size() >= count; });
        return payloads_;
    }

private:
    struct Handler : appledevice::RemoteXpcConnection::Handler {
        explicit Handler(RecordingService& owner) : owner(owner) {}
        void onMessage(appledevice::RemoteXpcConnection& connection, std::uint32_t, const XPCMessage& message) override {
            if (!message.message || !message.message->dictionary() || message.message->dictionary()->size() == 0)
                return;
            const XPCObject* payload = message.message->dictionary()->find("payload");
            {
                std::lock_guard lock(owner.mutex_);
                owner.payloads_.push_back(payload ? payload->debugText() : "");
            }
            owner.arrived_.notify_all();
            if (payload && payload->dictionary() && payload->dictionary()->find("connectedServices"))
                connection.sendDictionary(
                    3, PlistDictionary{{"connectedServices", PropertyList(PropertyList::Array{})}},
                    message.messageId.value_or(0));
        }
        RecordingService& owner;
    };

    int hostEnd_ = -1;
    std::unique_ptr<appledevice::RemoteXpcConnection> connection_;
    tolvane::testing::EndingThread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> payloads_;
};

struct HidBench {
    RecordingService indigo;
    RecordingService universal;
    testing::BridgeRecorder recorder;

    displays::Shown display(bool primary) const {
        displays::Shown shown;
        shown.displayId = 2;
        shown.primary = primary;
        return shown;
    }

    // Applies the commands on a Hid with both clients and the route; the
    // failure texts in order ("" for success). The connections stay open
    // until the services have read the messages they expect: a device may
    // drop what it hadn't read when the host leaves.
    std::vector<std::string> apply(TouchRoute route, std::vector<Command> commands, std::size_t toIndigo,
                                   std::size_t toUniversal) {
        return runAwaitable([&]() -> Awaitable<std::vector<std::string>> {
            // Named arguments: g++ 12 destroys the temporaries of a co_await
            // expression twice.
            const std::string indigoLabel = "indigo";
            const std::string universalLabel = "universal";
            const int indigoFd = indigo.takeHostEnd();
            const int universalFd = universal.takeHostEnd();
            auto indigoStream = co_await quellink::SocketStream::adopt(indigoFd, indigoLabel);
            auto indigoClient = co_await quellink::hid::IndigoHidClient::fromStream(std::move(indigoStream));
            auto universalStream = co_await quellink::SocketStream::adopt(universalFd, universalLabel);
            auto universalClient = co_await quellink::hid::UniversalHidServiceClient::fromStream(std::move(universalStream));
            Hid hid(std::move(indigoClient), std::move(universalClient), display(true), route, recorder.callbacks());
            std::vector<std::string> failures;
            for (const Command& command : commands) {
                try {
                    co_await hid.apply(command);
                    failures.emplace_back();
                } catch (const StepFailure& failure) {
                    failures.push_back(failure.text());
                }
            }
            indigo.payloads(toIndigo);
            universal.payloads(toUniversal);
            co_return failures;
        }());
    }
};

TEST(HidSession, CommandsBecomeIndigoEvents) {
    HidBench bench;
    std::vector<std::string> failures = bench.apply(
        TouchRoute::surface(257),
        {command::Key{40, true}, command::Key{40, false}, command::Button{12, 233, true}, command::Scroll{0, 3, 0, 2},
         command::Vendor{0xFF61, 0x5B, {1, 2}}, command::KeyFrame{}, command::ProfileChange{},
         command::Request{7, R"({"op":"x"})"}},
        5, 0);
    EXPECT_EQ(failures, std::vector<std::string>(8, ""));
    EXPECT_EQ(bench.indigo.payloads(5),
              (std::vector<std::string>{
                  R"(Dictionary({"usageCode": UInt64(40), "state": UInt64(1)}))",
                  R"(Dictionary({"usageCode": UInt64(40), "state": UInt64(2)}))",
                  R"(Dictionary({"state": UInt64(1), "usagePage": UInt64(12), "usageCode": UInt64(233)}))",
                  R"(Dictionary({"point": Dictionary({"x": Double(0.0), "y": Double(3.0), "z": Double(0.0)}), "phase": UInt64(2), "momentum": UInt64(0), "target": UInt64(0)}))",
                  R"(Dictionary({"usagePage": UInt64(65377), "usage": UInt64(91), "version": UInt64(0), "data": Data([1, 2])}))",
              }));
}

TEST(HidSession, TouchesOnASurfaceAreMultitouchReports) {
    HidBench bench;
    std::vector<std::string> failures = bench.apply(
        TouchRoute::surface(301), {command::Touch{{Contact{0, 1, 0x0102, 0x0304}}},
                                   command::Touch{{Contact{1, 1, 5, 5}, Contact{2, 1, 6, 6}, Contact{1, 1, 7, 7}}},
                                   command::Touch{{Contact{0, 0, 0x0102, 0x0304}}}},
        0, 2);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "touch: CoreDevice(DuplicateTouchscreenContactIdentity(1))");
    EXPECT_EQ(failures[2], "");
    std::vector<std::string> sent = bench.universal.payloads(2);
    ASSERT_EQ(sent.size(), 2u) << "the refused report is not sent";
    EXPECT_EQ(sent[0].rfind(R"(Dictionary({"send": Dictionary({"_0": Data([9, 1, 5, 192, 2, 1, 4, 3, 0,)", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find(R"("_1": UInt64(301))"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].rfind(R"(Dictionary({"send": Dictionary({"_0": Data([9, 1, 5, 0, 2, 1, 4, 3, 0,)", 0), 0u) << sent[1];
    EXPECT_TRUE(bench.indigo.payloads(0).empty());
    // The touch-down and its touch-up are logged.
    std::vector<std::string> logs = bench.recorder.events(3);
    ASSERT_EQ(logs.size(), 2u) << ::testing::PrintToString(logs);
    EXPECT_EQ(logs[0].rfind("0 touch down (1 finger) to Surface(301), written in ", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1].rfind("0 touch up after ", 0), 0u) << logs[1];
}

TEST(HidSession, TouchesOnIndigoAreDigitizerFrames) {
    HidBench bench;
    std::vector<std::string> failures = bench.apply(
        TouchRoute::indigo(2),
        {// Lifted fingers while no gesture runs: nothing is sent.
         command::Touch{{Contact{0, 0, 100, 100}}},
         // Repeated identities are fine here: the lowest touching ones count.
         command::Touch{{Contact{3, 1, 65535, 0}, Contact{1, 1, 0, 65535}, Contact{1, 1, 9, 9}}},
         command::Touch{{Contact{0, 0, 0, 0}}}},
        2, 0);
    EXPECT_EQ(failures, std::vector<std::string>(3, ""));
    EXPECT_EQ(bench.indigo.payloads(2),
              (std::vector<std::string>{
                  R"(Dictionary({"pointOne": Dictionary({"x": Double(0.0), "y": Double(1.0)}), "pointTwo": Dictionary({"x": Double(0.0001373311970702678), "y": Double(0.0001373311970702678)}), "eventType": UInt64(0), "edge": UInt64(3), "target": UInt64(2)}))",
                  R"(Dictionary({"pointOne": Dictionary({"x": Double(0.0), "y": Double(1.0)}), "pointTwo": Dictionary({"x": Double(0.0001373311970702678), "y": Double(0.0001373311970702678)}), "eventType": UInt64(2), "edge": UInt64(3), "target": UInt64(2)}))",
              }));
    EXPECT_TRUE(bench.universal.payloads(0).empty());
}

TEST(HidSession, AReconnectionTheDeviceDoesNotAnswerGivesAHidWithoutServices) {
    struct Case {
        bool primary;
        TouchRoute route;
    };
    for (const Case& c : {Case{true, TouchRoute::surface(257)}, Case{false, TouchRoute::indigo(2)}}) {
        testing::BridgeRecorder recorder;
        int peer = -1;
        std::optional<Hid> again;
        runAwaitable([&]() -> Awaitable<void> {
            auto rsd = testing::handshakeWith(
                {"com.apple.coredevice.hid.indigo", "com.apple.coredevice.hid.universalhidservice"});
            Tunnel tunnel = co_await testing::silentTunnel(std::move(rsd), peer);
            displays::Shown display;
            display.displayId = 2;
            display.primary = c.primary;
            Hid current(std::nullopt, std::nullopt, display, TouchRoute::surface(999), recorder.callbacks());
            again.emplace(co_await current.reconnect(tunnel));
        }());
        ::close(peer);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->hasIndigo());
        EXPECT_FALSE(again->hasUniversal());
        EXPECT_EQ(again->route(), c.route);
        EXPECT_EQ(again->display().displayId, 2);
        EXPECT_EQ(recorder.events(2), std::vector<std::string>{"6 the device's HID services didn't answer"});
        EXPECT_TRUE(recorder.events(1).empty()) << "no input ready without a service";
    }
}

}  // namespace
}  // namespace tolvane::bridge::session
