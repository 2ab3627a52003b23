#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "FakeADBHostServer.h"
#include "HeldPort.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ADBAndroidSource.h"
#include "android/AndroidWiFi.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::FakeADBHostServer;
using tolvane::testing::TempDir;
using tolvane::testing::callsMatching;
using tolvane::testing::scriptedADB;
using S = AndroidPhone::State;

namespace {

// USB can't be plugged in here: the watcher's interface, answering what the
// test sets.
class SetUSB : public AndroidUSBSource {
public:
    std::vector<AndroidUSBDevice> list;
    std::atomic<int> refreshes{0};
    std::vector<AndroidUSBDevice> devices() const override { return list; }
    void watch(std::function<void()>) override {}
    void stopWatching() override {}
    void refresh() override { ++refreshes; }
};

AndroidUSBDevice usbDevice(std::optional<std::string> serial, std::int64_t location, bool hasADB, bool dataOff = false) {
    AndroidUSBDevice d;
    d.vendorID = 0x18D1;
    d.vendorName = "Google";
    d.serial = std::move(serial);
    d.locationID = location;
    d.hasADB = hasADB;
    d.dataOff = dataOff;
    return d;
}

AndroidPhoneInfo info(const std::string& serialNumber, const std::string& model) {
    return AndroidPhoneInfo({{"ro.serialno", serialNumber},
                             {"ro.product.model", model},
                             {"ro.product.manufacturer", "Google"},
                             {"ro.build.version.release", "15"},
                             {"sys.boot_completed", "1"}},
                            std::nullopt, 420, AndroidDisplay{{1080, 2424}, 420});
}

const std::string phoneInfoScript =
    "case \"$*\" in *getprop*) cat <<'END'\n"
    "[ro.serialno]: [4B021FDAQ0012X]\n[ro.product.model]: [Pixel 9]\n[ro.product.manufacturer]: [Google]\n"
    "[ro.product.brand]: [google]\n[ro.build.version.release]: [15]\n[ro.build.version.sdk]: [35]\n"
    "[sys.boot_completed]: [1]\n__TOLVANE__\nnull\n__TOLVANE__\nPhysical density: 420\n__TOLVANE__\n"
    "DisplayDeviceInfo{\"Built-in Screen\": 1080 x 2424, density 420, 422.03 x 424.069 dpi, type INTERNAL, state ON}\n"
    "END\n;; esac";

struct Source {
    explicit Source(AndroidSDK sdk, std::optional<ADBServer> server = std::nullopt) {
        ADBAndroidSource::Environment environment;
        environment.locateSDK = [sdk] { return sdk; };
        auto address = server ? *server : ADBServer{"127.0.0.1", nobody.port()};
        environment.server = [address] { return address; };
        environment.defaults = defaults;
        environment.wifiRunner = [this](const std::vector<std::string>& arguments, const std::optional<std::string>&) {
            std::lock_guard guard(mutex);
            wifiCalls.push_back(arguments);
            return std::string("failed to connect to 192.0.2.1:5555: Connection refused");
        };
        ADBLocalNetwork network;
        network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
        network.restartServer = [] {};
        network.serverInUse = [] { return false; };
        environment.network = network;
        source = ADBAndroidSource::create(usb, environment);
    }
    int wifiCallCount() {
        std::lock_guard guard(mutex);
        return static_cast<int>(wifiCalls.size());
    }

    tolvane::testing::HeldPort nobody;  // a port where no server listens
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<SetUSB> usb = std::make_shared<SetUSB>();
    std::mutex mutex;
    std::vector<std::vector<std::string>> wifiCalls;
    std::shared_ptr<ADBAndroidSource> source;
};

}  // namespace

TEST(AndroidPhoneAssembly, LinksOfOnePhoneMeetInOneRecord) {
    auto phoneInfo = info("4B021FDAQ0012X", "Pixel 9");
    std::vector<ADBDevice> devices{
        {"emulator-5554", "device", {}, {}, "1", {}},
        {"4B021FDAQ0012X", "device", "Pixel_9", {}, "3", "1-2"},
        {"192.168.1.37:5555", "offline", {}, {}, "4", {}},
        {"adb-4B021FDAQ0012X-AbCdEf._adb-tls-connect._tcp", "device", {}, {}, "5", {}},
    };
    auto phones = ADBAndroidSource::phones(devices, {{"4B021FDAQ0012X", phoneInfo}},
                                           {usbDevice(std::string("4B021FDAQ0012X"), 0x01200000, true)}, true,
                                           {{"192.168.1.37:5555", "4B021FDAQ0012X"}}, {});
    ASSERT_EQ(phones.size(), 1u);
    const auto& phone = phones.front();
    EXPECT_EQ(phone.id, "4B021FDAQ0012X");
    EXPECT_EQ(phone.links.size(), 3u);
    EXPECT_EQ(phone.model, "Pixel 9");
    EXPECT_EQ(phone.androidVersion, "15");
    EXPECT_EQ(phone.usbVendor, "Google");
    EXPECT_EQ(phone.display->pixels, (Size{1080, 2424}));
    EXPECT_EQ(phone.state(), S::online);
    EXPECT_TRUE(phone.activeLink()->isUSB);
}

TEST(AndroidPhoneAssembly, USBDevicesAdbDoesNotList) {
    // A USB device is known by its serial, else by its place on the bus,
    // else by its product.
    auto noPlace = usbDevice(std::nullopt, 1, false);
    noPlace.locationID.reset();
    noPlace.productID = 0x4EE7;
    struct Case {
        AndroidUSBDevice device;
        bool hasADB;
        S state;
        std::string id;
    } cases[] = {
        {usbDevice(std::string("A"), 1, true), true, S::connecting, "A"},
        {usbDevice(std::string("A"), 1, true), false, S::needsADB, "A"},
        {usbDevice(std::string("A"), 1, false), true, S::usbDebuggingOff, "A"},
        {usbDevice(std::nullopt, 1, false, true), true, S::usbDataOff, "usb-1"},
        {noPlace, true, S::usbDebuggingOff, "usb-20199"},
    };
    for (const auto& c : cases) {
        auto phones = ADBAndroidSource::phones({}, {}, {c.device}, c.hasADB, {}, {});
        ASSERT_EQ(phones.size(), 1u);
        EXPECT_EQ(phones[0].id, c.id);
        EXPECT_EQ(phones[0].state(), c.state);
        EXPECT_EQ(phones[0].links[0].serial, std::nullopt);
        EXPECT_EQ(phones[0].modelName(), "Google Phone");
    }
    // A charge-only cable beside the phone's dead Wi-Fi link: one phone.
    auto phones = ADBAndroidSource::phones({{"10.0.0.5:5555", "offline", {}, {}, "2", {}}}, {},
                                           {usbDevice(std::string("SER"), 7, false, true)}, true,
                                           {{"10.0.0.5:5555", "SER"}}, {{"SER", info("SER", "Pixel 8")}});
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].state(), S::usbDataOff);
    EXPECT_EQ(phones[0].model, "Pixel 8");  // from the last known details
    EXPECT_TRUE(phones[0].isUSB());
}

TEST(AndroidPhoneAssembly, USBDevicesMeetTheirAdbConnection) {
    // Matched by serial: no second link, only the maker's name. Matched by
    // the place on the bus adb gives when the USB serial differs.
    std::vector<ADBDevice> devices{
        {"R58N12ABCDE", "device", {}, {}, "1", {}},
        {"0123456789AB", "unauthorized", {}, {}, "2", "260X"},
    };
    auto other = usbDevice(std::string("SOMETHING-ELSE"), 0x0104, true);
    other.vendorName = "Samsung";
    auto phones = ADBAndroidSource::phones(devices, {}, {usbDevice(std::string("R58N12ABCDE"), 9, true), other}, true,
                                           {}, {});
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].links.size(), 1u);
    EXPECT_EQ(phones[0].usbVendor, "Google");
    EXPECT_EQ(phones[1].id, "0123456789AB");
    EXPECT_EQ(phones[1].links.size(), 1u);
    EXPECT_EQ(phones[1].usbVendor, "Samsung");
}

TEST(AndroidPhoneAssembly, OnlyAPhoneThatIsntOnlineShowsWhatWasLastKnown) {
    const std::map<std::string, AndroidPhoneInfo> lastKnown{{"A1", info("A1", "Pixel 8")}, {"B2", info("B2", "Pixel 7")}};
    auto phones = ADBAndroidSource::phones({{"A1", "offline", {}, {}, "1", {}}, {"B2", "device", {}, {}, "2", {}}}, {},
                                           {}, true, {}, lastKnown);
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].model, "Pixel 8");
    EXPECT_EQ(phones[0].display->pixels, (Size{1080, 2424}));
    EXPECT_EQ(phones[1].model, std::nullopt);  // online: its own details are on their way
    // A Wi-Fi address the map knows joins its phone; one it doesn't stands alone.
    phones = ADBAndroidSource::phones(
        {{"A1", "device", {}, {}, "1", {}}, {"10.0.0.5:5555", "device", {}, {}, "2", {}},
         {"10.0.0.9:5555", "device", {}, {}, "3", {}}},
        {}, {}, true, {{"10.0.0.5:5555", "A1"}}, {});
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].links.size(), 2u);
    EXPECT_EQ(phones[1].id, "10.0.0.9:5555");
}

TEST(ADBAndroidSource, WithoutAdbOnlyUSBPhonesShow) {
    Source s(AndroidSDK{});
    s.usb->list = {usbDevice(std::string("A"), 1, true)};
    auto list = s.source->list();
    EXPECT_FALSE(list.hasADB);
    EXPECT_FALSE(list.canStartEmulators);
    EXPECT_TRUE(list.emulators.empty());
    ASSERT_EQ(list.phones.size(), 1u);
    EXPECT_EQ(list.phones[0].state(), S::needsADB);
    EXPECT_EQ(list.phones[0].issue(), DeviceIssue(DeviceIssue::Case::androidToolsMissing));
    EXPECT_EQ(s.usb->refreshes, 1);
}

TEST(ADBAndroidSource, StartsTheServerForAPhoneWithDebuggingOnAtMostOncePerMinute) {
    tolvane::testing::ScopedManualClock clock;
    TempDir folder;
    tolvane::testing::LoggedInfo logged;
    Source s(scriptedADB(folder, "exit 0"));

    auto list = s.source->list();  // nothing needs a server
    EXPECT_EQ(callsMatching(folder, "start-server"), 0u);
    EXPECT_TRUE(list.hasADB);

    s.usb->list = {usbDevice(std::string("A"), 1, true)};
    list = s.source->list();
    EXPECT_EQ(callsMatching(folder, "start-server"), 1u);
    ASSERT_EQ(list.phones.size(), 1u);
    EXPECT_EQ(list.phones[0].state(), S::connecting);
    s.source->list();
    EXPECT_EQ(callsMatching(folder, "start-server"), 1u);
    clock->advance(61s);
    s.source->list();
    EXPECT_EQ(callsMatching(folder, "start-server"), 2u);
    auto lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "USB: an Android device with USB debugging on: starting the adb server"),
              2);
}

TEST(ADBAndroidSource, ARememberedWiFiPhoneStartsTheServerToo) {
    TempDir folder;
    Source s(scriptedADB(folder, "exit 0"));
    AndroidWiFi::remember("192.0.2.1:5555", "SER", *s.defaults);
    s.source->list();
    EXPECT_EQ(callsMatching(folder, "start-server"), 1u);
}

TEST(ADBAndroidSource, ReadsEachOnlinePhonesDetailsOncePerConnection) {
    TempDir folder;
    FakeADBHostServer server;
    server.setList("4B021FDAQ0012X\tdevice usb:1-2 product:tokay model:Pixel_9 device:tokay transport_id:3\n"
                   "OTHER1\tunauthorized usb:1-3 transport_id:4\n");
    tolvane::testing::LoggedInfo logged;
    Source s(scriptedADB(folder, phoneInfoScript), server.server());

    auto list = s.source->list();
    ASSERT_EQ(list.phones.size(), 2u);
    const auto& pixel = list.phones[0];
    EXPECT_EQ(pixel.id, "4B021FDAQ0012X");
    EXPECT_EQ(pixel.model, "Pixel 9");
    EXPECT_EQ(pixel.androidVersion, "15");
    EXPECT_EQ(pixel.apiLevel, 35);
    EXPECT_EQ(pixel.deviceName, std::nullopt);  // "null": no name set
    ASSERT_TRUE(pixel.display);
    EXPECT_EQ(pixel.display->pixels, (Size{1080, 2424}));
    EXPECT_EQ(pixel.state(), S::online);
    EXPECT_EQ(list.phones[1].state(), S::unauthorized);
    EXPECT_EQ(list.phones[1].issue(), DeviceIssue(DeviceIssue::Case::usbDebuggingNotAllowed));
    EXPECT_EQ(callsMatching(folder, "shell"), 1u);  // the unauthorized phone is never read

    s.source->list();
    EXPECT_EQ(callsMatching(folder, "shell"), 1u);
    auto lines = logged.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("[Pixel_9#") &&
                                       l.ends_with("] Android 15 phone by Google, on USB");
                            }),
              1);

    // Plugged in again: a new transport, a new read.
    server.setList("4B021FDAQ0012X\tdevice usb:1-2 transport_id:7\n");
    s.source->list();
    EXPECT_EQ(callsMatching(folder, "shell"), 2u);
}

TEST(ADBAndroidSource, ASlowReadArrivesThroughTheChangeHandler) {
    TempDir folder;
    FakeADBHostServer server;
    server.setList("SLOW1\tdevice transport_id:1\n");
    // The first read takes 6 s, later ones answer at once.
    Source s(scriptedADB(folder, "[ -e '" + (folder / "slow-done").string() + "' ] || { sleep 6; touch '" +
                                     (folder / "slow-done").string() + "'; }\n" + phoneInfoScript),
             server.server());
    tolvane::testing::LoggedInfo logged;
    // The timer may still be firing as the test ends: the count outlives it.
    auto changes = std::make_shared<std::atomic<int>>(0);
    s.source->watch([changes] { ++*changes; });
    auto first = s.source->list();
    ASSERT_EQ(first.phones.size(), 1u);
    EXPECT_EQ(first.phones[0].model, std::nullopt);
    // Refreshes while the read runs start no second read, and the first one
    // after it ends finds its details in the cache.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            auto list = s.source->list();
            return list.phones.size() == 1 && list.phones[0].model == "Pixel 9";
        },
        20s));
    s.source->stopWatching();
    EXPECT_EQ(callsMatching(folder, "shell"), 1u);
    EXPECT_GT(*changes, 0);
    // The read logs once its details are stored: the test ends after it.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] {
        auto lines = logged.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[Pixel_9#"); });
    }));
}

TEST(ADBAndroidSource, AFailedReadIsTriedAgainOnlyAfterTenSeconds) {
    tolvane::testing::ScopedManualClock clock;
    TempDir folder;
    FakeADBHostServer server;
    server.setList("BROKEN1\tdevice transport_id:1\n");
    Source s(scriptedADB(folder, "echo 'error: closed' >&2; exit 1"), server.server());
    s.source->list();
    s.source->list();
    EXPECT_EQ(callsMatching(folder, "shell"), 1u);
    clock->advance(11s);
    auto list = s.source->list();
    EXPECT_EQ(callsMatching(folder, "shell"), 2u);
    ASSERT_EQ(list.phones.size(), 1u);
    EXPECT_EQ(list.phones[0].state(), S::online);  // listed without details
}

TEST(ADBAndroidSource, WatchingSignalsTheLatestHandlerOnly) {
    Source s(AndroidSDK{});
    s.source->stopWatching();  // before any watch: nothing happens
    auto first = std::make_shared<std::atomic<int>>(0), second = std::make_shared<std::atomic<int>>(0);
    s.source->watch([first] { ++*first; });
    s.source->watch([second] { ++*second; });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return *second >= 2; }, 10s));
    s.source->stopWatching();
    EXPECT_EQ(*first, 0);
}

TEST(ADBAndroidSource, RelinksRememberedAddressesWithABackOff) {
    tolvane::testing::ScopedManualClock clock;
    Source s(AndroidSDK{});
    // An address adb lists offline is a stale transport, which adb keeps
    // offline: it is disconnected, then connected. adb answers "Connection
    // refused": the link is not back yet, and it is not forgotten.
    const std::vector<ADBDevice> offline{{"192.0.2.1:5555", "offline", {}, {}, "1", {}}};
    const std::map<std::string, std::string> remembered{{"PHONE", "192.0.2.1:5555"}};
    ADBLocalNetwork network;
    network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
    std::atomic<int> runs{0};
    ADBRunner run = [&](const std::vector<std::string>& arguments, const std::optional<std::string>&) {
        const bool disconnect = runs++ % 2 == 0;
        EXPECT_EQ(arguments, (std::vector<std::string>{disconnect ? "disconnect" : "connect", "192.0.2.1:5555"}));
        return disconnect ? std::string("disconnected 192.0.2.1:5555")
                          : std::string("failed to connect to '192.0.2.1:5555': Connection refused");
    };
    std::vector<std::string> forgotten;
    auto forget = [&](const std::string& phone) { forgotten.push_back(phone); };
    auto attempt = [&] {
        auto tasks = s.source->relinkWiFi(offline, remembered, run, network, forget);
        for (auto& task : tasks) tolvane::testing::waitReady(task, "a relink's end");
        return tasks.size();
    };
    EXPECT_EQ(attempt(), 1u);
    EXPECT_EQ(attempt(), 0u);  // within the wait
    clock->advance(59s);
    EXPECT_EQ(attempt(), 0u);  // one failure: more than 60 s
    clock->advance(2s);
    EXPECT_EQ(attempt(), 1u);
    EXPECT_TRUE(forgotten.empty());
    EXPECT_EQ(runs, 4);

    // Listed usable: nothing is tried, and the count starts again.
    EXPECT_EQ(s.source->relinkWiFi({{"192.0.2.1:5555", "device", {}, {}, "2", {}}}, remembered, run, network, forget)
                  .size(),
              0u);
    EXPECT_TRUE(s.source->relinkWiFi({}, {}, run, network, forget).empty());
}

TEST(ADBAndroidSource, ARefusedAddressAdbDoesNotListIsForgottenForEveryPhoneAtIt) {
    Source s(AndroidSDK{});
    tolvane::testing::LoggedInfo logged;
    ADBLocalNetwork network;
    network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::unreachable; };
    std::atomic<int> runs{0};
    ADBRunner run = [&](const std::vector<std::string>&, const std::optional<std::string>&) {
        ++runs;
        return std::string("failed to connect to '192.0.2.1:5555': Connection refused");
    };
    std::vector<std::string> forgotten;
    std::mutex mutex;
    auto tasks = s.source->relinkWiFi({}, {{"A", "192.0.2.1:5555"}, {"B", "192.0.2.1:5555"}}, run, network,
                                      [&](const std::string& phone) {
                                          std::lock_guard guard(mutex);
                                          forgotten.push_back(phone);
                                      });
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_TRUE(tolvane::testing::waitReady(tasks[0], "the relink's end"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(forgotten, (std::vector<std::string>{"A", "B"}));
    auto lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "android: a remembered Wi-Fi link refused (the phone restarted): forgotten"),
              1);
}

TEST(ADBAndroidSource, APostponedRestartIsTriedOnceNoDeviceIsOnline) {
    tolvane::testing::ScopedManualClock clock;
    Source s(AndroidSDK{});
    ADBLocalNetwork network;
    network.reach = [](const std::string&, std::uint16_t) { return ADBLocalNetwork::Reach::reached; };
    network.serverInUse = [] { return true; };
    network.restartServer = [] { ADD_FAILURE() << "no restart while a device is online"; };
    ADBRunner run = [&](const std::vector<std::string>&, const std::optional<std::string>&) {
        return std::string("failed to connect to 192.0.2.1:5555: No route to host");
    };
    const std::map<std::string, std::string> remembered{{"P", "192.0.2.1:5555"}};
    const std::vector<ADBDevice> usbOnline{{"USB1", "device", {}, {}, "1", "1-1"}};
    auto attempt = [&](const std::vector<ADBDevice>& devices) {
        auto tasks = s.source->relinkWiFi(devices, remembered, run, network, [](const std::string&) {});
        for (auto& task : tasks) tolvane::testing::waitReady(task, "a relink's end");
        return tasks.size();
    };
    EXPECT_EQ(attempt(usbOnline), 1u);
    EXPECT_EQ(attempt(usbOnline), 0u);  // the back-off holds while a device is online
    EXPECT_EQ(attempt({}), 1u);         // no device online: at once
}

TEST(ADBAndroidSource, TheDiagnosticLines) {
    tolvane::testing::HeldPort nobody;
    {
        tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", nobody.text());
        tolvane::testing::ScopedEnv socket("ADB_SERVER_SOCKET", nullptr);
        tolvane::testing::ScopedEnv address("ANDROID_ADB_SERVER_ADDRESS", nullptr);
        auto lines = ADBAndroidSource::report();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "adb server 127.0.0.1:" + nobody.text() + " (from ANDROID_ADB_SERVER_PORT): no server answers");
        EXPECT_TRUE(lines[1].starts_with("Emulators running (discovery files): "));
    }
    FakeADBHostServer server;
    server.setList("A\tdevice\nB\tunauthorized\n");
    tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()));
    EXPECT_EQ(ADBAndroidSource::report()[0],
              "adb server 127.0.0.1:" + std::to_string(server.port()) + " (from ANDROID_ADB_SERVER_PORT): no emulators, 2 other devices");
    server.setList("emulator-5554\tdevice\nB\tdevice\n");
    EXPECT_EQ(ADBAndroidSource::report()[0],
              "adb server 127.0.0.1:" + std::to_string(server.port()) + " (from ANDROID_ADB_SERVER_PORT): emulator-5554 device, 1 other device");
}
