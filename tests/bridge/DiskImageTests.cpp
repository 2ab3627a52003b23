#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "BridgeRecorder.h"
#include "ConnectionAttempt.h"
#include "DiskImage.h"
#include "DiskImageBundle.h"
#include "FakeSigningServer.h"
#include "HeldPort.h"
#include "LoopbackTunnelServices.h"
#include "RunAwaitable.h"
#include "ScriptedCryptexd.h"
#include "SessionTestTunnel.h"
#include "StepFailure.h"
#include "TestSupport.h"
#include "appledevice/CryptexdService.h"
#include "protocols/cryptexd/Cryptex1Assets.h"
#include "protocols/cryptexd/Tss.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::ddi {
namespace {

using namespace std::chrono_literals;
using bridge::testing::BridgeRecorder;
using bridge::testing::handshakeWith;
using quellink::QuellinkError;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScopedEnv;

namespace diskimage = tolvane::testing::diskimage;

TEST(DiskImage, AnAppleTvIsKnownByItsClassOrElseItsProductType) {
    struct Case {
        std::optional<std::string> deviceClass;
        std::optional<std::string> productType;
        bool tv;
    };
    const Case cases[] = {
        {"AppleTV", std::nullopt, true},
        {"appletv", "iPhone18,3", true},       // the class decides
        {"iPhone", "AppleTV14,1", false},      // the class decides
        {std::nullopt, "AppleTV14,1", true},
        {std::nullopt, "AppleTV", true},
        {std::nullopt, "appletv14,1", false},  // letter case as written
        {std::nullopt, "Apple", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTv(c.deviceClass, c.productType), c.tv)
            << c.deviceClass.value_or("-") << " " << c.productType.value_or("-");
}

TEST(DiskImage, TheDeviceHasItsDeveloperServicesWithTheDisplayService) {
    EXPECT_TRUE(mounted(handshakeWith({"com.apple.coredevice.displayservice"})));
    EXPECT_FALSE(mounted(handshakeWith({"com.apple.coredevice.appservice", "com.apple.instruments.dtservicehub"})));
}

TEST(DiskImage, XcodesFolderFollowsThePlatform) {
    const std::string ios = "/Library/Developer/DeveloperDiskImages/iOS_DDI/Restore";
    const std::string tvos = "/Library/Developer/DeveloperDiskImages/tvOS_DDI/Restore";
    const std::string watchos = "/Library/Developer/DeveloperDiskImages/watchOS_DDI/Restore";
    struct Case {
        std::vector<std::pair<std::string, std::string>> properties;
        std::string folder;
    };
    const Case cases[] = {
        {{{"DeviceClass", "iPhone"}}, ios},
        {{{"DeviceClass", "Watch"}}, watchos},
        {{{"DeviceClass", "WATCH"}}, watchos},
        {{{"DeviceClass", "Watches"}}, ios},
        {{{"DeviceClass", "iPhone"}, {"ProductType", "Watch6,1"}}, ios},  // a present class wins
        {{{"ProductType", "Watch6,1"}}, watchos},
        {{{"ProductType", "watch6,1"}}, ios},
        {{{"DeviceClass", "appletv"}}, tvos},
        {{{"DeviceClass", "AppleTV"}}, tvos},
        {{{"ProductType", "AppleTV14,1"}}, tvos},
        {{{"ProductType", "AppleT"}}, ios},
        {{}, ios},
    };
    ScopedEnv unset("TOLVANE_DEVELOPER_DISK_IMAGES", nullptr);
    for (const auto& c : cases) {
        auto rsd = handshakeWith({}, c.properties);
        EXPECT_EQ(xcodeDdi(rsd), c.folder) << (c.properties.empty() ? "-" : c.properties.front().second);
    }
    // A device class that is no text counts as absent.
    auto numbered = handshakeWith({}, {{"ProductType", "Watch6,1"}});
    numbered.properties["DeviceClass"] = PropertyList(std::int64_t{3});
    EXPECT_EQ(xcodeDdi(numbered), watchos);

    ScopedEnv root("TOLVANE_DEVELOPER_DISK_IMAGES", "/tmp/images");
    EXPECT_EQ(xcodeDdi(handshakeWith({}, {{"DeviceClass", "AppleTV"}})), "/tmp/images/tvOS_DDI/Restore");
}

TEST(DiskImage, TheBundlesVersionIsItsInformationPropertyListsBundleVersion) {
    quellink::cryptexd::assets::Cryptex1Assets assets;
    auto info = [](const PlistDictionary& dictionary) {
        std::string xml = PropertyList(dictionary).xml();
        return std::vector<std::uint8_t>(xml.begin(), xml.end());
    };
    assets.info = info({{"CFBundleVersion", PropertyList("27.0.1")}});
    EXPECT_EQ(version(assets), "27.0.1");
    auto binary = PropertyList(PlistDictionary{{"CFBundleVersion", PropertyList("9")}}).binary();
    assets.info = binary;
    EXPECT_EQ(version(assets), "9");
    assets.info = info({{"CFBundleVersion", PropertyList(std::int64_t{27})}});
    EXPECT_EQ(version(assets), std::nullopt);
    assets.info = info({});
    EXPECT_EQ(version(assets), std::nullopt);
    assets.info = {'n', 'o', 'p', 'e'};
    EXPECT_EQ(version(assets), std::nullopt);
}

TEST(DiskImage, AFailedInstallIsToldByWhatFailed) {
    ScopedEnv server("TOLVANE_SIGNING_SERVER", "http://signing.example/TSS/controller?action=2");
    const std::string unreached =
        "couldn't reach Apple's signing server (signing.example), which personalizes the developer disk image: is "
        "this computer online? (";
    using quellink::IoError;
    struct Case {
        QuellinkError error;
        std::string text;
    };
    const QuellinkError refused = QuellinkError::socket(IoError::fromErrno(ECONNREFUSED));
    const QuellinkError hostUnreachable = QuellinkError::socket(IoError::fromErrno(EHOSTUNREACH));
    const QuellinkError networkDown = QuellinkError::socket(IoError::fromErrno(ENETDOWN));
    const QuellinkError timedOut = QuellinkError::socket(IoError(IoError::Kind::TimedOut));
    const QuellinkError lookup = QuellinkError::socket(
        IoError(IoError::Kind::Other, "failed to lookup address information: Name or service not known"));
    const QuellinkError broken = QuellinkError::socket(IoError::fromErrno(EPIPE));
    const QuellinkError http(QuellinkError::Kind::Http, "too many redirects (>10)");
    const QuellinkError tss = QuellinkError::unexpectedResponse("TSS response missing REQUEST_STRING");
    const QuellinkError other = QuellinkError::unexpectedResponse("cryptex identity is missing Manifest");
    const Case cases[] = {
        {http, unreached + http.debugText() + ")"},
        {refused, unreached + refused.debugText() + ")"},
        {hostUnreachable, unreached + hostUnreachable.debugText() + ")"},
        {networkDown, unreached + networkDown.debugText() + ")"},
        {timedOut, unreached + timedOut.debugText() + ")"},
        {lookup, unreached + lookup.debugText() + ")"},
        {broken, "couldn't install the developer disk image: " + broken.debugText()},
        {tss,
         "Apple's signing server didn't personalize the developer disk image: unexpected response from device: TSS "
         "response missing REQUEST_STRING"},
        {other, "couldn't install the developer disk image: UnexpectedResponse(\"cryptex identity is missing Manifest\")"},
        {QuellinkError(QuellinkError::Kind::ImageNotMounted), "couldn't install the developer disk image: ImageNotMounted"},
    };
    for (const auto& c : cases) EXPECT_EQ(installError(c.error), c.text) << c.error.debugText();
}

// The virtual iPhone's services on ::1, reached through a CoreDevice link
// whose device address is ::1, with the session's handshake taken before
// the test changes anything.
struct Device {
    explicit Device(std::vector<appledevice::TunnelService> services, bool developerImage)
        : services(std::move(services), developerImage) {
        Ipv6Bytes loopback{};
        loopback[15] = 1;
        Link link(Link::CoreDevice{nullptr, loopback, loopback});
        auto handshake = [](Link link, std::uint16_t port) -> quellink::Awaitable<quellink::rsd::RsdHandshake> {
            quellink::OwnedStream stream = co_await link.connectToServicePort(port);
            co_return co_await quellink::rsd::RsdHandshake::create(std::move(stream));
        };
        auto rsd = runAwaitable(handshake(link, this->services.rsdPort()));
        tunnel.emplace(session::Tunnel{std::move(link), std::move(rsd), this->services.rsdPort(), true, std::nullopt});
    }

    // The outcome of a mount: its failure, or nothing.
    std::optional<StepFailure> mount(const std::string& folder, MountLimits limits = {}) {
        try {
            runAwaitable(ddi::mount(*tunnel, recorder.callbacks(), folder, limits));
        } catch (const StepFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    appledevice::DeviceState& state() { return services.state(); }

    tolvane::testing::LoopbackTunnelServices services;
    std::optional<session::Tunnel> tunnel;
    BridgeRecorder recorder;
};

// The display service as a developer service: listed once an image is mounted.
appledevice::TunnelService displayService() {
    class Idle : public appledevice::RemoteXpcConnection::Handler {
        void onMessage(appledevice::RemoteXpcConnection&, std::uint32_t, const quellink::xpc::XPCMessage&) override {}
    };
    return {"com.apple.coredevice.displayservice",
            {appledevice::coreDeviceEntitlement, 0, true, {}, 1},
            [](appledevice::TunnelContext&) { return std::make_shared<Idle>(); },
            {},
            true};
}

// Short waits for the services, so that "never" comes soon.
MountLimits quick() {
    MountLimits limits;
    limits.services = 600ms;
    limits.servicesPause = 100ms;
    return limits;
}

// The signing server issues tickets the virtual iPhone accepts.
struct SigningServer {
    SigningServer() {
        server.makeTickets([](const PlistDictionary& request) {
            return appledevice::CryptexdService::ticketFor(*request.find("Cryptex1,Nonce")->data(),
                                                           *request.find("Cryptex1,UDID")->data());
        });
        quellink::tss::setSigningEndpoint(server.url());
    }
    ~SigningServer() { quellink::tss::setSigningEndpoint(std::nullopt); }
    tolvane::testing::FakeSigningServer server;
};

TEST(DiskImageMount, ADeviceWithoutTheImageGetsItInstalledAndListsItsServices) {
    Device device({appledevice::CryptexdService::tunnelService(), displayService()}, false);
    ASSERT_FALSE(mounted(device.tunnel->rsd));
    tolvane::testing::TempDir folder;
    diskimage::writeBundle(folder.path(), "27.0.3");
    SigningServer signing;

    EXPECT_FALSE(device.mount(folder.path().string()));
    EXPECT_TRUE(mounted(device.tunnel->rsd));
    EXPECT_TRUE(device.state().developerImageMounted());
    EXPECT_EQ(device.recorder.events(TB_EVENT_STATE),
              (std::vector<std::string>{"9 installing the developer disk image"}));
    EXPECT_EQ(device.recorder.events(TB_EVENT_LOG), (std::vector<std::string>{"0 installed developer disk image 27.0.3"}));
    EXPECT_EQ(signing.server.requests().size(), 1u);
}

TEST(DiskImageMount, AnInstalledImageIsWaitedForWithoutReadingXcodesFolder) {
    Device device({appledevice::CryptexdService::tunnelService(), displayService()}, false);
    // Mounted after the session's handshake: its services come up meanwhile.
    device.state().setDeveloperImageMounted(true);
    EXPECT_FALSE(device.mount("/nonexistent/iOS_DDI/Restore"));
    EXPECT_TRUE(mounted(device.tunnel->rsd));
    EXPECT_EQ(device.recorder.events(TB_EVENT_LOG),
              (std::vector<std::string>{"0 developer disk image 1.0.0 installed; waiting for its services"}));
}

TEST(DiskImageMount, AnInstalledImageWithoutScreenServiceIsReplacedOnlyByAnotherVersion) {
    struct Case {
        std::string installed;
        std::optional<std::string> bundle;
        std::string failure;
        std::vector<std::string> logs;
        std::vector<std::string> routines;
    };
    const std::string waiting = "0 developer disk image 1.0.0 installed; waiting for its services";
    const std::string replacing = "0 developer disk image 1.0.0 has no screen service; replacing it with Xcode's";
    const std::vector<std::string> reinstalled = {"copy-installed", "uninstall", "read-personalization-id",
                                                  "get-nonce", "install", "copy-installed"};
    const Case cases[] = {
        {"27.0.1", "27.0.1", "developer disk image 27.0.1 is installed, but the device lists no screen service",
         {"0 developer disk image 27.0.1 installed; waiting for its services"}, {"copy-installed"}},
        {"1.0.0", "27.0.1", "the developer disk image is installed, but the device lists no screen service",
         {waiting, replacing, "0 installed developer disk image 1.0.0"}, reinstalled},
        // A bundle that names no version always replaces it.
        {"1.0.0", std::nullopt, "the developer disk image is installed, but the device lists no screen service",
         {waiting, replacing, "0 installed developer disk image 1.0.0"}, reinstalled},
    };
    for (const auto& c : cases) {
        // cryptexd lists an image, yet the display service never shows.
        auto script = std::make_shared<tolvane::testing::ScriptedCryptexd>();
        script->answerAnInstall(c.installed);
        auto services = script->services(script);
        services.push_back(displayService());
        Device device(std::move(services), false);
        tolvane::testing::TempDir folder;
        diskimage::writeBundle(folder.path(), c.bundle);
        SigningServer signing;
        const auto started = std::chrono::steady_clock::now();
        auto failure = device.mount(folder.path().string(), quick());
        ASSERT_TRUE(failure) << c.installed;
        EXPECT_EQ(failure->code(), TB_FAILURE_OTHER);
        EXPECT_EQ(failure->text(), c.failure);
        EXPECT_EQ(device.recorder.events(TB_EVENT_LOG), c.logs);
        // The services were waited for in full before the bundle was read.
        EXPECT_GE(std::chrono::steady_clock::now() - started, quick().services);
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->routines, c.routines);
    }
}

TEST(DiskImageMount, FailuresAreToldWithTheirCodeAndStep) {
    tolvane::testing::HeldPort nobody;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(nobody.port()) + "/TSS/controller?action=2";
    struct Case {
        std::string what;
        bool writeBundle;
        std::function<void(tolvane::testing::FakeSigningServer&)> signing;  // runs after the server is set up
        std::int64_t code;
        std::string textStart;
    };
    const Case cases[] = {
        {"no bundle", false, {}, TB_FAILURE_DISK_IMAGE, "no usable developer disk image in "},
        {"no signing server", true,
         [&](tolvane::testing::FakeSigningServer&) { quellink::tss::setSigningEndpoint(nowhere); }, TB_FAILURE_OTHER,
         "couldn't reach Apple's signing server (127.0.0.1), which personalizes the developer disk image: is this "
         "computer online? (Socket(Os { code: 111, kind: ConnectionRefused"},
        {"a denial", true,
         [](tolvane::testing::FakeSigningServer& s) {
             s.script({tolvane::testing::FakeSigningServer::answerWithBody("STATUS=94&MESSAGE=Denied")});
         },
         TB_FAILURE_OTHER,
         "Apple's signing server didn't personalize the developer disk image: unexpected response from device: TSS "
         "server responded with non-success status (STATUS=94&MESSAGE=Denied)"},
        {"a ticket for another device", true,
         [](tolvane::testing::FakeSigningServer& s) {
             s.makeTickets([](const PlistDictionary&) { return std::vector<std::uint8_t>{'x'}; });
         },
         TB_FAILURE_OTHER,
         "couldn't install the developer disk image: Cryptexd(RoutineFailed { routine: \"install\", detail: \"The "
         "cryptex's ticket isn't valid for this device. (com.apple.security.cryptex: 16)\" })"},
    };
    for (const auto& c : cases) {
        Device device({appledevice::CryptexdService::tunnelService(), displayService()}, false);
        tolvane::testing::TempDir folder;
        if (c.writeBundle) diskimage::writeBundle(folder.path());
        SigningServer signing;
        if (c.signing) c.signing(signing.server);
        auto failure = device.mount(folder.path().string());
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->code(), c.code) << c.what;
        EXPECT_EQ(failure->text().rfind(c.textStart, 0), 0u) << c.what << ": " << failure->text();
        EXPECT_FALSE(device.state().developerImageMounted()) << c.what;
        EXPECT_EQ(device.recorder.events(TB_EVENT_STATE),
                  (std::vector<std::string>{"9 installing the developer disk image"}));
    }
    Device noBundle({appledevice::CryptexdService::tunnelService(), displayService()}, false);
    auto failure = noBundle.mount("/nonexistent/iOS_DDI/Restore");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(),
              "no usable developer disk image in /nonexistent/iOS_DDI/Restore: Cryptexd(BadDdiBundle(\"cannot read "
              "/nonexistent/iOS_DDI/Restore/BuildManifest.plist: No such file or directory\"))");
}

TEST(DiskImageMount, ADeviceWithoutCryptexdFailsAtOnceWithoutAState) {
    Device device({displayService()}, false);
    device.tunnel->rsd.services.erase("com.apple.security.cryptexd.remote");
    auto failure = device.mount("/nonexistent");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), TB_FAILURE_OTHER);
    EXPECT_EQ(failure->text(), "the device has no developer services and no cryptexd to install them");
    EXPECT_TRUE(device.recorder.reports().empty());
}

TEST(DiskImageMount, ACryptexdThatDoesNotAnswerEndsTheMountAtItsLimit) {
    struct Case {
        std::string routine;
        std::string text;
    };
    const Case cases[] = {
        {"copy-installed", "the device is still busy with a developer disk image install (cryptexd): no answer within 1 s"},
        {"install", "installing the developer disk image took over 1 s"},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<tolvane::testing::ScriptedCryptexd>();
        script->answerAnInstall();
        script->answers["copy-installed"] = tolvane::testing::installedList({});
        script->unanswered.insert(c.routine);
        auto services = script->services(script);
        services.push_back(displayService());
        Device device(std::move(services), false);
        tolvane::testing::TempDir folder;
        diskimage::writeBundle(folder.path());
        SigningServer signing;
        MountLimits limits;
        limits.installedCheck = 1s;
        limits.install = 1s;
        auto failure = device.mount(folder.path().string(), limits);
        ASSERT_TRUE(failure) << c.routine;
        EXPECT_EQ(failure->text(), c.text);
        EXPECT_EQ(failure->code(), TB_FAILURE_OTHER);
    }
}

TEST(DiskImageMount, TheServicesAreReadAgainUntilTheWaitIsOverOrAReadFails) {
    Device device({appledevice::CryptexdService::tunnelService(), displayService()}, false);
    MountLimits limits = quick();
    const auto started = std::chrono::steady_clock::now();
    auto none = runAwaitable(services(device.tunnel->link, device.tunnel->rsdPort, limits));
    EXPECT_FALSE(none);
    EXPECT_GE(std::chrono::steady_clock::now() - started, limits.services);

    // A port of ::1 bound and never listening: connections are refused.
    const int closed = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    try {
        runAwaitable(services(device.tunnel->link, ntohs(address.sin6_port), limits));
        ADD_FAILURE() << "a closed port answered";
    } catch (const StepFailure& failure) {
        EXPECT_EQ(failure.code(), TB_FAILURE_OTHER);
        EXPECT_EQ(failure.text().rfind("RSD handshake: Socket(Os { code: 111, kind: ConnectionRefused", 0), 0u)
            << failure.text();
    }
    ::close(closed);
}

}  // namespace
}  // namespace tolvane::bridge::ddi
