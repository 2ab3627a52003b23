// A booted device follows its simulator in the stand-in: the apps simctl
// launches and terminates, app processes that die, its shell process and
// kickstarts of it, and home-screen taps that launch through simctl. What is
// in front is read as a client reads it, from the accessibility service.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <future>

#include "DeviceClient.h"
#include "private/SimPlatform.h"
#include "simulator/SimulatorPastePermission.h"
#include "standins/StandinFixture.h"
#include "Deadlines.h"

using namespace tolvane;
using priv::XpcValue;
using tolvane::testing::DeviceClient;
using tolvane::testing::readFile;
using tolvane::testing::waitUntil;
namespace protocol = priv::virtualdevice;
namespace fs = std::filesystem;

namespace {

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

long launchedPid(const std::string& launchAnswer) {
    auto colon = launchAnswer.rfind(": ");
    return colon == std::string::npos ? 0 : std::stol(launchAnswer.substr(colon + 2));
}

bool stillRuns(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The first element (depth first) whose attribute `name` is `value`.
const XpcValue* withAttribute(const XpcValue& element, const char* name, const std::string& value) {
    const auto& attributes = element["attributes"];
    if (attributes[name] == XpcValue::string(value)) return &element;
    if (auto* children = attributes["AXChildren"].asArray())
        for (const auto& child : *children)
            if (auto* found = withAttribute(child["element"], name, value)) return found;
    return nullptr;
}

// The centre of an element as fractions of its application's frame.
std::pair<double, double> centreOf(const XpcValue& element, const XpcValue& application) {
    auto* frame = element["attributes"]["AXFrame"]["rect"].asArray();
    auto* whole = application["attributes"]["AXFrame"]["rect"].asArray();
    if (!frame || !whole || frame->size() != 4 || whole->size() != 4) {
        ADD_FAILURE() << "no frames in " << application.description();
        return {0, 0};
    }
    auto at = [](const std::vector<XpcValue>& rect, int i) { return *rect[std::size_t(i)].asDouble(); };
    return {(at(*frame, 0) + at(*frame, 2) / 2) / at(*whole, 2), (at(*frame, 1) + at(*frame, 3) / 2) / at(*whole, 3)};
}

class TiedDevice : public tolvane::testing::StandinTest {
protected:
    fs::path runtimeOf(const std::string& udid) { return home / "devices" / udid / "runtime"; }

    // The app in front as the device's accessibility tells it.
    XpcValue front(const std::string& udid) {
        DeviceClient client(runtimeOf(udid));
        if (!client.hello(protocol::accessibilityService)) return XpcValue();
        auto answer = client.ask(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}}));
        return answer ? answer->value["element"] : XpcValue();
    }
    std::int64_t frontPid(const std::string& udid) { return front(udid)["pid"].asInt64().value_or(0); }
    long shellPid(const std::string& udid) {
        return nlohmann::json::parse(readFile(runtimeOf(udid) / "shell.json"))["pid"].get<long>();
    }
    bool homeInFront(const std::string& udid) {
        return waitUntil([&] { return frontPid(udid) == shellPid(udid); });
    }
    bool inFront(const std::string& udid, long pid) {
        return waitUntil([&] { return frontPid(udid) == pid; });
    }
    // Sends the HID messages one after the other, each as a request.
    void sendHID(const std::string& udid, const char* type, const std::vector<XpcValue>& payloads) {
        DeviceClient hid(runtimeOf(udid));
        ASSERT_TRUE(hid.hello(protocol::hidDigitizerService));
        for (const auto& payload : payloads)
            ASSERT_TRUE(hid.ask(XpcValue::dictionary({{"messageType", XpcValue::string(type)},
                                                      {"isBarrier", XpcValue::boolean(false)},
                                                      {"featureIdentifier", XpcValue::string(protocol::hidDigitizerService)},
                                                      {"payload", payload}})));
    }
    // A tap at the centre of the front app's element whose attribute
    // `name` is `value`.
    void tapOn(const std::string& udid, const char* name, const std::string& value) {
        auto application = front(udid);
        auto* element = withAttribute(application, name, value);
        ASSERT_NE(element, nullptr) << application.description();
        const auto centre = centreOf(*element, application);
        const double x = centre.first, y = centre.second;
        auto touch = [&](std::uint64_t type) {
            return XpcValue::dictionary(
                {{"pointOne", XpcValue::dictionary({{"x", XpcValue::real(x)}, {"y", XpcValue::real(y)}})},
                 {"eventType", XpcValue::uint64(type)},
                 {"edge", XpcValue::uint64(0)},
                 {"target", XpcValue::uint64(0)}});
        };
        sendHID(udid, "IndigoDigitizerEvent", {touch(0), touch(2)});
    }
    // The value of the front app's element with this identifier.
    XpcValue valueOf(const std::string& udid, const std::string& identifier) {
        auto application = front(udid);
        auto* element = withAttribute(application, "AXIdentifier", identifier);
        return element ? (*element)["attributes"]["AXValue"] : XpcValue();
    }
    // Command-V on the keyboard.
    void paste(const std::string& udid) { command(udid, 0x19); }
    // Command held over a key of the keyboard page.
    void command(const std::string& udid, std::uint64_t usage) {
        sendHID(udid, "IndigoKeyboardButtonEvent", {key(0xE3, 1), key(usage, 1), key(usage, 2), key(0xE3, 2)});
    }
    // Keys typed one after the other, down and up.
    void type(const std::string& udid, std::initializer_list<std::uint64_t> usages) {
        std::vector<XpcValue> keys;
        for (auto usage : usages) {
            keys.push_back(key(usage, 1));
            keys.push_back(key(usage, 2));
        }
        sendHID(udid, "IndigoKeyboardButtonEvent", keys);
    }
    static XpcValue key(std::uint64_t usage, std::uint64_t state) {
        return XpcValue::dictionary({{"usageCode", XpcValue::uint64(usage)}, {"state", XpcValue::uint64(state)}});
    }
    // Presses and lets go of a button of the consumer page.
    void press(const std::string& udid, std::uint64_t usage) {
        auto button = [&](std::uint64_t state) {
            return XpcValue::dictionary({{"usagePage", XpcValue::uint64(0x0C)},
                                         {"usageCode", XpcValue::uint64(usage)},
                                         {"state", XpcValue::uint64(state)}});
        };
        sendHID(udid, "IndigoButtonEvent", {button(1), button(2)});
    }
};

}  // namespace

TEST_F(TiedDevice, TheAppInFrontFollowsLaunchesTerminationsAndDeaths) {
    auto udid = booted("Followed");
    ASSERT_TRUE(homeInFront(udid));

    long app = launchedPid(ok({"launch", udid, testApp}));
    ASSERT_TRUE(inFront(udid, app));
    EXPECT_EQ(front(udid)["attributes"]["AXDescription"], XpcValue::string("Tolvane Test"));

    // Home, then the same launch again: the running app comes back forward.
    press(udid, 0x40);
    ASSERT_TRUE(homeInFront(udid));
    EXPECT_EQ(launchedPid(ok({"launch", udid, testApp})), app);
    EXPECT_TRUE(inFront(udid, app));

    ok({"terminate", udid, testApp});
    EXPECT_TRUE(homeInFront(udid));

    // An app process that dies takes its app with it.
    long again = launchedPid(ok({"launch", udid, testApp}));
    ASSERT_NE(again, app);
    ASSERT_TRUE(inFront(udid, again));
    ::kill(static_cast<pid_t>(again), SIGKILL);
    EXPECT_TRUE(homeInFront(udid));

    // A relaunch that ends the running process starts a new one in front.
    long first = launchedPid(ok({"launch", udid, testApp}));
    ASSERT_TRUE(inFront(udid, first));
    long fresh = launchedPid(ok({"launch", "--terminate-running-process", udid, testApp}));
    ASSERT_NE(fresh, first);
    EXPECT_TRUE(inFront(udid, fresh));
}

TEST_F(TiedDevice, AHomeScreenTapLaunchesThroughSimctl) {
    auto udid = booted("Tapped");
    ASSERT_TRUE(homeInFront(udid));
    tapOn(udid, "AXDescription", "Tolvane Test");
    // The stand-in ran the app: its process is the one in front.
    long pid = 0;
    ASSERT_TRUE(waitUntil([&] {
        auto record = nlohmann::json::parse(readFile(runtimeOf(udid) / "processes.json"), nullptr, false);
        if (record.is_object() && record.contains(testApp)) pid = record[testApp]["pid"].get<long>();
        return pid != 0;
    }));
    EXPECT_TRUE(inFront(udid, pid));
    EXPECT_EQ(launchedPid(ok({"launch", udid, testApp})), pid);
}

TEST_F(TiedDevice, TheShellRunsFromItsBundleAndAKickstartReplacesIt) {
    struct Case {
        const char* type;
        const char* bundle;
        const char* label;
    };
    const Case cases[] = {
        {"iPhone 17 Pro", "/SpringBoard.app/", "user/foreground/com.apple.SpringBoard"},
        {"Apple TV 4K (3rd generation)", "/PineBoard.app/", "system/com.apple.PineBoard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto udid = booted(std::string("Shell of ") + c.type, c.type);
        long shell = shellPid(udid);
        EXPECT_TRUE(stillRuns(shell));
        EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(shell) + "/exe").string().find(c.bundle),
                  std::string::npos);
        EXPECT_TRUE(homeInFront(udid));

        // Waiting for the start-up notification from before the kickstart
        // (the stand-in logs a command once it holds the home).
        auto waits = [&] {
            std::size_t n = 0;
            for (const auto& line : invocations()) n += line.dump().find("notifyutil") != std::string::npos;
            return n;
        };
        auto waitsBefore = waits();
        auto waiting = tolvane::testing::aside([&] {
            return simctl({"spawn", udid, "notifyutil", "-1", "com.apple.springboard.finishedstartup"});
        });
        ASSERT_TRUE(waitUntil([&] { return waits() > waitsBefore; }));
        EXPECT_EQ(simctl({"spawn", udid, "launchctl", "kickstart", "-k", c.label}).status, 0);
        auto started = waiting.get();
        EXPECT_EQ(started.status, 0) << started.err;
        long replaced = shellPid(udid);
        EXPECT_NE(replaced, shell);
        EXPECT_FALSE(stillRuns(shell));
        EXPECT_TRUE(stillRuns(replaced));
        EXPECT_TRUE(inFront(udid, replaced));

        // Shut down, the shell is gone with the device.
        ok({"shutdown", udid});
        EXPECT_FALSE(stillRuns(replaced));
    }
}

TEST_F(TiedDevice, NewPhonesPadsWatchesAndTVsComeWithTheTestApp) {
    struct Case {
        const char* type;
        bool hasTestApp;
    };
    const Case cases[] = {{"iPhone 17 Pro", true},
                          {"iPad Pro 11-inch (M5)", true},
                          {"Apple Watch Series 11 (46mm)", true},
                          {"Apple TV 4K (3rd generation)", true}};
    for (const auto& c : cases) {
        auto udid = booted(std::string("Fresh ") + c.type, c.type);
        auto listing = ok({"listapps", udid});
        EXPECT_EQ(listing.find(testApp) != std::string::npos, c.hasTestApp) << c.type << ": " << listing;
        ok({"shutdown", udid});
    }
}

TEST_F(TiedDevice, TheLegacyInputServiceAnswersOverTheSocket) {
    auto udid = booted("Looked at");
    DeviceClient client(runtimeOf(udid));
    ASSERT_TRUE(client.hello(protocol::legacyHIDService));
    auto wrong = client.ask(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(std::vector<std::uint8_t>(191))}}));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->kind, priv::wire::FrameKind::error);
    EXPECT_EQ(wrong->value[protocol::errorDescriptionKey], XpcValue::string("a legacy input message of 191 bytes, not 192"));
    // The connection still serves.
    std::vector<std::uint8_t> good(192, 0);
    for (auto [at, value] : {std::pair{24, 0xA0}, {28, 1}, {32, 1}, {48, 0x2E}, {49, 1}, {52, 3}, {57, 2}, {59, 3},
                             {64, 1}, {133, 0x80}, {134, 0x3F}, {165, 0x80}, {166, 0x3F}})
        good[std::size_t(at)] = std::uint8_t(value);
    auto taken = client.ask(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(good)}}));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind, priv::wire::FrameKind::reply);
    EXPECT_EQ(taken->value, XpcValue::dictionary());
}

TEST_F(TiedDevice, SimctlOpenurlHandsTheURLToTheAppItOpens) {
    auto udid = booted("Linked");
    ASSERT_TRUE(homeInFront(udid));
    // Not running yet: launched, in front, with the URL.
    ok({"openurl", udid, "tolvanetest://first"});
    EXPECT_TRUE(waitUntil([&] { return valueOf(udid, "openedURL") == XpcValue::string("tolvanetest://first"); }))
        << valueOf(udid, "openedURL").description();
    // The process the URL started is the one in front. (A launch to learn it
    // would bring the app forward once more, which the device follows when
    // its watch of the stand-in's files gets to it: on a loaded machine that
    // may be after the home press below, and the app comes back over home.)
    const long app = static_cast<long>(frontPid(udid));
    ASSERT_NE(app, shellPid(udid));
    // Running, behind the home screen: brought forward with the next URL, the same process.
    press(udid, 0x40);
    ASSERT_TRUE(homeInFront(udid));
    ok({"openurl", udid, "TolvaneTest://second?x=1"});
    EXPECT_TRUE(inFront(udid, app));
    EXPECT_TRUE(waitUntil([&] { return valueOf(udid, "openedURL") == XpcValue::string("TolvaneTest://second?x=1"); }))
        << valueOf(udid, "openedURL").description();
}

TEST_F(TiedDevice, APasteLandsOnlyOnceThePrivacyDatabaseGrantsIt) {
    auto udid = booted("Pasted");
    auto database = home / "devices" / udid / "data/Library/TCC/TCC.db";
    ASSERT_TRUE(fs::exists(database));
    long app = launchedPid(ok({"launch", udid, testApp}));
    ASSERT_TRUE(inFront(udid, app));
    tapOn(udid, "AXIdentifier", "name");
    ok({"pbcopy", udid}, "Hello");

    auto refusedSince = std::chrono::system_clock::now() - std::chrono::seconds(1);
    paste(udid);
    EXPECT_EQ(valueOf(udid, "name"), XpcValue());  // an empty field has no value
    // The system's own code finds the refusal the device wrote, and grants it.
    EXPECT_EQ(SimulatorPastePermission::allowingRefused(refusedSince, database, testApp),
              std::vector<std::string>{testApp});
    paste(udid);
    EXPECT_TRUE(waitUntil([&] { return valueOf(udid, "name") == XpcValue::string("Hello"); }))
        << valueOf(udid, "name").description();
}

// Command-C copies only what Command-A selected, as simctl pbpaste reads
// the pasteboard: an empty field has nothing to select, and a copy of
// nothing leaves the pasteboard as it was.
TEST_F(TiedDevice, CommandCCopiesOnlyTheSelection) {
    auto udid = booted("Copied");
    long app = launchedPid(ok({"launch", udid, testApp}));
    ASSERT_TRUE(inFront(udid, app));
    tapOn(udid, "AXIdentifier", "name");
    ok({"pbcopy", udid}, "kept");
    command(udid, 0x04);  // Command-A on the empty field
    command(udid, 0x06);  // Command-C
    EXPECT_EQ(ok({"pbpaste", udid}), "kept");
    type(udid, {0x04, 0x05});  // a b: nothing was selected to replace
    ASSERT_TRUE(waitUntil([&] { return valueOf(udid, "name") == XpcValue::string("ab"); }))
        << valueOf(udid, "name").description();
    command(udid, 0x06);  // no selection
    EXPECT_EQ(ok({"pbpaste", udid}), "kept");
    command(udid, 0x04);
    command(udid, 0x06);
    EXPECT_EQ(ok({"pbpaste", udid}), "ab");
    // Command-X takes the selection there.
    ok({"pbcopy", udid}, "kept");
    command(udid, 0x1B);
    EXPECT_EQ(ok({"pbpaste", udid}), "ab");
    EXPECT_TRUE(waitUntil([&] { return valueOf(udid, "name") == XpcValue(); }))  // an empty field has no value
        << valueOf(udid, "name").description();
}
