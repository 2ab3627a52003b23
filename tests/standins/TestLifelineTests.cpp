// Whatever a test starts ends with the test, however the test ends: a test
// process — this program running the helper case below, or a node scenario
// — starts a tree of the kinds tests start, and is then killed with SIGKILL,
// which no handler sees. The tree: the real adb server as `adb start-server`
// leaves it (a daemon in a session of its own), a virtual simulator booted
// by the stand-in xcrun with its SpringBoard stand-in (both detached, the
// shell with an environment of its own), and a plain child (in the program,
// one started from a thread that has ended by then). Every process of the
// tree must then go, as /proc shows, and the folder of the test's own, which
// holds every temporary folder the tree made, with them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "LoopbackListener.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "StandInAVD.h"
#include "android/EmulatorEndpoint.h"
#include "platform/Shell.h"
#include "platform/ProcessList.h"
#include "Deadlines.h"

extern char** environ;

namespace tolvane::testing {
namespace {

// What the test side is told: where it lists what the outer test cannot
// find by itself, the port for its adb server, the simulator to boot and
// the stand-in xcrun and home it is in (its test environment clears
// TOLVANE_XCRUN and TOLVANE_SIM_HOME, as it clears every place its runner
// names).
constexpr const char* treeFileVariable = "TOLVANE_LIFELINE_TREE_FILE";
constexpr const char* portVariable = "TOLVANE_LIFELINE_PORT";
constexpr const char* udidVariable = "TOLVANE_LIFELINE_UDID";
constexpr const char* simulatorsVariable = "TOLVANE_LIFELINE_SIM_HOME";
constexpr const char* xcrunVariable = "TOLVANE_LIFELINE_XCRUN";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The processes of this user whose command line holds `needle`, whatever
// their mark: the test side marks its tree with a lifeline of its own.
std::vector<std::int32_t> processesNaming(const std::string& needle) {
    std::vector<std::int32_t> found;
    const ProcessList everyone;
    for (const auto& process : everyone.ofUser(::getuid()).value_or(std::vector<ProcessInfo>{})) {
        const auto arguments = everyone.arguments(process.pid).value_or(std::vector<std::string>{});
        if (std::any_of(arguments.begin(), arguments.end(),
                        [&](const std::string& argument) { return argument.find(needle) != std::string::npos; }))
            found.push_back(process.pid);
    }
    return found;
}

// A folder in the test's own home that the test took every permission
// from, with a file in it: its warden must still remove it.
void leaveALockedFolder() {
    const auto locked = std::filesystem::path(variable("HOME")) / "locked";
    std::filesystem::create_directories(locked);
    writeFile(locked / "kept", "");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
}

// The helper case: run only as the test side of the case below. It starts
// the tree, lists its plain child and waits to be killed.
TEST(TestLifelineTree, DISABLED_StartsATreeAndWaits) {
    leaveALockedFolder();
    const auto started = Shell::run("/usr/bin/adb", {"-P", variable(portVariable), "start-server"}, std::nullopt, 60,
                                    std::nullopt, false, std::nullopt, nullptr);
    ASSERT_EQ(started.status, 0) << started.stderrText();
    ScopedEnv simulators("TOLVANE_SIM_HOME", variable(simulatorsVariable));
    const auto booted = Shell::run(variable(xcrunVariable), {"simctl", "boot", variable(udidVariable)}, std::nullopt,
                                   60, std::nullopt, false, std::nullopt, nullptr);
    ASSERT_EQ(booted.status, 0) << booted.stderrText();
    TempDir output;
    std::unique_ptr<ChildProcess> sleeper;
    EndingThread([&] {
        sleeper = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"sleep", "3600"}, output.path());
    }).join();
    const auto treeFile = variable(treeFileVariable);
    writeFile(treeFile + ".new", std::to_string(sleeper->pid()) + "\n");
    std::filesystem::rename(treeFile + ".new", treeFile);
    for (;;) ::pause();
}

// `command` as it runs for any user: run as root, it and whatever it starts
// (its warden among them) lose root's override of the files' modes, so that
// a folder without permissions stops them as it stops everyone else.
std::vector<std::string> asAnyUser(std::vector<std::string> command) {
    if (::geteuid() == 0)
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
    return command;
}

// node, with a scenario's lifeline loaded before `rest`.
std::vector<std::string> nodeScenario(std::vector<std::string> rest) {
    std::vector<std::string> command{"/usr/bin/node", "--import=file://" +
                                                          sourcePath("tests/support/node/lifeline.mjs").string() +
                                                          "?warden=" + binPath("lifeline-warden").string()};
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

struct TestSide {
    const char* name;
    std::function<std::vector<std::string>()> command;  // the program first
};

const TestSide testSides[] = {
    {"a test program",
     [] {
         return std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string(),
                                         "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=TestLifelineTree.DISABLED_StartsATreeAndWaits"};
     }},
    {"a node scenario",
     [] {
         return nodeScenario({sourcePath("tests/support/node/lifeline-tree.mjs").string()});
     }},
};

// The folders of a test's own that `folder` holds, by name.
std::string leftIn(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("tolvane-")) names += entry.path().filename().string() + " ";
    return names;
}

struct Listed {
    std::int32_t pid = 0;
    std::string what;
    ProcessStart start;
};

// Whether the process `listed` names has ended: gone, another in its
// place, or ended and awaiting its reaper.
bool ended(const Listed& listed) {
    if (ProcessList::machine().start(listed.pid) != listed.start) return true;
    const auto stat = readFile("/proc/" + std::to_string(listed.pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The warden watching the test process `test`: the lifeline-warden whose
// token, its first argument, is the test's (it starts with the test's pid).
std::vector<Listed> wardensOf(pid_t test) {
    std::vector<Listed> found;
    const auto token = std::to_string(test) + ".";
    for (const auto pid : processesNaming(token)) {
        const auto arguments = ProcessList::machine().arguments(pid).value_or(std::vector<std::string>{});
        const auto start = ProcessList::machine().start(pid);
        if (arguments.size() >= 2 && arguments[0].ends_with("lifeline-warden") && arguments[1].starts_with(token) &&
            start)
            found.push_back({pid, "warden", *start});
    }
    return found;
}

TEST(TestLifeline, ATestKilledTakesEveryProcessItStartedWithIt) {
    for (const auto& side : testSides) {
        SCOPED_TRACE(side.name);
        TempDir folder;
        const auto treeFile = folder / "tree";
        HeldPort port;
        TempDir adbHome;
        StandInSimulators simulators;
        const auto udid = simulators.create("Lifeline");
        ScopedEnv told[] = {{treeFileVariable, treeFile.string()},
                            {portVariable, port.text()},
                            {udidVariable, udid},
                            {simulatorsVariable, simulators.home().string()},
                            {xcrunVariable, binPath("xcrun").string()},
                            {"HOME", adbHome.path().string()},
                            // Its folders, which it cannot remove, go with this test's.
                            {"TMPDIR", folder.path().string()}};
        const auto command = asAnyUser(side.command());
        ChildProcess test(command[0], command, folder.path());
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(treeFile) || test.waitForEnd(std::chrono::milliseconds(0)); },
                              std::chrono::seconds(120)));
        ASSERT_TRUE(std::filesystem::exists(treeFile)) << test.standardOutput() << test.standardError();

        // Found as they run, by what they run.
        std::vector<Listed> tree;
        auto list = [&](const std::string& what, const std::vector<std::int32_t>& pids) {
            EXPECT_FALSE(pids.empty()) << "no " << what << " runs";
            for (auto pid : pids) {
                // Alive until the test is killed: a child whose starting
                // thread has ended included.
                const auto start = ProcessList::machine().start(pid);
                EXPECT_TRUE(start) << what << " (" << pid << ") ended before its test";
                if (start) tree.push_back({pid, what, *start});
            }
        };
        list("adb server", processesNaming("tcp:" + port.text()));
        list("virtual device", processesNaming(udid));
        std::vector<std::int32_t> shells;
        for (auto pid : processesNaming(simulators.home().string()))
            if (ProcessList::machine().arguments(pid).value_or(std::vector<std::string>{""})[0].ends_with("/SpringBoard"))
                shells.push_back(pid);
        list("SpringBoard", shells);
        list("plain child", {std::stoi(readFile(treeFile))});
        // What kills them: once it has ended, what still runs stays.
        const auto wardens = wardensOf(test.pid());
        ASSERT_EQ(wardens.size(), 1u) << "no warden watches the test";

        test.signal(SIGKILL);
        ASSERT_EQ(test.waitForEnd(std::chrono::seconds(30)), ChildProcess::killedBy(SIGKILL));
        // A process the warden killed is gone a moment after the warden
        // itself may be: one still there seconds after is one it left.
        std::optional<std::chrono::steady_clock::time_point> wardenEndedAt;
        const auto wardenEnded = [&] {
            if (!ended(wardens[0])) return false;
            const auto now = std::chrono::steady_clock::now();
            if (!wardenEndedAt) wardenEndedAt = now;
            return now - *wardenEndedAt > std::chrono::seconds(3);
        };
        for (const auto& listed : tree)
            EXPECT_TRUE(waitUnless([&] { return ended(listed); },
                                   listed.what + " (" + std::to_string(listed.pid) + ") outlived its test's warden",
                                   wardenEnded))
                << listed.what << " (" << listed.pid << ") outlived its test";
        // Nor does its folder stay, with the temporary folders it and its
        // programs made in it.
        EXPECT_TRUE(waitUnless([&] { return leftIn(folder.path()).empty(); }, "the warden left the folders",
                               wardenEnded))
            << "left: " << leftIn(folder.path());
    }
}

// The helper case of the one below: it passes, leaving a child that shed
// the mark with its environment and holds the test's output.
TEST(TestLifelineTree, DISABLED_PassesLeavingAnUnmarkedChild) {
    leaveALockedFolder();
    pid_t pid = -1;
    std::string env = "/usr/bin/env", clear = "-i", sleep = "sleep", forever = "3600";
    char* argv[] = {env.data(), clear.data(), sleep.data(), forever.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, env.c_str(), nullptr, nullptr, argv, environ), 0);
}

// A test program ends when its tests end, whatever it started: its output,
// which a test runner reads to its end, closes with it, though a child left
// running without the mark held it (the warden, which finds the marked
// ones, would never end that child). Its folder goes once it has ended, as
// a killed one's does: the sweep at the end of its tests leaves its warden.
TEST(TestLifeline, AProgramWhoseTestsPassedEndsAndClosesItsOutput) {
    TempDir folder;
    ScopedEnv temporary("TMPDIR", folder.path().c_str());
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    auto command = asAnyUser({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                              "--gtest_filter=TestLifelineTree.DISABLED_PassesLeavingAnUnmarkedChild"});
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, command[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // Read to its end; once the program has ended, whatever it wrote is
    // there at once, and so is the end, unless something holds it open.
    std::string said;
    int status = -1;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (char buffer[4096]; std::chrono::steady_clock::now() < deadline;) {
        pollfd readable{output[0], POLLIN, 0};
        if (::poll(&readable, 1, ended ? 0 : 50) <= 0) {
            if (ended) break;
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0) {
            said += "\n(closed)";
            break;
        }
        said.append(buffer, std::size_t(got));
    }
    ::close(output[0]);
    if (!ended) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(said.ends_with("\n(closed)")) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Its warden, if one still runs, is removing the folder; once none
    // does, the folder is gone.
    EXPECT_TRUE(waitUntil([&] { return wardensOf(pid).empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(leftIn(folder.path()), "");
}

}  // namespace
}  // namespace tolvane::testing

namespace tolvane::testing {

// Nor does a test reach this computer's fonts or device services, a test
// program or a node scenario alike: only the fonts setup installs, adb's
// server at a port that closes every connection, no usbmuxd, no emulators
// looked for, and a runtime folder, home and settings of its own.
namespace {

struct Kept {
    std::string fonts, adbPort, adbEmu, usbmuxd, runtime, home, config;
};

// The home folder the user's account names.
std::string usersHome() {
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_dir ? user->pw_dir : "/";
}

void expectKeptFromThisComputer(const Kept& kept, const std::string& who) {
    SCOPED_TRACE(who);
    EXPECT_EQ(kept.fonts, sourcePath("tests/support/fonts/fonts.conf").string());
    EXPECT_NE(kept.adbPort, "5037");
    EXPECT_TRUE(!kept.adbPort.empty() && loopbackPortTurnsAway(static_cast<std::uint16_t>(std::stoi(kept.adbPort)))) << kept.adbPort;
    EXPECT_EQ(kept.adbEmu, "0");
    EXPECT_FALSE(kept.usbmuxd.empty() || std::filesystem::exists(kept.usbmuxd)) << kept.usbmuxd;
    EXPECT_NE(kept.runtime, "/run/user/" + std::to_string(::getuid()));
    EXPECT_FALSE(kept.runtime.empty());
    // Nor the user's own files: a home and settings of the test's own.
    EXPECT_FALSE(kept.home.empty() || kept.home == usersHome()) << kept.home;
    EXPECT_FALSE(kept.config.empty() || kept.config.starts_with(usersHome() + "/")) << kept.config;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

TEST(TestLifeline, NeitherAProgramNorAScenarioReachesThisComputersFontsOrDeviceServices) {
    expectKeptFromThisComputer({environmentValue("FONTCONFIG_FILE"), environmentValue("ANDROID_ADB_SERVER_PORT"),
                                environmentValue("ADB_EMU"), environmentValue("USBMUXD_SOCKET_ADDRESS"),
                                environmentValue("XDG_RUNTIME_DIR"), environmentValue("HOME"),
                                environmentValue("XDG_CONFIG_HOME")},
                               "a test program");
    // The fonts the tests see are only the ones setup installs.
    const std::string config = readFile(sourcePath("tests/support/fonts/fonts.conf"));
    std::smatch dir;
    ASSERT_TRUE(std::regex_search(config, dir, std::regex("<dir>([^<]*)</dir>")));
    EXPECT_EQ(dir[1].str(), "/usr/share/fonts/truetype/dejavu");
    const std::regex anyDir("<dir[ >]");
    EXPECT_EQ(std::distance(std::sregex_iterator(config.begin(), config.end(), anyDir), std::sregex_iterator()), 1);

    // A scenario prints what it was given, and holds its lifeline's adb
    // port open until the test has tried it (it ends once told, by a file).
    // It is started as from a user's shell, whose environment names the
    // computer's own services: its lifeline alone must keep it from them.
    const std::string userRuntime = "/run/user/" + std::to_string(::getuid());
    ScopedEnv fonts("FONTCONFIG_FILE", nullptr), adb("ANDROID_ADB_SERVER_PORT", "5037"), emu("ADB_EMU", "1"),
        mux("USBMUXD_SOCKET_ADDRESS", "/var/run/usbmuxd"), runtime("XDG_RUNTIME_DIR", userRuntime),
        home("HOME", usersHome()), settings("XDG_CONFIG_HOME", usersHome() + "/.config");
    TempDir folder;
    const auto done = folder / "done";
    const std::string script =
        "import { existsSync } from 'node:fs'; const e = process.env; console.log([e.FONTCONFIG_FILE, "
        "e.ANDROID_ADB_SERVER_PORT, e.ADB_EMU, e.USBMUXD_SOCKET_ADDRESS, e.XDG_RUNTIME_DIR, e.HOME, "
        "e.XDG_CONFIG_HOME].join('\\n')); "
        "setInterval(() => { if (existsSync(process.argv[1])) process.exit(0); }, 50);";
    ChildProcess node("/usr/bin/node", nodeScenario({"--input-type=module", "-e", script, done.string()}),
                      folder.path());
    std::vector<std::string> lines;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::istringstream out(node.standardOutput());
            lines.clear();
            for (std::string line; std::getline(out, line);) lines.push_back(line);
            return lines.size() >= 7;
        },
        std::chrono::seconds(60)))
        << node.standardError();
    expectKeptFromThisComputer({lines[0], lines[1], lines[2], lines[3], lines[4], lines[5], lines[6]},
                               "a node scenario");
    writeFile(done, "");
    EXPECT_EQ(node.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << node.standardError();
}

}  // namespace tolvane::testing

namespace tolvane::testing {
namespace {

// An emulator of the stand-in SDK started as a user starts theirs, from a
// shell without this test's mark or scope: a runtime folder and AVD home of
// its own, on a console port that adb's own server scans. It carries a
// mark of its own, which a warden of its own watches, so it still ends
// with this test.
class UsersEmulator {
public:
    UsersEmulator(const std::filesystem::path& home, std::uint16_t console) : console_(console) {
        // The process's number alone could come again once it has gone.
        const std::string token = "users-emulator." + std::to_string(::getpid()) + "." + std::to_string(console) + "." +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        ChildProcess warden(binPath("lifeline-warden"), {"lifeline-warden", token}, output_.path());
        if (warden.waitForEnd(std::chrono::seconds(30)) != ChildProcess::exitedWith(0))
            throw std::runtime_error("no warden for the user's emulator: " + warden.standardError());
        const std::string avd = "Users_" + std::to_string(console);
        emulator::StandInAVD device;
        device.name = avd;
        device.displayName = "User's " + std::to_string(console);
        emulator::writeAVD(home / "avd", device);
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        ScopedEnv users[] = {{"TOLVANE_TEST_LIFELINE", token.c_str()},
                             {"TOLVANE_PROCESS_SCOPE", nullptr},
                             {"XDG_RUNTIME_DIR", (home / "run").c_str()},
                             {"ANDROID_AVD_HOME", (home / "avd").c_str()},
                             {"ANDROID_HOME", binPath("android-sdk").c_str()},
                             {"TOLVANE_EMULATOR_PORTS", nullptr}};
        process_ = std::make_unique<ChildProcess>(
            binPath("android-sdk") / "emulator/emulator",
            std::vector<std::string>{"emulator", "-avd", avd, "-port", std::to_string(console), "-qt-hide-window",
                                     "-grpc-use-token"},
            output_.path());
    }
    ~UsersEmulator() {
        if (!process_->waitForEnd(std::chrono::milliseconds(0))) {
            process_->signal(SIGTERM);
            process_->waitForEnd(std::chrono::seconds(30));
        }
    }

    // Waits until it listens on its console port, as a look without a
    // scope finds; false when it ended first (its port was taken).
    bool listens() {
        return waitUntil(
                   [&] {
                       return ProcessList().holderOfListener(console_) == process_->pid() ||
                              process_->waitForEnd(std::chrono::milliseconds(0));
                   },
                   std::chrono::seconds(60)) &&
               !process_->waitForEnd(std::chrono::milliseconds(0));
    }
    pid_t pid() const { return process_->pid(); }
    std::string standardError() const { return process_->standardError(); }

private:
    std::uint16_t console_;
    TempDir output_;
    std::unique_ptr<ChildProcess> process_;
};

// What emulator-lookup prints of the console port, run with this process's
// environment.
std::string lookedUp(std::uint16_t console) {
    TempDir output;
    ChildProcess lookup(binPath("emulator-lookup"), {"emulator-lookup", std::to_string(console)}, output.path());
    EXPECT_EQ(lookup.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << lookup.standardError();
    return lookup.standardOutput();
}

const std::string nothingFound = "pid none\nowner none\nholder none\n";

}  // namespace

// The user's emulators listen on the console ports adb's own server scans,
// 5554 and 5556, as a person running two AVDs has them. Nothing a test
// program looks up, nor a program it starts, nor one a node scenario
// started as from the user's shell starts, finds them; a look without the
// test's scope does. A port something else holds already gets no emulator
// of the test's, and what holds it must stay unseen all the same.
TEST(TestLifeline, TheUsersEmulatorsAreOutOfSight) {
    TempDir home, emptyFolder;
    const ProcessList everyone;
    for (const std::uint16_t console : {std::uint16_t(5554), std::uint16_t(5556)}) {
        SCOPED_TRACE(console);
        const std::string serial = "emulator-" + std::to_string(console);
        std::unique_ptr<UsersEmulator> users;
        if (everyone.listenersOn(console).value_or(std::vector<std::uint64_t>{1}).empty() &&
            everyone.listenersOn(console + 1).value_or(std::vector<std::uint64_t>{1}).empty()) {
            users = std::make_unique<UsersEmulator>(home.path(), console);
            if (!users->listens()) {
                std::cout << "port " << console << " was taken before the user's emulator listened: "
                          << users->standardError() << "\n";
                users.reset();
            }
        } else {
            std::cout << "port " << console << " is taken already: no emulator of the test's there\n";
        }
        if (users) {
            // It is there to be found.
            EXPECT_EQ(EmulatorEndpoint::consoleOwner(serial, everyone), users->pid());
            EXPECT_EQ(EmulatorEndpoint::pid(serial, emptyFolder.path(), everyone), users->pid());
            ScopedEnv unscoped("TOLVANE_PROCESS_SCOPE", nullptr);
            const std::string pid = std::to_string(users->pid());
            EXPECT_EQ(lookedUp(console), "pid " + pid + "\nowner " + pid + "\nholder " + pid + "\n")
                << "a program without the test's scope";
        }

        // A test program's own look.
        EXPECT_EQ(EmulatorEndpoint::pid(serial, emptyFolder.path()), std::nullopt);
        EXPECT_EQ(EmulatorEndpoint::consoleOwner(serial), std::nullopt);
        EXPECT_EQ(ProcessList::machine().holderOfListener(console), std::nullopt);
        const auto listening = ProcessList::machine().listeningSockets().value_or(std::vector<ListeningSocket>{});
        EXPECT_TRUE(std::none_of(listening.begin(), listening.end(),
                                 [&](const ListeningSocket& socket) { return socket.port == console; }));
        // A program it starts.
        EXPECT_EQ(lookedUp(console), nothingFound) << "a program the test started";
        // A program a scenario starts, the scenario started as from the
        // user's shell: its lifeline alone scopes it.
        ScopedEnv usersShell("TOLVANE_PROCESS_SCOPE", nullptr);
        TempDir output;
        const std::string script =
            "import { spawnSync } from 'node:child_process'; "
            "const run = spawnSync(process.argv[1], [process.argv[2]], { encoding: 'utf8' }); "
            "process.stdout.write(run.stdout ?? ''); process.stderr.write(run.stderr ?? ''); "
            "process.exit(run.status ?? 1);";
        ChildProcess node("/usr/bin/node",
                          nodeScenario({"--input-type=module", "-e", script, binPath("emulator-lookup").string(),
                                        std::to_string(console)}),
                          output.path());
        EXPECT_EQ(node.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << node.standardError();
        EXPECT_EQ(node.standardOutput(), nothingFound) << "a program a scenario started";
    }
}

}  // namespace tolvane::testing

namespace tolvane::testing {

// The programs the suite runs through in-test-environment (the benchmarks'
// brief runs, the fuzz replays, the scripts' tests) fail their test only
// through the way it ends: it ends as its program did.
TEST(TestLifeline, InTestEnvironmentEndsAsItsProgramEnded) {
    const struct {
        const char* what;
        std::vector<std::string> program;
        ChildProcess::End end;
    } cases[] = {
        {"a pass", {"/bin/sh", "-c", "exit 0"}, ChildProcess::exitedWith(0)},
        {"a failure", {"/bin/sh", "-c", "exit 3"}, ChildProcess::exitedWith(3)},
        {"one killed", {"/bin/sh", "-c", "kill -TERM $$"}, ChildProcess::killedBy(SIGTERM)},
        {"a program that isn't there", {"/nonexistent/program"}, ChildProcess::exitedWith(127)},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.what);
        TempDir output;
        std::vector<std::string> arguments{"in-test-environment"};
        arguments.insert(arguments.end(), run.program.begin(), run.program.end());
        ChildProcess program(binPath("in-test-environment"), arguments, output.path());
        EXPECT_EQ(program.waitForEnd(std::chrono::seconds(30)), run.end) << program.standardError();
    }
}

}  // namespace tolvane::testing
