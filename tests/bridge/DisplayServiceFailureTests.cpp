// The screen stream's and the display reader's failures against services
// that are missing or never answer: the texts they end with, their time
// limits, and a read after a failure connecting again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "BridgeRecorder.h"
#include "Displays.h"
#include "LoopbackListener.h"
#include "RunAwaitable.h"
#include "ScreenStream.h"
#include "SessionTestTunnel.h"
#include "StepFailure.h"
#include "Deadlines.h"

namespace tolvane::bridge {
namespace {

using bridge::testing::BridgeRecorder;
using Clock = std::chrono::steady_clock;

// A TCP service on 127.0.0.1 that takes connections and never says a word.
class SilentService {
public:
    SilentService() : fd_(tolvane::testing::listenOnLoopback(port_)) {
        thread_ = tolvane::testing::EndingThread([this] {
            for (;;) {
                int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                ++accepted_;
                std::lock_guard lock(mutex_);
                clients_.push_back(client);
            }
        });
    }
    ~SilentService() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int client : clients_) ::close(client);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    std::uint16_t port_ = 0;
    int fd_;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    tolvane::testing::EndingThread thread_;
};

// A link that opens device ports on 127.0.0.1, and a handshake listing
// these services on the silent one's port.
Link loopbackLink() {
    Link::CoreDevice coreDevice;
    coreDevice.host = asio::ip::make_address_v6("::ffff:127.0.0.1").to_bytes();
    coreDevice.device = coreDevice.host;
    return Link(coreDevice);
}

quellink::rsd::RsdHandshake listing(std::vector<std::string> names, std::uint16_t port) {
    quellink::rsd::RsdHandshake rsd;
    for (auto& name : names) rsd.services[name] = quellink::rsd::RsdService{"entitlement", port, true, {}, {}};
    return rsd;
}

template <class T>
std::string failureOf(quellink::Awaitable<T> operation) {
    return tolvane::testing::runAwaitable([](quellink::Awaitable<T> inner) -> quellink::Awaitable<std::string> {
        try {
            co_await std::move(inner);
        } catch (const StepFailure& failure) {
            co_return failure.text();
        }
        co_return "(no failure)";
    }(std::move(operation)));
}

TEST(DisplayReaderFailure, ASilentServiceTimesOutAndTheNextReadConnectsAgain) {
    SilentService service;
    auto texts = tolvane::testing::runAwaitable([](std::uint16_t port) -> quellink::Awaitable<std::vector<std::string>> {
        displays::DisplayReader reader(loopbackLink(), listing({"com.apple.coredevice.deviceinfo"}, port));
        std::vector<std::string> out;
        for (int i = 0; i < 2; ++i) {
            auto started = Clock::now();
            try {
                co_await reader.read();
                out.push_back("(read)");
            } catch (const StepFailure& failure) {
                out.push_back(failure.text());
            }
            if (Clock::now() - started < std::chrono::seconds(3)) out.push_back("too early");
        }
        co_return out;
    }(service.port()));
    EXPECT_EQ(texts, (std::vector<std::string>{"getdisplayinfo didn't answer within 3 s",
                                               "getdisplayinfo didn't answer within 3 s"}));
    EXPECT_EQ(service.accepted(), 2);
}

TEST(DisplayReaderFailure, AMissingServiceIsNamed) {
    EXPECT_EQ(failureOf(displays::DisplayReader(loopbackLink(), listing({}, 0)).read()),
              "com.apple.coredevice.deviceinfo is not available on this device");
}

TEST(ScreenStreamFailure, AStartWithoutADisplayServiceSaysSo) {
    Link link = loopbackLink();
    quellink::rsd::RsdHandshake rsd = listing({}, 0);
    BridgeRecorder recorder;
    Callbacks callbacks = recorder.callbacks();
    std::string text = failureOf(stream::Media::start(link, rsd, callbacks, displays::Shown{}, Uuid::random(), false));
    EXPECT_EQ(text.rfind("no display service: ServiceNotFound", 0), 0u) << text;
}

TEST(ScreenStreamFailure, AReleaseThatIsNotConfirmedIsLoggedAndFalse) {
    SilentService service;
    struct Case {
        std::vector<std::string> services;
        std::string log;
    };
    const Case cases[] = {
        {{"com.apple.coredevice.displayservice"},
         "screen stream release timed out; waiting for the device's 10 s stream timeout"},
        {{}, "could not confirm screen stream release: display connection: ServiceNotFound"},
    };
    for (const auto& c : cases) {
        BridgeRecorder recorder;
        Link link = loopbackLink();
        quellink::rsd::RsdHandshake rsd = listing(c.services, service.port());
        Callbacks callbacks = recorder.callbacks();
        Uuid session = Uuid::random();
        auto started = Clock::now();
        bool released = tolvane::testing::runAwaitable(stream::stopOnTunnel(link, rsd, callbacks, session));
        EXPECT_FALSE(released);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(6));
        std::vector<std::string> logs = recorder.events(TB_EVENT_LOG);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("0 " + c.log, 0), 0u) << logs[0];
    }
}

}  // namespace
}  // namespace tolvane::bridge
