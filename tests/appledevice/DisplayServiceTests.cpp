// The virtual iPhone's display service as the host's start requests reach
// it: the format it chooses from the offer and the profile, the requests it
// refuses, the streams its status lists with their client sessions, and a
// stream that ends once its host has been quiet for the stream's time-out,
// and what a stream costs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Deadlines.h"
#include "TestSupport.h"
#include "StreamOffer.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DisplayService.h"
#include "appledevice/TunnelServices.h"
#include "protocols/displaystream/DisplayServiceClient.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/xpc/CoreDeviceFixture.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {
namespace {

namespace displaystream = quellink::displaystream;
namespace negotiation = quellink::displaystream::negotiation;
using Clock = std::chrono::steady_clock;

int udpOnLoopback(std::uint16_t port, std::uint16_t* bound = nullptr) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (bound) *bound = ntohs(address.sin_port);
    return fd;
}

struct Device {
    tolvane::testing::TempDir home;
    DeviceScreen screen{home.path(), "iPhone18,3"};
    MediaStreams streams;
    ServiceNetwork network;
    int host = -1;  // where the video goes: a UDP socket that never answers
    std::uint16_t hostPort = 0;

    Device() {
        network.deviceAddress = "127.0.0.1";
        network.hostAddress = "127.0.0.1";
        network.bindUdp = [](std::uint16_t port) { return udpOnLoopback(port); };
        host = udpOnLoopback(0, &hostPort);
    }
    ~Device() {
        streams.stopAll();
        ::close(host);
    }

    // A start request as it arrives: the host's parameters as a property list.
    PlistDictionary start(const Uuid& session, std::vector<std::uint8_t> offer, std::uint64_t display = 1,
                          std::uint64_t timeout = 10, bool audio = false) {
        auto parameters = audio ? displaystream::buildStartAudioParameters("127.0.0.1", hostPort, "127.0.0.1", 50000,
                                                                           offer, 140, session)
                                : displaystream::buildStartVideoParameters("127.0.0.1", hostPort, "127.0.0.1", 50001,
                                                                           offer, 140, session, display);
        parameters.set("timeout", quellink::xpc::XPCObject(timeout));
        return streams.start(quellink::xpc::XPCObject(std::move(parameters)).toPlist(), &screen, network);
    }
};

std::vector<std::uint8_t> offerWith(bool hevc, std::int64_t mode) {
    std::vector<std::uint8_t> blob = bridge::stream::rebuilt(negotiation::buildScreenMediaBlob(1, 2), !hevc);
    return negotiation::buildOfferPlist("CALL", negotiation::CallInfoBlob{}, blob, mode);
}

std::string streamConfigText(const PlistDictionary& answer) {
    const PropertyList* output = answer.find("CoreDevice.output");
    if (!output) return "error";
    const PropertyList* config = output->dictionary()->find("connection")->dictionary()->find("streamConfig");
    const PlistDictionary& values = *config->dictionary();
    return std::to_string(*values.find("TxPayloadType")->int64()) + " " +
           std::to_string(*values.find("CustomWidth")->int64()) + "x" +
           std::to_string(*values.find("CustomHeight")->int64()) + " " + std::to_string(*values.find("Framerate")->int64());
}

std::string errorText(const PlistDictionary& answer) {
    const PropertyList* error = answer.find("CoreDevice.error");
    if (!error) return "(no error)";
    return *error->dictionary()->find("userInfo")->dictionary()->find("NSLocalizedDescription")->string();
}

TEST(DisplayService, ChoosesHevcWhenOfferedAndSizesByProfile) {
    Device device;
    int width = device.screen.picture().width & ~1;
    int height = device.screen.picture().height & ~1;
    struct Case {
        bool hevc;
        std::int64_t mode;
        std::string config;
    };
    const Case cases[] = {
        {true, 7, "100 " + std::to_string(width) + "x" + std::to_string(height) + " 60"},
        {false, 7, "123 " + std::to_string(width) + "x" + std::to_string(height) + " 60"},
        {true, 5,
         "100 " + std::to_string((width / 2) & ~1) + "x" + std::to_string((height / 2) & ~1) + " 30"},
    };
    for (const auto& c : cases) {
        PlistDictionary answer = device.start(Uuid::random(), offerWith(c.hevc, c.mode));
        EXPECT_EQ(streamConfigText(answer), c.config) << errorText(answer);
    }
    EXPECT_EQ(device.streams.list().size(), 3u);
    device.streams.stopAll();
    EXPECT_TRUE(device.streams.list().empty());
}

TEST(DisplayService, RefusesWhatItCannotSendAndWhatItIsToldTo) {
    Device device;
    Uuid session = Uuid::random();
    EXPECT_EQ(errorText(device.start(session, {})).rfind("The negotiator offer can't be read: ", 0), 0u);
    EXPECT_EQ(errorText(device.start(session, offerWith(true, 7), 2)), "There is no display 2.");
    device.streams.setRefusal(StreamRefusal::HighQuality);
    EXPECT_EQ(errorText(device.start(session, offerWith(true, 7))), "The high-quality stream isn't available now.");
    EXPECT_NE(streamConfigText(device.start(session, offerWith(true, 5))), "error");
    device.streams.setRefusal(StreamRefusal::VideoAlone);
    Uuid other = Uuid::random();
    EXPECT_EQ(errorText(device.start(other, offerWith(true, 5))), "The video stream needs its audio stream.");
    EXPECT_EQ(errorText(device.start(other, {}, 1, 10, true)), "(no error)");
    EXPECT_EQ(errorText(device.start(other, offerWith(true, 5))), "(no error)");
    device.streams.setRefusal(StreamRefusal::Busy);
    EXPECT_EQ(errorText(device.start(other, offerWith(true, 5))), "The device microphone or camera is currently in use.");
}

TEST(DisplayService, ListsItsStreamsWithTheirSessions) {
    Device device;
    Uuid session = Uuid::random();
    ASSERT_EQ(errorText(device.start(session, offerWith(true, 7))), "(no error)");
    PlistDictionary status = device.streams.status();
    EXPECT_EQ(*status.find("running")->boolean(), true);
    const auto& sessions = *status.find("sessions")->array();
    ASSERT_EQ(sessions.size(), 1u);
    const PropertyList* uuid = sessions[0].dictionary()->find("connection")->dictionary()->find("options")
                                   ->dictionary()->find("avcMediaStreamOptionClientSessionID")->dictionary()->find("uuid");
    EXPECT_EQ(Uuid::parse(*uuid->string()), session);
    device.streams.stopAll();
    EXPECT_EQ(*device.streams.status().find("running")->boolean(), false);
}

TEST(DisplayService, AStreamWhoseHostIsQuietEndsAfterItsTimeout) {
    Device device;
    Uuid session = Uuid::random();
    auto started = Clock::now();
    ASSERT_EQ(errorText(device.start(session, offerWith(true, 5), 1, 1)), "(no error)");
    ASSERT_EQ(errorText(device.start(session, {}, 1, 1, true)), "(no error)");
    // Both run until the host has been quiet for a second; on a loaded
    // machine that second may be over by now, and they may be gone.
    const auto listed = device.streams.list().size();
    if (Clock::now() - started < std::chrono::seconds(1)) {
        EXPECT_EQ(listed, 2u);
    }
    auto deadline = started + std::chrono::seconds(20);
    while (!device.streams.list().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(device.streams.list().empty()) << "the video stream and its audio leg end together";
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));
}

int threadsNow() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A mirror holds a virtual device's share of the machine, however many cores
// it has: the encoder's two threads, the scaler's and the sender's own, and
// no pool sized to the machine (one held dozens of threads and hundreds of MB
// for each mirror, and the tests run several virtual devices a core).
// Counted once the first picture has reached the host.
TEST(DisplayService, AMirrorHoldsAFewThreadsWhateverTheMachine) {
    for (const bool hevc : {true, false}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        Device device;
        const int before = threadsNow();
        ASSERT_EQ(errorText(device.start(Uuid::random(), offerWith(hevc, 7))), "(no error)");
        tolvane::testing::readsEndAfter(device.host);
        std::uint8_t datagram[2048];
        ssize_t got = 0;
        // RTP of the stream's payload type, not the sender's reports.
        while ((got = ::recv(device.host, datagram, sizeof datagram, 0)) >= 2 &&
               (datagram[1] & 0x7f) != (hevc ? 100 : 123)) {
        }
        ASSERT_GE(got, 2) << "no picture reached the host";
        EXPECT_LE(threadsNow() - before, 10);
    }
}

// Clients send a start and a stop by their feature alone or with their
// action beside it (the platform's own tools send both): the service takes
// each form, over its RemoteXPC connection as the host reaches it.
TEST(DisplayService, TakesTheStartAndTheStopByTheirFeatureAloneOrWithTheirAction) {
    namespace coredevice = quellink::coredevice;
    Device device;
    DeviceState state{DeviceHome(device.home.path() / "iphone"), DeviceIdentity{}};
    state.attachScreen(&device.screen);
    struct Form {
        const char* name;
        bool withAction;
    };
    for (const Form form : {Form{"the feature alone", false}, Form{"the feature with its action", true}}) {
        SCOPED_TRACE(form.name);
        // A connection of its own for each client.
        coredevice::fixture::HandlerEnd end(displayServiceHandler(state, device.network));
        const int hostEnd = end.hostEnd;
        auto parameters = displaystream::buildStartVideoParameters("127.0.0.1", device.hostPort, "127.0.0.1", 50001,
                                                                   offerWith(true, 5), 140, Uuid::random(), 1);
        PlistDictionary stopAll;
        stopAll.set("stopAll", PropertyList(true));
        auto exchange = [](int fd, quellink::xpc::XPCDictionary start, PropertyList stop, bool withAction,
                           DeviceState& device) -> quellink::Awaitable<std::string> {
            auto client = co_await coredevice::CoreDeviceServiceClient::create(
                co_await quellink::SocketStream::adopt(fd, "displayservice"));
            std::string seen;
            try {
                PropertyList started;
                if (withAction)
                    started = co_await client.invokeWithAction(displaystream::startMediaStreamFeature,
                                                               displaystream::startMediaStreamAction, std::move(start));
                else
                    started = co_await client.invoke(displaystream::startMediaStreamFeature, std::move(start));
                seen += started.dictionary() && started.dictionary()->find("connection") ? "started" : "no connection";
            } catch (const quellink::QuellinkError& error) {
                seen += "start refused: " + error.debugText();
            }
            seen += ", " + std::to_string(device.mediaStreams().list().size()) + " streaming";
            try {
                if (withAction)
                    co_await client.invokeWithPlistAction(displaystream::stopMediaStreamFeature,
                                                          displaystream::stopMediaStreamAction, stop);
                else
                    co_await client.invokeWithPlist(displaystream::stopMediaStreamFeature, stop);
                seen += ", stopped";
            } catch (const quellink::QuellinkError& error) {
                seen += ", stop refused: " + error.debugText();
            }
            co_return seen + ", " + std::to_string(device.mediaStreams().list().size()) + " streaming";
        };
        EXPECT_EQ(tolvane::testing::runAwaitable(
                      exchange(hostEnd, std::move(parameters), PropertyList(std::move(stopAll)), form.withAction, state)),
                  "started, 1 streaming, stopped, 0 streaming");
    }
    state.attachScreen(nullptr);
}

}  // namespace
}  // namespace tolvane::appledevice
