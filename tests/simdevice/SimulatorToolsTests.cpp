// The helper tools end to end: the stand-in xcrun's simulator clang builds
// them from the framework's own sources, simctl spawn runs them for a booted
// virtual device, and they do their job against it.
#include <sys/stat.h>

#include "DeviceClient.h"
#include "foundation/TolvaneError.h"
#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "simulator/HingeDriver.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorTool.h"
#include "standins/StandinFixture.h"
#include "support/Refusal.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using priv::XpcValue;
namespace protocol = priv::virtualdevice;

const std::string developerFolder = "/Applications/Xcode.app/Contents/Developer";

class SimulatorTools : public testing::StandinTest {
protected:
    testing::TempDir caches, sources;
    testing::ScopedEnv xcrunEnv{"TOLVANE_XCRUN", xcrunPath()};
    // Needs caches declared above it, since its path is read here. Members are destroyed in
    // reverse order, so this one goes before the folder it names.
    testing::ScopedEnv cacheEnv{"XDG_CACHE_HOME", caches.path().string()};

    fs::path runtimeOf(const std::string& udid) { return home.path() / "devices" / udid / "runtime"; }

    // Compiles `source` with the entitlements plist `entitlements` into
    // <sources>/<name>, as the framework's build does.
    testing::XcrunRun compile(const std::string& name, const std::string& source, const std::string& entitlements) {
        testing::writeFile(sources.path() / (name + ".m"), source);
        testing::writeFile(sources.path() / (name + ".plist"), entitlements);
        // The order is entitlements, output, source. The output has no extension, so it sits
        // beside its .m and .plist under the same name.
        auto words = SimulatorTool::buildArguments(sources.path() / (name + ".plist"), sources.path() / name,
                                                   sources.path() / (name + ".m"));
        return xcrun(words);
    }

    // The display a device shows on, from its display information.
    std::optional<std::int64_t> activeDisplay(const std::string& udid) {
        priv::VirtualConnection connection(priv::PortTarget{runtimeOf(udid), SimulatorDisplayInfo::service, 0});
        // open() gives something back only on failure, so a true result here means there is no
        // connection.
        if (connection.open()) return std::nullopt;
        auto reply = connection.request(displayInfoRequest(udid), std::chrono::seconds(5));
        // No connection and no reply both end as nullopt, which never equals a display number, so
        // a test comparing the two fails instead of passing by accident.
        if (!reply) return std::nullopt;
        return SimulatorDisplayInfo((*reply)["CoreDevice.output"]).activeDisplayID;
    }
    // The device's display numbers, cover first on a foldable.
    std::vector<std::int64_t> displays(const std::string& udid) {
        priv::VirtualConnection connection(priv::PortTarget{runtimeOf(udid), protocol::deviceService, 0});
        EXPECT_FALSE(connection.open());
        auto ports = connection.request(
            XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::ioPortsRequest)}}),
            std::chrono::seconds(5));
        std::vector<std::int64_t> ids;
        // A failed request leaves the list empty, so callers check the size before they index it.
        if (ports)
            for (const auto& port : *(*ports)[protocol::portsKey].asArray())
                ids.push_back(std::int64_t(*port[protocol::displayKey].asUint64()));
        return ids;
    }
};

TEST_F(SimulatorTools, ClangBuildsOnlyTheToolsItKnowsBySource) {
    // The entitlements are the same in every case, so only the source decides whether a build
    // succeeds.
    const auto foldEntitlements = foldTool().entitlements;
    struct Case {
        const char* what;
        std::string source;
        int status;
        std::string stderrStart;
    } cases[] = {
        {"the fold tool", foldTool().source, 0, ""},
        {"the open-app tool", SimulatorTool::openApp().source, 0, ""},
        {"any other source", "int main(void) { return 0; }\n", 1, "/"},
    };
    for (const auto& c : cases) {
        auto run = compile("tool", c.source, foldEntitlements);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        // An empty start matches any text, so this bites only for the refused source, whose
        // message must open with an absolute path.
        EXPECT_TRUE(run.err.starts_with(c.stderrStart)) << c.what << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("tool.m:1:1: error: "), std::string::npos) << run.err;
            // A refused build must leave no output behind, and with nothing to run the rest of the
            // loop is skipped.
            EXPECT_FALSE(fs::exists(sources.path() / "tool")) << c.what;
            continue;
        }
        struct stat info {};
        ASSERT_EQ(::stat((sources.path() / "tool").c_str(), &info), 0) << c.what;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << c.what;
        // Out of a simulator it only says where it runs.
        auto outside = Shell::run((sources.path() / "tool").string(), {}, std::nullopt, 10, std::nullopt, false,
                                  std::nullopt, nullptr);
        EXPECT_EQ(outside.status, 1) << c.what;
        EXPECT_NE(outside.stderrText().find("runs only inside a simulator"), std::string::npos)
            << outside.stderrText();
        // All cases build to the same name. Without this removal the refused source would find the
        // previous case's binary and its check for no output would fail.
        fs::remove(sources.path() / "tool");
    }

    // The driver's own refusals.
    testing::writeFile(sources.path() / "a.m", foldTool().source);
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"--sdk", "iphonesimulator", "clang", (sources.path() / "a.m").string()},        // no -o
             {"--sdk", "iphonesimulator", "clang", "-o", (sources.path() / "b").string()},  // no source
             {"--sdk", "iphonesimulator", "clang", "-o", (sources.path() / "b").string(),
              (sources.path() / "missing.m").string()}}) {
        auto run = xcrun(words);
        EXPECT_EQ(run.status, 1) << words.back();
        EXPECT_TRUE(run.err.starts_with("clang: error: ")) << run.err;
    }
    // This command has both a source that exists and an output, so the SDK is the only thing left
    // to refuse.
    auto otherSdk = xcrun({"--sdk", "macosx", "clang", "-o", (sources.path() / "b").string(),
                           (sources.path() / "a.m").string()});
    EXPECT_NE(otherSdk.status, 0);
    // Covers the refusals in the loop above as well, since two of them also name b as their
    // output.
    EXPECT_FALSE(fs::exists(sources.path() / "b"));
}

TEST_F(SimulatorTools, AToolRefusesToRunWithoutItsEntitlement) {
    auto udid = booted("Duo", "iPhone Duo");
    // The source is the real fold tool and only the entitlement differs, so the build succeeds and
    // the refusal can come only when it is spawned.
    auto built = compile("fold", foldTool().source, SimulatorTool::entitlementsPlist({"com.example.other"}));
    ASSERT_EQ(built.status, 0) << built.err;
    auto run = simctl({"spawn", udid, (sources.path() / "fold").string(), "-position=closed", "-wait"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fold: the simulator refused it: it lacks the com.apple.springboard.sbdisplay.service "
                       "entitlement\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(SimulatorTools, TheFoldToolSwapsAFoldablesDisplays) {
    auto udid = booted("Duo", "iPhone Duo");
    auto ids = displays(udid);
    // Stops the test here if the query failed or the device has one display, since ids[0] and
    // ids[1] are used from now on.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(activeDisplay(udid), ids[1]) << "a foldable starts open";

    // Book and open both show the second display, so closed comes before each of them to make
    // every step a real change: from ids[1] at the start to ids[0], ids[1], ids[0] and ids[1].
    struct Step {
        FoldPosture posture;
        std::int64_t shows;
    } steps[] = {{FoldPosture::closed, ids[0]}, {FoldPosture::book, ids[1]}, {FoldPosture::closed, ids[0]},
                 {FoldPosture::open, ids[1]}};
    for (const auto& step : steps) {
        swapDisplays(step.posture, udid, developerFolder);
        // Read once with no waiting, so the swap has to be complete by the time swapDisplays
        // returns.
        EXPECT_EQ(activeDisplay(udid), step.shows) << rawValue(step.posture);
    }
    const auto tool = foldTool().cacheEntry(developerFolder).string();
    bool ranBook = false;
    // Compares the whole argument list, so a call with another path, an extra flag or another
    // order doesn't count.
    for (const auto& call : invocations())
        ranBook = ranBook || call == nlohmann::json({"simctl", "spawn", udid, tool, "-position=book", "-wait"});
    EXPECT_TRUE(ranBook) << "the half-open fold runs the cached tool with -position=book -wait";

    // The steps above left the device open, so closing it here changes the display again and the
    // last check can't pass on an old state.
    auto folded = foldTool().run(udid, {"-position=closed", "-wait"}, 40, developerFolder);
    EXPECT_EQ(folded.stdoutText(), "folded\n");
    EXPECT_EQ(activeDisplay(udid), ids[0]);
}

TEST_F(SimulatorTools, TheFoldToolsFailures) {
    auto phone = booted("Phone", "iPhone 17 Pro");
    auto duo = booted("Duo", "iPhone Duo");
    struct Case {
        const char* what;
        std::string udid;
        std::vector<std::string> arguments;
        std::string failure;
    } cases[] = {
        {"a phone", phone, {"-position=closed", "-wait"}, "this simulator can't fold"},
        {"an unknown posture", duo, {"-position=Closed", "-wait"}, "unknown posture Closed"},
        {"an unknown argument", duo, {"-position=book", "-fast"}, "unknown argument -fast"},
        {"no posture", duo, {"-wait"}, "bad arguments"},
    };
    for (const auto& c : cases) {
        // Calls Shell::run itself because simulatorToolFailure takes its output. The lambda puts
        // the case's arguments after the tool's path, where spawn hands them to the tool.
        auto output = Shell::run(xcrunPath(), [&] {
            std::vector<std::string> words{"simctl", "spawn", c.udid, foldTool().executable(developerFolder).string()};
            words.insert(words.end(), c.arguments.begin(), c.arguments.end());
            return words;
        }(), std::nullopt, 30, std::nullopt, false, std::nullopt, nullptr);
        EXPECT_EQ(simulatorToolFailure(output), c.failure) << c.what;
    }
    // Exit statuses: can't fold 2, refused arguments 3.
    auto status = [&](const std::string& udid, const std::string& argument) {
        return Shell::run(xcrunPath(), {"simctl", "spawn", udid, foldTool().executable(developerFolder).string(), argument},
                          std::nullopt, 30, std::nullopt, false, std::nullopt, nullptr)
            .status;
    };
    // The posture is a known one, so the 2 comes from the device. On the foldable below, the 3
    // comes from the posture.
    EXPECT_EQ(status(phone, "-position=book"), 2);
    EXPECT_EQ(status(duo, "-position=flat"), 3);
    // The framework's call puts its own words before the same reason that the first case of the
    // table expects from the tool.
    EXPECT_EQ(testing::plainFailure([&] { swapDisplays(FoldPosture::book, phone, developerFolder); }),
              "Couldn't fold the simulator: this simulator can't fold");
}

TEST_F(SimulatorTools, TheOpenAppToolBringsTheAppToTheFront) {
    const std::string testApp = "com.vantorel.tolvane.testapp";
    auto udid = booted("Phone", "iPhone 17 Pro");
    const long shell = nlohmann::json::parse(testing::readFile(runtimeOf(udid) / "shell.json"))["pid"].get<long>();
    // The app in front, as the device's accessibility tells it.
    auto frontPid = [&]() -> std::int64_t {
        testing::DeviceClient client(runtimeOf(udid));
        // 0 stands for no answer, and the wait after the first URL excludes it so that a failed
        // query isn't taken for the app.
        if (!client.hello(protocol::accessibilityService)) return 0;
        auto answer = client.ask(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}}));
        return answer ? answer->value["element"]["pid"].asInt64().value_or(0) : 0;
    };
    // The home screen has to be in front first. Otherwise a process seen before it could pass the
    // later check for anything but the shell.
    ASSERT_TRUE(testing::waitUntil([&] { return frontPid() == shell; })) << "the home screen shows after boot";

    openURLInApp(udid, testApp, "tolvane-test://start", developerFolder);
    ASSERT_TRUE(testing::waitUntil([&] { return frontPid() != shell && frontPid() != 0; }));
    const auto front = frontPid();
    // The app's running process is the one in front, and it shows the URL.
    auto again = ok({"launch", udid, testApp});
    // Launching an app that already runs answers with its present process, so a front process of
    // 4242 needs "com.vantorel.tolvane.testapp: 4242" and a newline.
    EXPECT_EQ(again, testApp + ": " + std::to_string(front) + "\n");
    auto openedURL = [&]() -> XpcValue {
        testing::DeviceClient client(runtimeOf(udid));
        if (!client.hello(protocol::accessibilityService)) return XpcValue();
        auto answer = client.ask(XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}}));
        if (!answer) return XpcValue();
        // Looks only at the application's direct children. A missing element ends in an empty
        // value, which equals no URL string.
        if (auto* children = answer->value["element"]["attributes"]["AXChildren"].asArray())
            for (const auto& child : *children)
                if (child["element"]["attributes"]["AXIdentifier"] == XpcValue::string("openedURL"))
                    return child["element"]["attributes"]["AXValue"];
        return XpcValue();
    };
    // Asked once without waiting, so openURLInApp must not return before the app shows the URL.
    // The same holds for the second URL, which reaches an app already running.
    EXPECT_EQ(openedURL(), XpcValue::string("tolvane-test://start"));
    openURLInApp(udid, testApp, "tolvane-test://again", developerFolder);
    EXPECT_EQ(openedURL(), XpcValue::string("tolvane-test://again"));

    EXPECT_EQ(testing::plainFailure([&] { openURLInApp(udid, testApp, "no-scheme", developerFolder); }),
              "Couldn't open no-scheme in " + testApp + ": not a URL: no-scheme");
    const auto missing = testing::plainFailure([&] { openURLInApp(udid, "com.example.none", "demo://x", developerFolder); });
    EXPECT_TRUE(missing.starts_with("Couldn't open demo://x in com.example.none: ")) << missing;
    // The prefix alone would satisfy the check above, so this one requires that some reason
    // follows it, whatever its wording.
    EXPECT_NE(missing, "Couldn't open demo://x in com.example.none: ") << missing;
}

}  // namespace
}  // namespace tolvane
