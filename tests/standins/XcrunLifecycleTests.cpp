// The stand-in's simulators: listing, creating, booting, shutting down,
// waiting for a boot, deleting and pairing, with simctl's own refusals.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "BrokenFiles.h"
#include "ChildProcess.h"
#include "StandinFixture.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

constexpr const char* iOS27 = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
constexpr const char* watch = "Apple Watch Series 11 (46mm)";

bool isUpperUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !(std::isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F'))) return false;
    }
    return true;
}

using XcrunLifecycle = StandinTest;

unsigned modeOf(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::all);
}

// The folders and files under root, root too, that are not the user's
// alone (folders and programs 0700, other files 0600), each as its mode and
// its path from root.
std::vector<std::string> notTheUsersAlone(const std::filesystem::path& root) {
    std::vector<std::string> open;
    const auto check = [&](const std::filesystem::path& path) {
        struct stat about {};
        if (::lstat(path.c_str(), &about) != 0) return;
        const unsigned mode = about.st_mode & 07777;
        const bool program = S_ISREG(about.st_mode) && (mode & 0100) != 0;
        const unsigned wanted = S_ISDIR(about.st_mode) || program ? 0700 : 0600;
        if ((S_ISDIR(about.st_mode) || S_ISREG(about.st_mode)) && mode != wanted)
            open.push_back(fmt::format("{:04o} {}", mode, path.lexically_relative(root).string()));
    };
    check(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) check(entry.path());
    return open;
}

// The command lines it logs carry what agents pass (a URL with a secret, a
// text to type): the simulators' folder it makes and the log are the
// user's alone, and the log starts again once it grows past 1 MiB.
TEST_F(XcrunLifecycle, ItsFolderAndLogAreTheUsersAloneAndTheLogStaysBounded) {
    const auto fresh = home.path() / "fresh";
    ScopedEnv freshHome{"TOLVANE_SIM_HOME", fresh.string()};
    ASSERT_EQ(simctl({"list", "-j"}).status, 0);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(fresh / "invocations.log"), 0600u);

    // A log an older copy left readable by everyone, grown past its bound.
    writeFile(fresh / "invocations.log", std::string((1 << 20) + 10, 'x') + "\n");
    std::filesystem::permissions(fresh / "invocations.log", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write |
                                                                std::filesystem::perms::group_read |
                                                                std::filesystem::perms::others_read);
    ASSERT_EQ(simctl({"list", "-j"}).status, 0);
    EXPECT_LT(std::filesystem::file_size(fresh / "invocations.log"), 100u);
    EXPECT_EQ(readFile(fresh / "invocations.log"), "[\"simctl\",\"list\",\"-j\"]\n");
    EXPECT_EQ(modeOf(fresh / "invocations.log.1"), 0600u);
    EXPECT_EQ(modeOf(fresh / "invocations.log"), 0600u);
    xcrun({"simctl", "shutdown", "all"});
}

// What a simulator keeps (its records, its data with the privacy database
// and the screens, its apps and what they keep, what lives while it is
// booted) is the user's alone under a umask that would leave it readable by
// everyone: folders 0700, files 0600 (programs 0700). A file where the
// caller named it is made as the umask says.
TEST_F(XcrunLifecycle, ASimulatorsFilesAreTheUsersAloneAndAFileTheCallerNamesFollowsTheUmask) {
    struct OpenUmask {
        mode_t before = ::umask(022);
        ~OpenUmask() { ::umask(before); }
    } umask;
    const auto udid = booted("Private Phone");
    // An app from a folder anyone may read.
    const auto app = appBundle("Mine", PlistDictionary{{"CFBundleIdentifier", "com.example.mine"}});
    ASSERT_EQ(std::filesystem::status(app).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    ok({"install", udid, app.string()});
    const auto named = bundles.path() / "launch-output.txt";
    ok({"launch", "--stdout=" + named.string(), udid, "com.example.mine"});
    ok({"spawn", udid, "defaults", "write", "com.example.mine", "colour", "blue"});
    ok({"openurl", udid, "tolvanetest:open"});
    ok({"pbcopy", udid}, "copied");

    const auto folder = home.path() / "devices" / udid;
    for (const char* kept : {"device.json", "apps.json", "system-containers.json", "data/VirtualDevice/screens.json",
                             "data/Library/TCC/TCC.db", "data/Library/Preferences/com.example.mine.plist",
                             "runtime/opened-urls", "runtime/pasteboard", "runtime/device.log"})
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(folder / kept); }, std::chrono::seconds(10)))
            << kept;
    EXPECT_EQ(notTheUsersAlone(home.path()), std::vector<std::string>{});
    EXPECT_EQ(modeOf(named), 0644u);
}

// A home an earlier version left as a umask of 022 made it (folders 0755,
// records, apps and their programs readable by everyone) is the user's
// alone after the next command; a link in it is left as it is, and so is
// what it points to.
TEST_F(XcrunLifecycle, AHomeAnEarlierVersionLeftOpenIsClosedToOthersByTheNextCommand) {
    const auto udid = booted("Old Phone");
    const auto app = appBundle("Mine", PlistDictionary{{"CFBundleIdentifier", "com.example.mine"}});
    ok({"install", udid, app.string()});
    ok({"shutdown", udid});
    const auto outside = bundles.path() / "shared.txt";
    writeFile(outside, "everyone's");
    std::filesystem::permissions(outside, static_cast<std::filesystem::perms>(0644));
    std::filesystem::create_symlink(outside, home.path() / "devices" / udid / "link");
    std::filesystem::remove(home.path() / ".owner-only");
    const auto open = [](const std::filesystem::path& path) {
        struct stat about {};
        if (::lstat(path.c_str(), &about) != 0 || S_ISLNK(about.st_mode)) return;
        const bool program = S_ISDIR(about.st_mode) || (about.st_mode & 0100) != 0;
        ::chmod(path.c_str(), program ? 0755 : 0644);
    };
    open(home.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) open(entry.path());
    ASSERT_GT(notTheUsersAlone(home.path()).size(), 10u);

    ok({"list", "-j"});
    EXPECT_EQ(notTheUsersAlone(home.path()), std::vector<std::string>{});
    EXPECT_EQ(modeOf(outside), 0644u);
    EXPECT_EQ(readFile(home.path() / "devices" / udid / "link"), "everyone's");
}

// A run killed between writing a simulator's record and renaming it into
// place (the app quitting during a boot) leaves the temporary file; the
// next run clears it and the record stands.
TEST_F(XcrunLifecycle, ARecordsUnfinishedWriteIsClearedByTheNextRun) {
    auto created = simctl({"create", "Cut Short", "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", iOS27});
    ASSERT_EQ(created.status, 0) << created.err;
    const auto udid = created.out.substr(0, created.out.size() - 1);
    const auto folder = home.path() / "devices" / udid;
    ASSERT_TRUE(std::filesystem::exists(folder / "device.json"));
    writeFile(folder / ".device.json.Xy12Ab", "{\"udid\": \"half");
    writeFile(folder / "notes.txt", "the user's");

    EXPECT_EQ(listed(udid)["name"], "Cut Short");
    EXPECT_FALSE(std::filesystem::exists(folder / ".device.json.Xy12Ab"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    ok({"delete", udid});
}

// A record that is no file of its kind (a FIFO, a link to /dev/zero, 50
// MiB, a folder) is refused at once by name, and the simulators whose
// records hold are listed as ever.
TEST_F(XcrunLifecycle, ABrokenRecordIsRefusedByNameAndTheOthersListed) {
    auto kept = simctl({"create", "Kept", "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", iOS27});
    auto broken = simctl({"create", "Broken", "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", iOS27});
    ASSERT_EQ(kept.status, 0) << kept.err;
    ASSERT_EQ(broken.status, 0) << broken.err;
    const auto keptUdid = kept.out.substr(0, kept.out.size() - 1);
    const auto record = home.path() / "devices" / broken.out.substr(0, broken.out.size() - 1) / "device.json";
    for (const auto& plant : brokenFiles()) {
        // The stand-in runs with all of root's rights, which read any file.
        if (plant.unreadable && ::geteuid() == 0) continue;
        SCOPED_TRACE(plant.what);
        plant.plant(record);
        const auto run = simctl({"list", "devices", "-j"});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("xcrun: " + record.string() + " "), std::string::npos) << run.err;
        EXPECT_EQ(json::parse(run.out)["devices"][iOS27].size(), 1u) << run.out;
        EXPECT_EQ(listed(keptUdid)["name"], "Kept");
    }
}

TEST_F(XcrunLifecycle, ASimulatorIsCreatedBootedShutDownAndDeletedWithTheToolsOwnRefusals) {
    auto created = simctl({"create", "My Phone", "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", iOS27});
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(created.out.back(), '\n');
    auto udid = created.out.substr(0, created.out.size() - 1);
    EXPECT_TRUE(isUpperUuid(udid)) << udid;

    auto entry = listed(udid);
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["name"], "My Phone");
    EXPECT_EQ(entry["state"], "Shutdown");
    EXPECT_EQ(entry["deviceTypeIdentifier"], "com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro");
    EXPECT_EQ(entry["isAvailable"], true);
    EXPECT_FALSE(entry.contains("lastUsedAt"));
    EXPECT_TRUE(list()["devices"][iOS27].is_array());

    ok({"boot", udid});
    entry = listed(udid);
    EXPECT_EQ(entry["state"], "Booted");
    ASSERT_TRUE(entry["lastUsedAt"].is_string());
    // ISO 8601 to the second, as the list reader takes it.
    EXPECT_EQ(entry["lastUsedAt"].get<std::string>().size(), 20u);

    auto again = simctl({"boot", udid});
    EXPECT_EQ(again.status, 149);
    EXPECT_EQ(again.err,
              "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):\n"
              "Unable to boot device in current state: Booted\n");

    auto deleteBooted = simctl({"delete", udid});
    EXPECT_NE(deleteBooted.status, 0);
    EXPECT_TRUE(listed(udid).is_object());

    ok({"shutdown", udid});
    EXPECT_EQ(listed(udid)["state"], "Shutdown");
    EXPECT_TRUE(listed(udid)["lastUsedAt"].is_string());  // kept after the shutdown
    auto shutAgain = simctl({"shutdown", udid});
    EXPECT_EQ(shutAgain.status, 149);
    EXPECT_NE(shutAgain.err.find("current state: Shutdown"), std::string::npos) << shutAgain.err;

    ok({"delete", udid});
    EXPECT_TRUE(listed(udid).is_null());
    EXPECT_FALSE(std::filesystem::exists(home / "devices" / udid));
}

TEST_F(XcrunLifecycle, CommandsThatCannotBeCarriedOutFailWithTheToolsTextAndStatus) {
    auto udid = create("Phone");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string err;
    } cases[] = {
        {{"boot", "0A0B0C0D-0000-4000-8000-000000000000"}, 148, "Invalid device: 0A0B0C0D-0000-4000-8000-000000000000\n"},
        {{"shutdown", "no such phone"}, 148, "Invalid device: no such phone\n"},
        {{"delete", "../../etc"}, 148, "Invalid device: ../../etc\n"},
        {{"create", "x", "Toaster"}, 148, "Invalid device type: Toaster\n"},
        {{"create", "x", "iPhone 17 Pro", "com.apple.CoreSimulator.SimRuntime.iOS-99-0"}, 148,
         "Invalid runtime: com.apple.CoreSimulator.SimRuntime.iOS-99-0\n"},
        {{"create", "x", "iPhone 17 Pro", "com.apple.CoreSimulator.SimRuntime.watchOS-27-0"}, 147,
         "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=403):\n"
         "Incompatible device\n"},
        {{"create", "-x", "iPhone 17 Pro"}, 64, "Unrecognized option: -x\n"},
        // Names that would break the tool's line-by-line listings.
        {{"create", "Two\nLines", "iPhone 17 Pro"}, 148, "Invalid device name: Two\nLines\n"},
        {{"create", "Back\rHere", "iPhone 17 Pro"}, 148, "Invalid device name: Back\rHere\n"},
        {{"create", "Phone\r\n", "iPhone 17 Pro"}, 148, "Invalid device name: Phone\r\n\n"},
        {{"frobnicate", udid}, 64, "Unknown subcommand 'frobnicate'\n"},
    };
    for (const auto& c : cases) {
        auto run = simctl(c.words);
        EXPECT_EQ(run.status, c.status) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(run.err, c.err) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(run.out, "");
    }
    // Nothing refused was made.
    auto devices = json::parse(simctl({"list", "-j", "devices"}).out)["devices"];
    std::size_t count = 0;
    for (const auto& [runtime, list] : devices.items()) count += list.size();
    EXPECT_EQ(count, 1u);

    auto other = xcrun({"notatool", "list"});
    EXPECT_EQ(other.status, 72);
    EXPECT_EQ(other.err, "xcrun: error: unable to find utility \"notatool\", not a developer tool or in PATH\n");
    // Nothing but the one simulator was made, and nothing outside the home.
    EXPECT_EQ(list()["devices"][iOS27].size(), 1u);
}

TEST_F(XcrunLifecycle, SimulatorsAreFoundByUdidInAnyCaseByNameOrAsBooted) {
    auto udid = create("Named Phone");
    std::string lower = udid;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    auto none = simctl({"shutdown", "booted"});
    EXPECT_NE(none.status, 0);
    ok({"boot", lower});
    EXPECT_EQ(listed(udid)["state"], "Booted");
    ok({"shutdown", "booted"});
    ok({"boot", "Named Phone"});
    EXPECT_EQ(listed(udid)["state"], "Booted");
}

// As the platform reports a simulator that crashed: once its program is
// gone, the next command finds it shut down, with what ran on it ended and
// its runtime folder gone, and it boots again.
TEST_F(XcrunLifecycle, ASimulatorWhoseProgramEndedIsShutDown) {
    const auto udid = booted("Crashing");
    const auto other = booted("Standing");
    const auto runtime = home.path() / "devices" / udid / "runtime";
    const auto program = json::parse(readFile(runtime / "simdevice.json"))["pid"].get<pid_t>();
    const auto shell = json::parse(readFile(runtime / "shell.json"))["pid"].get<pid_t>();
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return ::kill(program, 0) != 0; }, std::chrono::seconds(60)));

    EXPECT_EQ(listed(udid)["state"], "Shutdown");
    EXPECT_EQ(listed(other)["state"], "Booted");
    EXPECT_FALSE(std::filesystem::exists(runtime));
    EXPECT_TRUE(waitUntil([&] { return ::kill(shell, 0) != 0; }, std::chrono::seconds(60))) << "its shell still runs";
    ok({"boot", udid});
    EXPECT_EQ(listed(udid)["state"], "Booted");
}

// The app quitting kills a `simctl boot` wherever it is: once its shell
// runs, the device is never left shut down on paper with the shell alive.
// The next command settles the boot as a simulator's would go on without
// simctl (booted once its program is ready, else shut down), `shutdown
// all` ends what it started, and it boots again.
TEST_F(XcrunLifecycle, ABootKilledOnceItsShellRunsLeavesNothingBehindAShutdown) {
    const auto udid = create("Cut Boot");
    const auto runtime = home.path() / "devices" / udid / "runtime";
    TempDir output;
    ChildProcess boot(xcrunPath(), {"xcrun", "simctl", "boot", udid}, output.path());
    // Looked for without pause, to kill it as close after the shell's start
    // as can be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(runtime / "shell.json") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    boot.signal(SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(runtime / "shell.json")) << boot.standardError();
    ASSERT_TRUE(boot.waitForEnd(std::chrono::seconds(10)));
    const auto shell = json::parse(readFile(runtime / "shell.json"))["pid"].get<pid_t>();
    // Cut short between starting its virtual device and recording it, the
    // boot leaves that device unrecorded, writing into the runtime folder
    // until the folder goes: this thread writes as it does.
    std::atomic<bool> testEnded{false};
    EndingThread unrecorded([&] {
        for (int n = 0; !testEnded; ++n) {
            std::ofstream file(runtime / ("written-" + std::to_string(n)));
            if (!file) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct Ending {
        std::atomic<bool>& ended;
        ~Ending() { ended = true; }
    } ending{testEnded};

    const auto state = listed(udid)["state"];
    EXPECT_TRUE(state == "Booted" || state == "Shutdown") << state;
    if (state == "Shutdown") {
        EXPECT_TRUE(waitUntil([&] { return ::kill(shell, 0) != 0; }, std::chrono::seconds(10))) << "its shell runs on";
    }
    ok({"shutdown", "all"});
    EXPECT_TRUE(waitUntil([&] { return ::kill(shell, 0) != 0; }, std::chrono::seconds(10))) << "its shell runs on";
    unrecorded.join("the unrecorded writer's end, once the runtime folder went");
    ok({"boot", udid});
    EXPECT_EQ(listed(udid)["state"], "Booted");
}

TEST_F(XcrunLifecycle, CreatingWithoutARuntimeTakesTheNewestThatSupportsTheDeviceType) {
    auto runtime = [](const std::string& version, bool available, std::vector<std::string> types) {
        json supported = json::array();
        for (auto& t : types) supported.push_back({{"identifier", t}, {"name", t}});
        std::string key = version;
        std::replace(key.begin(), key.end(), '.', '-');
        return json{{"identifier", "com.apple.CoreSimulator.SimRuntime.iOS-" + key},
                    {"name", "iOS " + version},
                    {"version", version},
                    {"platform", "iOS"},
                    {"isAvailable", available},
                    {"supportedDeviceTypes", supported}};
    };
    const std::string phone = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    writeFile(home / "runtimes.json",
              json::array({runtime("26.4", true, {phone}), runtime("27.10", true, {phone}),
                           runtime("27.9", true, {phone}), runtime("28.0", false, {phone}),
                           runtime("29.0", true, {"com.apple.CoreSimulator.SimDeviceType.iPad-A16"})})
                  .dump());
    auto udid = create("Phone", phone);
    auto devices = list()["devices"];
    ASSERT_EQ(devices["com.apple.CoreSimulator.SimRuntime.iOS-27-10"].size(), 1u) << devices.dump(1);
    EXPECT_EQ(devices["com.apple.CoreSimulator.SimRuntime.iOS-27-10"][0]["udid"], udid);
    // Every runtime has its key, with or without simulators.
    EXPECT_EQ(devices.size(), 5u);
}

TEST_F(XcrunLifecycle, ASimulatorWhoseRuntimeIsGoneIsListedUnavailableAndCannotBoot) {
    auto udid = create("Orphan");
    auto kept = create("Kept", "Apple TV 4K (3rd generation)");
    auto runtimes = json::parse(readFile(home / "runtimes.json"));
    json without = json::array();
    for (auto& r : runtimes) {
        if (r["identifier"] != iOS27) without.push_back(r);
    }
    writeFile(home / "runtimes.json", without.dump());
    auto entry = listed(udid);
    EXPECT_EQ(entry["isAvailable"], false);
    EXPECT_TRUE(entry["availabilityError"].is_string());
    EXPECT_NE(simctl({"boot", udid}).status, 0);

    auto available = json::parse(ok({"list", "-j", "devices", "available"}));
    EXPECT_EQ(available.size(), 1u);  // only the devices section
    std::set<std::string> udids;
    for (auto& [runtime, devices] : available["devices"].items()) {
        for (auto& d : devices) udids.insert(d["udid"]);
    }
    EXPECT_EQ(udids, std::set<std::string>{kept});
    ok({"delete", "unavailable"});
    EXPECT_TRUE(listed(udid).is_null());
    EXPECT_TRUE(listed(kept).is_object());
}

TEST_F(XcrunLifecycle, BootStatusWaitsForTheBootAndIsStoppedByItsTimeOut) {
    auto udid = create("Phone");
    auto waiting = aside([&] { return simctl({"bootstatus", udid}); });
    // It has started waiting once it has said which simulator it watches.
    ASSERT_TRUE(waitUntil([&] { return invocations().size() >= 2; }));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ok({"boot", udid});
    auto finished = waiting.get();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("Monitoring boot status for Phone (" + udid + ")."), std::string::npos);

    auto again = simctl({"bootstatus", udid});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("already booted"), std::string::npos);

    ok({"shutdown", udid});
    auto stopped = xcrun({"simctl", "bootstatus", udid}, std::nullopt, 0.5);
    EXPECT_TRUE(stopped.timedOut);
    EXPECT_NE(stopped.status, 0);
    // A waiting bootstatus holds no lock: other commands went on meanwhile.
    auto booting = simctl({"bootstatus", udid, "-b"});
    EXPECT_EQ(booting.status, 0);
    EXPECT_EQ(listed(udid)["state"], "Booted");
}

TEST_F(XcrunLifecycle, WatchesArePairedWithPhonesAndPairsGoWithTheirSimulators) {
    auto phone = create("Phone");
    auto watchUdid = create("Watch", watch);
    auto wrongWay = simctl({"pair", phone, watchUdid});
    EXPECT_NE(wrongWay.status, 0);

    auto paired = ok({"pair", watchUdid, phone});
    auto pairId = paired.substr(0, paired.size() - 1);
    EXPECT_TRUE(isUpperUuid(pairId));
    auto pairs = list()["pairs"];
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[pairId]["watch"]["udid"], watchUdid);
    EXPECT_EQ(pairs[pairId]["phone"]["udid"], phone);
    EXPECT_EQ(pairs[pairId]["watch"]["name"], "Watch");
    EXPECT_EQ(pairs[pairId]["state"], "(active, disconnected)");
    EXPECT_NE(simctl({"pair", watchUdid, phone}).status, 0);  // one phone per watch

    ok({"delete", phone});
    EXPECT_TRUE(list()["pairs"].empty());
    auto phone2 = create("Phone 2");
    auto second = ok({"pair", watchUdid, phone2});
    ok({"unpair", second.substr(0, second.size() - 1)});
    EXPECT_TRUE(list()["pairs"].empty());
    // A pair's UUID names it in small letters too.
    auto third = ok({"pair", watchUdid, phone2});
    std::string lowered = third.substr(0, third.size() - 1);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    ok({"unpair", lowered});
    EXPECT_TRUE(list()["pairs"].empty());
}

TEST_F(XcrunLifecycle, AFreshDefaultHomeHasXcodesSimulatorsAndAPairedWatch) {
    TempDir data;
    ScopedEnv noHome{"TOLVANE_SIM_HOME", nullptr};
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    auto answer = list();
    EXPECT_TRUE(std::filesystem::exists(data / "tolvane-standins/Simulators/devices"));
    std::set<std::string> names;
    for (auto& [runtime, devices] : answer["devices"].items()) {
        for (auto& d : devices) names.insert(d["name"]);
    }
    EXPECT_TRUE(names.count("iPhone 17 Pro"));
    EXPECT_TRUE(names.count(watch));
    EXPECT_EQ(answer["pairs"].size(), 1u);
    EXPECT_FALSE(answer["runtimes"].empty());
    EXPECT_FALSE(answer["devicetypes"].empty());
}

TEST_F(XcrunLifecycle, ConcurrentInvocationsKeepEveryChange) {
    std::vector<tolvane::testing::Aside<std::vector<std::string>>> workers;
    for (int w = 0; w < 6; ++w) {
        workers.push_back(aside([this, w] {
            std::vector<std::string> made;
            for (int i = 0; i < 4; ++i) {
                auto run = simctl({"create", "Phone " + std::to_string(w) + "-" + std::to_string(i), "iPhone 17"});
                if (run.status == 0) made.push_back(run.out.substr(0, run.out.size() - 1));
                if (run.status == 0 && i % 2 == 0) simctl({"boot", made.back()});
            }
            return made;
        }));
    }
    std::set<std::string> made;
    for (auto& w : workers) {
        for (auto& udid : w.get()) made.insert(udid);
    }
    EXPECT_EQ(made.size(), 24u);
    std::set<std::string> listedUdids;
    int bootedCount = 0;
    auto all = list();
    for (auto& d : all["devices"][iOS27]) {
        listedUdids.insert(d["udid"]);
        bootedCount += d["state"] == "Booted";
    }
    EXPECT_EQ(listedUdids, made);
    EXPECT_EQ(bootedCount, 12);
}

}  // namespace
}  // namespace tolvane::testing
