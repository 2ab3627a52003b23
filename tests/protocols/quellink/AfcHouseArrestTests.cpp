// An app's data container end to end: house_arrest on the virtual iPhone
// vends it through lockdown (over its usbmuxd socket) and behind a tunnel
// (the RSD check-in first), then the same connection speaks AFC rooted at
// the container folder in the device's home; the media service the same
// over the media folder.
#include <gtest/gtest.h>

#include <fstream>

#include "LoopbackTunnelServices.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "UsbmuxdDeviceProvider.h"
#include "VirtualIPhone.h"
#include "appledevice/AfcService.h"
#include "appledevice/DeviceScreen.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/HouseArrestClient.h"
#include "protocols/quellink/QuellinkService.h"
#include "protocols/xpc/RsdHandshake.h"
#include "screens/Screens.h"

namespace tolvane::quellink {
namespace {

using testing::awaitQuellinkFailure;
using testing::runAwaitable;
using testing::VirtualIPhone;
namespace fs = std::filesystem;

constexpr const char* testApp = screens::testAppBundleID;

Awaitable<UsbmuxdProvider> usbProvider(std::string socketPath) {
    return testing::onlyDeviceProvider(std::move(socketPath), "tolvane-files");
}

// The container's AFC client, through lockdown.
Awaitable<afc::AfcClient> vendedOverLockdown(std::string socketPath, std::string bundleID, bool documents = false) {
    auto provider = co_await usbProvider(socketPath);
    HouseArrestClient arrest(co_await startLockdownService(provider, HouseArrestClient::serviceName));
    if (documents)
        co_await arrest.vendDocuments(bundleID);
    else
        co_await arrest.vendContainer(bundleID);
    co_return std::move(arrest).intoAfcClient();
}

std::string containerAnswer(const VirtualIPhone& phone, const std::string& bundleID) {
    return phone.control("afc-container " + bundleID);
}

TEST(AfcHouseArrest, VendsAnAppsContainerThroughLockdownAndServesItsFiles) {
    VirtualIPhone phone;
    const auto container = phone.home() / "containers" / testApp;
    // A file put in the container the way a test app's run would leave it.
    EXPECT_EQ(containerAnswer(phone, testApp), "ok " + container.string());
    std::ofstream(container / "Library" / "prefs.txt") << "volume=3";

    struct Seen {
        std::vector<std::string> root, library, documents;
        std::string prefs;
    };
    const auto seen = runAwaitable([](std::string socketPath) -> Awaitable<Seen> {
        Seen seen;
        auto files = co_await vendedOverLockdown(socketPath, testApp);
        seen.root = co_await files.listDir("/");
        seen.library = co_await files.listDir("/Library");
        auto in = co_await files.open("/Library/prefs.txt", afc::openForReading);
        const auto bytes = co_await in.read();
        seen.prefs.assign(bytes.begin(), bytes.end());
        co_await std::move(in).close();
        auto out = co_await files.open("/Documents/note.txt", afc::openForWriting);
        const std::vector<std::uint8_t> note{'h', 'i'};
        co_await out.writeBytes(note);
        co_await std::move(out).close();
        // VendDocuments roots the connection at Documents.
        auto documents = co_await vendedOverLockdown(socketPath, testApp, true);
        seen.documents = co_await documents.listDir("/");
        co_return seen;
    }(phone.socketPath()));
    EXPECT_EQ(seen.root, (std::vector<std::string>{".", "..", "Documents", "Library", "tmp"}));
    EXPECT_EQ(seen.library, (std::vector<std::string>{".", "..", "prefs.txt"}));
    EXPECT_EQ(seen.prefs, "volume=3");
    EXPECT_EQ(seen.documents, (std::vector<std::string>{".", "..", "note.txt"}));
    std::ifstream written(container / "Documents" / "note.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hi");
}

TEST(AfcHouseArrest, RefusesAnAppTheDeviceDoesNotHave) {
    VirtualIPhone phone;
    const struct {
        const char* bundleID;
        const char* debug;
    } cases[] = {
        {"com.example.missing", "UnexpectedResponse(\"house_arrest VendContainer failed: ApplicationLookupFailed\")"},
        {"", "UnexpectedResponse(\"house_arrest VendContainer failed: ApplicationLookupFailed\")"},
        {"../../lockdown", "UnexpectedResponse(\"house_arrest VendContainer failed: ApplicationLookupFailed\")"},
    };
    for (const auto& c : cases) {
        const auto failure = awaitQuellinkFailure(vendedOverLockdown(phone.socketPath(), c.bundleID));
        EXPECT_EQ(failure.debugText(), c.debug) << c.bundleID;
        EXPECT_EQ(std::string(failure.what()),
                  std::string("unexpected response from device: house_arrest VendContainer failed: ApplicationLookupFailed"));
    }
    EXPECT_FALSE(fs::exists(phone.home() / "containers"));
    EXPECT_EQ(containerAnswer(phone, "../x"), "error afc-container takes a bundle identifier");
}

TEST(AfcHouseArrest, TheMediaServiceServesTheMediaFolder) {
    VirtualIPhone phone;
    const auto media = phone.home() / "media";
    EXPECT_EQ(phone.control("afc-media"), "ok " + media.string());
    fs::create_directories(media / "DCIM");
    const auto names = runAwaitable([](std::string socketPath) -> Awaitable<std::vector<std::string>> {
        auto provider = co_await usbProvider(socketPath);
        afc::AfcClient files(co_await startLockdownService(provider, "com.apple.afc"));
        co_await files.mkDir("/PublicStaging");
        co_return co_await files.listDir("/");
    }(phone.socketPath()));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Books", "DCIM", "Downloads", "MediaAnalysis", "PhotoData",
                                               "Photos", "PublicStaging", "Purchases", "Recordings", "iTunes_Control"}));
    EXPECT_TRUE(fs::is_directory(media / "PublicStaging"));
}

TEST(AfcHouseArrest, BehindATunnelTheShimChecksInThenVends) {
    auto service = appledevice::TunnelServiceRegistry::builtIn().find(std::string(HouseArrestClient::shimServiceName));
    ASSERT_TRUE(service);
    testing::LoopbackTunnelServices device({*service});
    testing::TempDir screenHome;
    appledevice::DeviceScreen screen(screenHome.path(), device.state().identity().productType);
    device.state().attachScreen(&screen);
    testing::LoopbackProvider provider;

    struct Seen {
        std::vector<std::string> root;
        std::string refused;
    };
    const auto seen = runAwaitable([](testing::LoopbackProvider& provider, std::uint16_t rsdPort) -> Awaitable<Seen> {
        Seen seen;
        const auto rsd = co_await rsd::RsdHandshake::create(co_await provider.connectToServicePort(rsdPort));
        const auto open = [&]() -> Awaitable<HouseArrestClient> {
            Quellink connection(co_await rsd.connectStream(HouseArrestClient::shimServiceName, provider), "tolvane-files");
            co_await connection.rsdCheckin();
            co_return HouseArrestClient(std::move(connection));
        };
        auto arrest = co_await open();
        co_await arrest.vendContainer(testApp);
        auto files = std::move(arrest).intoAfcClient();
        seen.root = co_await files.listDir("/");
        auto other = co_await open();
        try {
            co_await other.vendContainer("com.example.missing");
        } catch (const QuellinkError& e) {
            seen.refused = e.debugText();
        }
        co_return seen;
    }(provider, device.rsdPort()));
    device.state().attachScreen(nullptr);
    EXPECT_EQ(seen.root, (std::vector<std::string>{".", "..", "Documents", "Library", "tmp"}));
    EXPECT_EQ(seen.refused, "UnexpectedResponse(\"house_arrest VendContainer failed: ApplicationLookupFailed\")");
}

}  // namespace
}  // namespace tolvane::quellink
