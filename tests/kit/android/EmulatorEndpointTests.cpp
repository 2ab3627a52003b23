#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "FakeProcFolder.h"
#include "HeldPort.h"
#include "RunningEmulator.h"
#include "TestSupport.h"
#include "android/EmulatorEndpoint.h"

using namespace tolvane;
using tolvane::testing::EmulatorLikeProcess;
using tolvane::testing::HeldPort;
using tolvane::testing::TempDir;
using tolvane::testing::writeDiscoveryFile;
using tolvane::testing::writeFile;
using Values = EmulatorEndpoint::Values;
using Strings = std::vector<std::string>;

namespace {

const std::string quotedLaunch =
    "\"/sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64\" \"-avd\" \"Pixel_9\" \"-qt-hide-window\" \"-gpu\" "
    "\"host\" \"-grpc-use-token\"";

}  // namespace

TEST(EmulatorEndpoint, TheEndpointADiscoveryFileDescribes) {
    using Auth = EmulatorEndpoint::Auth;
    struct Row {
        std::string what;
        Values ini;
        std::optional<std::uint16_t> port;  // none: no endpoint
        Auth auth = EmulatorEndpoint::None{};
    };
    const Row rows[] = {
        {"token asked for", {{"grpc.port", "8554"}, {"grpc.token", "abc"}, {"cmdline", quotedLaunch}}, 8554,
         EmulatorEndpoint::Token{"abc"}},
        {"token asked for but missing", {{"grpc.port", "8554"}, {"cmdline", quotedLaunch}}, std::nullopt},
        {"token asked for but empty, keys offered",
         {{"grpc.port", "8554"}, {"grpc.token", ""}, {"grpc.jwks", "/k"}, {"grpc.jwk_active", "/a"}, {"cmdline", quotedLaunch}},
         std::nullopt},
        {"keys win over a token",
         {{"grpc.port", "8554"}, {"grpc.token", "abc"}, {"grpc.jwks", "/keys"}, {"grpc.jwk_active", "/keys/active.jwk"}},
         8554, EmulatorEndpoint::JWT{"/keys", "/keys/active.jwk"}},
        {"half the keys, a token", {{"grpc.port", "8554"}, {"grpc.token", "abc"}, {"grpc.jwks", "/keys"}}, 8554,
         EmulatorEndpoint::Token{"abc"}},
        {"half the keys, no token", {{"grpc.port", "8554"}, {"grpc.jwks", "/keys"}}, 8554},
        {"a plus sign", {{"grpc.port", "+8554"}}, 8554},
        {"the highest port", {{"grpc.port", "65535"}}, 65535},
        {"port 0", {{"grpc.port", "0"}}, std::nullopt},
        {"too high", {{"grpc.port", "65536"}}, std::nullopt},
        {"not a number", {{"grpc.port", "85x4"}}, std::nullopt},
        {"negative", {{"grpc.port", "-1"}}, std::nullopt},
        {"empty", {{"grpc.port", ""}}, std::nullopt},
        {"no port", {{"grpc.token", "abc"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto endpoint = EmulatorEndpoint::fromValues(row.ini);
        ASSERT_EQ(endpoint.has_value(), row.port.has_value());
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->port, *row.port);
        EXPECT_EQ(endpoint->auth, row.auth);
    }
}

TEST(EmulatorEndpoint, HeadlessAndLaunchFlags) {
    struct Row {
        std::string commandLine;
        bool headless;
        Strings others;
    };
    const Row rows[] = {
        {quotedLaunch, false, {}},
        {"\"/sdk/emulator/qemu/darwin-aarch64/qemu-system-aarch64-headless\" \"-avd\" \"Pixel_9\" \"-no-window\"", true, {}},
        {"\"/sdk/emulator/emulator\" \"-avd\" \"X\" \"-no-window\" \"-no-snapshot-load\"", true, {}},
        // Unquoted, "-no-window" isn't seen as headless, but still skipped.
        {"/sdk/emulator/emulator -avd X -no-window", false, {}},
        {"\"/e\" \"-avd\" \"X\" \"-gpu\" \"swangle_indirect\" \"-memory\" \"4096\"", false,
         {"-gpu", "swangle_indirect", "-memory", "4096"}},
        {"\"/e\" \"-netdelay\" \"none\" \"-idle-grpc-timeout\" \"300\" \"-grpc-use-jwt\" \"-netspeed\"", false, {}},
        {"\"/e\" \"-gpu\"", false, {"-gpu"}},
        {"/e  -wipe-data   -avd  X  -gpu host  ", false, {"-wipe-data"}},
        // An argument with blanks inside its quotes stays one argument.
        {"\"/e\" \"-avd\" \"X\" \"-prop\" \"persist.name=a b\"", false, {"-prop", "persist.name=a b"}},
        {"", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.commandLine);
        EXPECT_EQ(EmulatorEndpoint::otherFlagsIn(row.commandLine), row.others);
        auto endpoint =
            EmulatorEndpoint::fromValues({{"grpc.port", "8554"}, {"grpc.token", "t"}, {"cmdline", row.commandLine}});
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->headless, row.headless);
        EXPECT_EQ(endpoint->otherFlags, row.others);
    }
}

TEST(EmulatorEndpoint, TheProcessAFileNames) {
    TempDir folder;
    EmulatorLikeProcess emulator;
    const auto pid = std::to_string(emulator.pid());
    struct Row {
        std::string name;
        std::optional<std::int32_t> pid;
    };
    const Row rows[] = {
        {"pid_" + pid + ".ini", emulator.pid()},
        {"pid_" + pid + "abc.ini", emulator.pid()},
        {"pid_.ini", std::nullopt},
        {"emu_" + pid + ".ini", std::nullopt},
        {"pid_0.ini", std::nullopt},  // would name this process's own group
        {"pid_4294967296.ini", std::nullopt},
        {"pid_+" + pid + ".ini", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(EmulatorEndpoint::pidOfFile(folder / row.name), row.pid) << row.name;
    emulator.end();
    EXPECT_EQ(EmulatorEndpoint::pidOfFile(folder / ("pid_" + pid + ".ini")), std::nullopt);
}

TEST(EmulatorEndpoint, RunningEmulatorsFromTheirDiscoveryFiles) {
    TempDir folder;
    EXPECT_TRUE(EmulatorEndpoint::running(folder / "missing").empty());

    EmulatorLikeProcess first;
    EmulatorLikeProcess second("emulator64-crash-service");
    EmulatorLikeProcess notAnEmulator("sleep");
    writeDiscoveryFile(folder.path(), first.pid(),
                       {{"avd.dir", "/home/me/.android/avd/Pixel_9.avd"}, {"port.serial", "5554"}});
    writeDiscoveryFile(folder.path(), second.pid(),
                       {{"avd.dir", "/home/me/.android/avd/Tablet.avd/"}, {"avd.id", "Tablet_Copy"}, {"port.serial", ""}});
    writeDiscoveryFile(folder.path(), notAnEmulator.pid(), {{"avd.id", "Nope"}, {"port.serial", "5558"}});
    writeFile(folder / "pid_999999999.ini", "avd.id=Gone\nport.serial=5560\n");
    writeFile(folder / "notes.txt", "avd.id=Text\n");

    auto running = EmulatorEndpoint::running(folder.path());
    std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.avd < b.avd; });
    const std::vector<EmulatorEndpoint::Running> expected{
        {first.pid(), "Pixel_9", 5554, "/home/me/.android/avd/Pixel_9.avd"},
        {second.pid(), "Tablet_Copy", std::nullopt, "/home/me/.android/avd/Tablet.avd/"},
    };
    EXPECT_EQ(running, expected);

    // A folder that isn't an AVD's names no AVD.
    writeDiscoveryFile(folder.path(), first.pid(), {{"avd.dir", "/tmp/somewhere"}});
    running = EmulatorEndpoint::running(folder.path());
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [&](const auto& r) { return r.pid == first.pid() && !r.avd && !r.console; }));

    // The process ends: its file drops out.
    first.end();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return EmulatorEndpoint::running(folder.path()).size() == 1; }));
    EXPECT_EQ(EmulatorEndpoint::running(folder.path())[0].pid, second.pid());
}

TEST(EmulatorEndpoint, TheEndpointAndProcessBehindASerial) {
    TempDir folder;
    EmulatorLikeProcess live;
    // gRPC ports the system hands out, so none is another program's.
    HeldPort staleGRPC, liveGRPC, onlyGRPC;
    // Two files for console 5554: a stale one, then the live one.
    writeFile(folder / "pid_999999998.ini", "grpc.port=" + staleGRPC.text() + "\nport.serial=5554\n");
    writeDiscoveryFile(folder.path(), live.pid(), {{"grpc.port", liveGRPC.text()}, {"port.serial", "5554"}});
    writeFile(folder / "pid_999999997.ini", "grpc.port=" + onlyGRPC.text() + "\nport.serial=5556\n");
    writeFile(folder / "pid_999999996.ini", "grpc.port=0\nport.serial=5558\n");

    for (const auto* serial : {"emulator-5554", "emulator-05554"}) {
        auto endpoint = EmulatorEndpoint::forSerial(serial, folder.path());
        ASSERT_TRUE(endpoint) << serial;
        EXPECT_EQ(endpoint->port, liveGRPC.port());
        EXPECT_EQ(EmulatorEndpoint::pid(serial, folder.path()), live.pid());
        EXPECT_EQ(EmulatorEndpoint::files(serial, folder.path()).size(), 2u);
    }
    // Only a stale file: it still tells the way, but names no process.
    ASSERT_TRUE(EmulatorEndpoint::forSerial("emulator-5556", folder.path()));
    EXPECT_EQ(EmulatorEndpoint::forSerial("emulator-5556", folder.path())->port, onlyGRPC.port());
    EXPECT_EQ(EmulatorEndpoint::pid("emulator-5556", folder.path()), std::nullopt);
    // A file that gives no endpoint, and serials of no emulator.
    EXPECT_EQ(EmulatorEndpoint::forSerial("emulator-5558", folder.path()), std::nullopt);
    for (const auto* serial : {"5554", "R58N12ABCDE", "emulator-", "emulator-55x4", "127.0.0.1:5555"}) {
        EXPECT_TRUE(EmulatorEndpoint::files(serial, folder.path()).empty()) << serial;
        EXPECT_EQ(EmulatorEndpoint::forSerial(serial, folder.path()), std::nullopt) << serial;
    }

    // The live one ends: the first of the now stale files, in the folder's
    // listing order, is used.
    live.end();
    std::optional<std::uint16_t> firstListed;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const auto text = tolvane::testing::readFile(entry.path());
        if (text.find("port.serial=5554") != std::string::npos) {
            firstListed = text.find("grpc.port=" + staleGRPC.text() + "\n") != std::string::npos ? staleGRPC.port()
                                                                                             : liveGRPC.port();
            break;
        }
    }
    auto endpoint = EmulatorEndpoint::forSerial("emulator-5554", folder.path());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, firstListed);
    EXPECT_EQ(EmulatorEndpoint::pid("emulator-5554", folder.path()), std::nullopt);
}

// Without a runtime folder the discovery folder lies in the shared temporary
// folder: a file counts only when it is this user's and nobody else may
// change it, so no one can plant an emulator's port, token or key folder.
TEST(EmulatorEndpoint, OnlyDiscoveryFilesOfThisUsersOwnCount) {
    TempDir folder;
    EmulatorLikeProcess live;
    HeldPort grpc;
    const std::map<std::string, std::string> values{{"grpc.port", grpc.text()}, {"port.serial", "5554"}};
    const auto file = writeDiscoveryFile(folder.path(), live.pid(), values);
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto counted = [&] {
        return EmulatorEndpoint::forSerial("emulator-5554", folder.path()).has_value() &&
               !EmulatorEndpoint::running(folder.path()).empty();
    };
    const auto nothing = [&] {
        return !EmulatorEndpoint::forSerial("emulator-5554", folder.path()) &&
               EmulatorEndpoint::running(folder.path()).empty() &&
               EmulatorEndpoint::files("emulator-5554", folder.path()).empty();
    };
    // The emulator's own file, readable by others as its umask left it.
    for (const mode_t mode : {0600, 0644}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_TRUE(counted()) << std::oct << mode;
    }
    for (const mode_t mode : {0620, 0602, 0666}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_TRUE(nothing()) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    // A link planted in the file's place.
    const auto elsewhere = folder / "elsewhere.txt";
    std::filesystem::rename(file, elsewhere);
    std::filesystem::create_symlink(elsewhere, file);
    EXPECT_TRUE(nothing());
    std::filesystem::remove(file);
    std::filesystem::rename(elsewhere, file);
    EXPECT_TRUE(counted());

    // Another user's file; only an administrator can make one here.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(nothing());
}

// An emulator writes its file where its own environment says; the app, which
// may run with another runtime folder or none (as an agent's client starts
// it), finds the file of each running emulator of its AVDs all the same, and
// looks nowhere an emulator of another AVD home wrote.
TEST(EmulatorEndpoint, TheFoldersWhereTheRunningEmulatorsOfTheAVDsWrite) {
    using tolvane::testing::ScopedEnv;
    using Folders = EmulatorEndpoint::Folders;
    const std::map<std::string, std::string> set{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"},
                                                 {"USER", "me"}};
    struct Row {
        std::vector<std::string> names;
        std::filesystem::path folder;
    };
    const Row rows[] = {
        {{"XDG_RUNTIME_DIR", "TMPDIR", "USER"}, "/run/user/1000/avd/running"},
        {{"TMPDIR", "USER"}, "/var/tmp/android-me/avd/running"},
        {{"USER"}, "/tmp/android-me/avd/running"},
        {{}, "/tmp/android-/avd/running"},
    };
    for (const auto& row : rows) {
        const auto folder = EmulatorEndpoint::discoveryFolder([&](const char* name) -> std::optional<std::string> {
            if (std::find(row.names.begin(), row.names.end(), name) == row.names.end()) return std::nullopt;
            return set.at(name);
        });
        EXPECT_EQ(folder, row.folder) << ::testing::PrintToString(row.names);
    }

    TempDir dir;
    const auto avd = [&](const std::string& name, std::optional<pid_t> lock) {
        const auto folder = dir / (name + ".avd");
        std::filesystem::create_directories(folder);
        if (lock) writeFile(folder / "hardware-qemu.ini.lock", std::to_string(*lock));
        return folder;
    };
    std::unique_ptr<EmulatorLikeProcess> desktops, withoutRuntime, notAnEmulator;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "desktop").c_str());
        desktops = std::make_unique<EmulatorLikeProcess>();
    }
    {
        std::filesystem::create_directories(dir / "tmp");
        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv temporary("TMPDIR", (dir / "tmp").c_str());
        ScopedEnv user("USER", "me");
        withoutRuntime = std::make_unique<EmulatorLikeProcess>();
        notAnEmulator = std::make_unique<EmulatorLikeProcess>("sleep");
    }
    ScopedEnv own("XDG_RUNTIME_DIR", (dir / "own").c_str());
    const Folders avds{avd("Desktop", desktops->pid()), avd("Shell", withoutRuntime->pid()),
                       avd("Sleeper", notAnEmulator->pid()), avd("Off", std::nullopt), avd("Again", desktops->pid())};
    EXPECT_EQ(EmulatorEndpoint::discoveryFolders(avds),
              (Folders{dir / "own/avd/running", dir / "desktop/avd/running", dir / "tmp/android-me/avd/running"}));
    EXPECT_EQ(EmulatorEndpoint::discoveryFolders(Folders{}), Folders{dir / "own/avd/running"});

    // The files of all of them count, the own folder's first.
    writeDiscoveryFile(dir / "desktop/avd/running", desktops->pid(), {{"avd.id", "Desktop"}, {"port.serial", "5554"}});
    writeDiscoveryFile(dir / "tmp/android-me/avd/running", withoutRuntime->pid(),
                       {{"avd.id", "Shell"}, {"port.serial", "5556"}});
    const std::vector<EmulatorEndpoint::Running> expected{{desktops->pid(), "Desktop", 5554, std::nullopt},
                                                          {withoutRuntime->pid(), "Shell", 5556, std::nullopt}};
    EXPECT_EQ(EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolders(avds)), expected);
    EXPECT_EQ(EmulatorEndpoint::pid("emulator-5556", EmulatorEndpoint::discoveryFolders(avds)), withoutRuntime->pid());
    EXPECT_TRUE(EmulatorEndpoint::running(EmulatorEndpoint::discoveryFolders(Folders{})).empty());
}

// A discovery file naming a live process of the user's own named like an
// emulator is that emulator's only when nobody else listens on the file's
// console port: beside the listener of another emulator (one of another
// AVD home), the file was left by one that ended and its id went to
// another program, so it names no live emulator, and its AVD runs nowhere.
TEST(EmulatorEndpoint, AFileWhoseProcessIsNotOnItsConsoleNamesNoLiveEmulator) {
    const auto me = static_cast<std::uint32_t>(::getuid());
    // Ids far above any the kernel hands out: no process of this machine.
    constexpr std::int32_t listening = 40'000'001, named = 40'000'002;
    TempDir folder;
    const auto file = writeDiscoveryFile(folder.path(), named, {{"avd.id", "Pixel_9"}, {"port.serial", "5600"}});
    struct Row {
        const char* what;
        std::optional<std::int32_t> holder;  // of the console's listener
        bool live;
    };
    const Row rows[] = {
        {"nobody listens on its console yet", std::nullopt, true},
        {"another emulator listens on its console", listening, false},
        {"its own process listens on its console", named, true},
    };
    std::uint64_t inode = 7000;
    int fd = 10;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Processes and listeners as /proc shows them, whatever runs here.
        tolvane::testing::FakeProcFolder proc;
        for (const auto pid : {listening, named}) {
            proc.setProcess(pid, 100);
            proc.setStatus(pid, 1, me);
        }
        proc.setExecutable(listening, "/other/sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64");
        proc.setExecutable(named, "/home/me/bin/emulator-watch");
        if (row.holder) proc.addListener(*row.holder, ++fd, "127.0.0.1", 5600, ++inode, me);
        const auto processes = proc.processes();
        EXPECT_EQ(EmulatorEndpoint::Running::fromFile(file, processes).has_value(), row.live);
        EXPECT_EQ(EmulatorEndpoint::running(folder.path(), processes).size(), row.live ? 1u : 0u);
        const auto files = EmulatorEndpoint::files("emulator-5600", {folder.path()}, processes);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.front().second, row.live ? std::optional<std::int32_t>(named) : std::nullopt);
    }
}
