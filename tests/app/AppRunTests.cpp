// The built app run as a real child with a home of its own: its launch
// modes and their statuses, the lock that keeps a second copy out, the
// quit on SIGINT, the relaunch record after an update, and the console
// answering commands typed at the run's own terminal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "BrokenFiles.h"
#include "ChildProcess.h"
#include "Deadlines.h"
#include "HeldPort.h"
#include "LoopbackHTTP.h"
#include "StandInSimulators.h"
#include "AppTestHome.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessRelaunch.h"
#include "headless/HeadlessTerminal.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientHTTPTransport.h"

using namespace tolvane;
using namespace tolvane::testing;

extern char** environ;

namespace {

struct AppRunFixture : ::testing::Test, AppTestHome {
    // The MCP server's port for the runs; each takes it once the one before has ended.
    HeldPort mcp;
    int runs = 0;

    std::unique_ptr<ChildProcess> run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "Tolvane");
        return std::make_unique<ChildProcess>(binPath("Tolvane"), arguments, outputs());
    }
    std::filesystem::path outputs() {
        const auto folder = dir / ("run" + std::to_string(++runs));
        std::filesystem::create_directories(folder);
        return folder;
    }
    std::shared_ptr<UserDefaults> settings() const { return UserDefaults::file(dir / "config" / "Tolvane" / "defaults.json"); }

    // The JSON lines printed so far.
    static std::vector<nlohmann::json> events(const ChildProcess& child) {
        std::vector<nlohmann::json> found;
        std::istringstream lines(child.standardOutput());
        std::string line;
        while (std::getline(lines, line))
            if (auto parsed = nlohmann::json::parse(line, nullptr, false); !parsed.is_discarded())
                found.push_back(parsed);
        return found;
    }
    static bool printed(const ChildProcess& child, const std::string& event) {
        for (const auto& e : events(child))
            if (e.value("event", "") == event) return true;
        return false;
    }
};

// What LD_PRELOAD names to load `library` into a program of this build:
// under the address sanitizer its runtime comes first, as the runtime
// demands of every library loaded before the program's own.
std::string preloading(const std::filesystem::path& library) {
#if defined(__SANITIZE_ADDRESS__)
    Dl_info runtime{};
    if (::dladdr(reinterpret_cast<void*>(&__asan_address_is_poisoned), &runtime) != 0 && runtime.dli_fname)
        return std::string(runtime.dli_fname) + ":" + library.string();
#endif
    return library.string();
}

// "<version> (<build>)" as the build's information dictionary gives them.
std::string appRunBuiltVersion() {
    const auto info = nlohmann::json::parse(readFile(binPath("Tolvane").parent_path().parent_path() / "share" /
                                                     "tolvane" / "Info.json"));
    return info["CFBundleShortVersionString"].get<std::string>() + " (" + info["CFBundleVersion"].get<std::string>() +
           ")";
}

}  // namespace

TEST_F(AppRunFixture, LaunchModesEndWithTheirStatusAndText) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;  // a part of standard output
        std::string err;  // a part of standard error
    };
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(display);
    const std::vector<Case> cases = {
        // Without a display the windowed app says so.
        {{}, 69, "", "Tolvane: there is no display to open a window on"},
        {{"--headless", "--port", "80"}, 64, "",
         "Tolvane: --port must be a port number from 1024 to 65535, not 80\n"},
        {{"--headless", "--port=65536"}, 64, "", "not 65536"},
        {{"--headless", "--port", "--json"}, 64, "", "Tolvane: --port needs a value"},
        {{"--headless", "--verbose", "--frobnicate=1", "--help"}, 64, "",
         "Tolvane: Unknown option --frobnicate. Run with --headless --help for the options."},
        {{"--headless", "--help"}, 0, " --headless [options]", ""},
        // Asked at a terminal, the windowed program answers at once, and
        // says where its window's MCP server is switched on.
        {{"--help"}, 0, "Edit \u203A Settings\u2026 \u203A MCP", ""},
        {{"-h"}, 0, "Usage: \"Tolvane\" [--port <port>]", ""},
        {{"--version"}, 0, "Tolvane " + appRunBuiltVersion() + "\n", ""},
        {{"--headless", "--version"}, 0, "Tolvane " + appRunBuiltVersion() + "\n", ""},
        {{"--frobnicate", "--help"}, 64, "", "Tolvane: Unknown option --frobnicate."},
    };
    for (const auto& c : cases) {
        auto child = run(c.arguments);
        const auto end = child->waitForEnd(std::chrono::seconds(20));
        ASSERT_TRUE(end) << c.err;
        EXPECT_EQ(*end, ChildProcess::exitedWith(c.status)) << child->standardError();
        EXPECT_NE(child->standardOutput().find(c.out), std::string::npos) << child->standardOutput();
        EXPECT_NE(child->standardError().find(c.err), std::string::npos) << child->standardError();
    }
}

// A port setting typed on the command line that can't be served is refused
// with the option as it was typed, windowed or not, rather than advertised
// to agents; so is an option only a run without a window takes, given to
// the window. No window opens for a refused line, so none is needed.
TEST_F(AppRunFixture, ACommandLineTheRunCantTakeIsRefusedNamingWhatWasTyped) {
    struct Case {
        std::vector<std::string> arguments;
        std::string refused;
    };
    // Were a line taken, the window would find no display and end at once.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(display);
    for (const auto& c : std::vector<Case>{
             {{"--headless", "--json", "-mcpPort", "80"}, "-mcpPort must be a port number from 1024 to 65535, not 80"},
             {{"--headless", "-liveStreamPort", "abc"},
              "-liveStreamPort must be a port number from 1024 to 65535, not abc"},
             {{"-mcpPort", "70000"}, "-mcpPort must be a port number from 1024 to 65535, not 70000"},
             {{"--port", "80"}, "--port must be a port number from 1024 to 65535, not 80"},
             {{"--port=abc"}, "--port must be a port number from 1024 to 65535, not abc"},
             {{"--frobnicate"}, "Unknown option --frobnicate."},
             {{"--json"}, "--json is for a run without a window: add --headless, or leave --json out."},
             {{"--port", mcp.text(), "--allow", "all"},
              "--allow is for a run without a window: add --headless, or leave --allow out."},
         }) {
        auto child = run(c.arguments);
        const auto end = child->waitForEnd(std::chrono::seconds(20));
        ASSERT_TRUE(end) << c.refused;
        EXPECT_EQ(*end, ChildProcess::exitedWith(64)) << c.refused << ": " << child->standardError();
        EXPECT_NE(child->standardError().find("Tolvane: " + c.refused), std::string::npos)
            << child->standardError();
    }
}

TEST_F(AppRunFixture, OneCopyRunsAndSigintQuitsIt) {
    auto first = run({"--headless", "--json", "--port", mcp.text()});
    // (Its server ready too, so that no word of the start comes while it quits.)
    ASSERT_TRUE(waitUntil([&] { return printed(*first, "started") && printed(*first, "mcp_ready"); },
                          std::chrono::seconds(20)))
        << first->standardError();
    EXPECT_EQ(events(*first).front()["pid"], first->pid());

    const HeldPort other;
    auto second = run({"--headless", "--port", other.text()});
    ASSERT_EQ(second->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(69));
    EXPECT_NE(second->standardError().find("Tolvane: another copy is already running ("), std::string::npos);
    EXPECT_NE(second->standardError().find(", pid " + std::to_string(first->pid()) + ")."), std::string::npos)
        << second->standardError();
    EXPECT_NE(second->standardError().find("to run it headless, quit it first (tolvane-cli app quit)."),
              std::string::npos)
        << second->standardError();
    // A start with its window finds the headless copy, which has no window
    // to show, before it opens a display: it is told how to get its window.
    {
        ScopedEnv display("DISPLAY", ":" + other.text());
        auto windowed = run({});
        ASSERT_EQ(windowed->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(69));
        EXPECT_NE(windowed->standardError().find(
                      "to run it with its window, quit it first (tolvane-cli app quit)."),
                  std::string::npos)
            << windowed->standardError();
    }

    first->signal(SIGINT);
    ASSERT_EQ(first->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << first->standardError();
    // Notes (the start's word on notifications among them) may come at
    // any moment, on a loaded machine also while it quits.
    auto all = events(*first);
    std::erase_if(all, [](const auto& event) { return event["event"] == "note"; });
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 2]["event"], "quitting");
    EXPECT_EQ(all.back()["event"], "quit");
    // Its log told of the computer's network as it found it.
    EXPECT_NE(readFile(dir / "state" / "Tolvane" / "Tolvane.log").find(" Computer network: "), std::string::npos);

    // The lock went with it.
    auto third = run({"--headless", "--json", "--port", mcp.text()});
    ASSERT_TRUE(waitUntil([&] { return printed(*third, "started"); }, std::chrono::seconds(20)));
    third->signal(SIGTERM);
    EXPECT_EQ(third->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));

    // The settings, which hold a token, are the user's own.
    struct stat folder{}, file{};
    ASSERT_EQ(::stat((dir / "config" / "Tolvane").c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir / "config" / "Tolvane" / "defaults.json").c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// A damaged settings file is said once where the person looks: at a
// terminal, where the settings store's line and the console's show
// together, one line; with the console's output and standard error apart,
// the console says it and so does standard error.
TEST_F(AppRunFixture, ADamagedSettingsFileIsSaidOnceAtTheTerminal) {
    const auto settingsFile = dir / "config" / "Tolvane" / "defaults.json";
    const auto count = [](const std::string& text) {
        std::size_t found = 0;
        for (auto at = text.find(" is damaged"); at != std::string::npos; at = text.find(" is damaged", at + 1)) ++found;
        return found;
    };
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "at a terminal" : "output and errors apart");
        std::filesystem::remove_all(dir / "config");
        std::filesystem::create_directories(settingsFile.parent_path());
        writeFile(settingsFile, "{\"recordingFormat\": ");
        // What is written here is typed at the app's terminal.
        const auto typed = dir / ("typed" + std::to_string(runs));
        ASSERT_EQ(::mkfifo(typed.c_str(), 0600), 0);
        const int keyboard = ::open(typed.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(keyboard, 0);
        std::vector<std::string> words{binPath("Tolvane").string(), "--headless", "--port", mcp.text()};
        if (terminal) words.insert(words.begin(), binPath("pty-run").string());
        ChildProcess child(words.front(), words, outputs(), typed);
        ASSERT_TRUE(waitUntil([&] { return child.standardOutput().find("MCP server: ") != std::string::npos; },
                              std::chrono::seconds(30)))
            << child.standardOutput() << child.standardError();
        if (terminal)
            writeText("quit\n", keyboard);
        else
            child.signal(SIGTERM);
        EXPECT_EQ(child.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child.standardOutput();
        ::close(keyboard);
        EXPECT_EQ(count(child.standardOutput()), 1u) << child.standardOutput();
        if (!terminal) {
            EXPECT_EQ(count(child.standardError()), 1u) << child.standardError();
        }
    }
}

// What stands where the app keeps a file of its own (a FIFO, a link to
// /dev/zero, 50 MiB, a settings file cut short) holds up neither the start
// nor its end: the MCP server is announced, a settings file that couldn't
// be read whole is said at the console and in the log naming it, what of
// it could be read holds, and SIGTERM ends the run.
TEST_F(AppRunFixture, ABrokenStoredFileHoldsUpNeitherTheStartNorItsEnd) {
    namespace fs = std::filesystem;
    const auto settingsFile = dir / "config" / "Tolvane" / "defaults.json";
    const auto endpoint = dir / "data" / "Tolvane" / "mcp.json";
    const auto tools = dir / "data" / "Tolvane" / "mcp-tools.json";
    const auto& broken = brokenFiles();
    const auto plant = [&](const char* what) {
        return [&, what](const fs::path& file) {
            for (const auto& b : broken)
                if (b.what == what) b.plant(file);
        };
    };
    struct Case {
        const char* what;
        fs::path file;
        std::function<void(const fs::path&)> plant;
        std::string said;  // a note of the console, when one is due
        bool cutShort = false;
    };
    const std::vector<Case> cases = {
        {"settings: a FIFO", settingsFile, plant("a FIFO"), settingsFile.string() + " is a FIFO, not a regular file"},
        {"settings: a link to /dev/zero", settingsFile, plant("a link to /dev/zero"),
         settingsFile.string() + " is a symbolic link"},
        {"settings: 50 MiB", settingsFile, plant("50 MiB"), settingsFile.string() + " is larger than"},
        {"settings: cut short", settingsFile,
         [](const fs::path& file) { writeFile(file, R"({"recordingFormat": "mp4", "idleShutdownMinutes": 4)"); },
         "the 2 settings it still held are kept", true},
        {"the tool list: a FIFO", tools, plant("a FIFO"), ""},
        {"the endpoint: a link to /dev/zero", endpoint, plant("a link to /dev/zero"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& folder : {dir / "config", dir / "data", dir / "state"}) fs::remove_all(folder);
        fs::create_directories(c.file.parent_path());
        c.plant(c.file);
        auto child = run({"--headless", "--json", "--port", mcp.text()});
        ASSERT_TRUE(waitUntil([&] { return printed(*child, "mcp_ready"); }, std::chrono::seconds(30)))
            << child->standardOutput() << child->standardError();
        if (!c.said.empty()) {
            bool noted = false;
            for (const auto& event : events(*child))
                if (event.value("event", "") == "note" && event.value("text", "").find(c.said) != std::string::npos)
                    noted = true;
            EXPECT_TRUE(noted) << child->standardOutput();
            EXPECT_TRUE(waitUntil([&] {
                return readFile(dir / "state" / "Tolvane" / "Tolvane.log").find(c.said) != std::string::npos;
            }, std::chrono::seconds(20)));
        }
        child->signal(SIGTERM);
        EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));
        if (c.cutShort) {
            EXPECT_EQ(settings()->string("recordingFormat"), "mp4") << "what the file cut short held is kept";
            EXPECT_EQ(settings()->integer("idleShutdownMinutes"), 4);
        }
    }
}

// The app's folders and settings as it finds them at its start: a folder
// of the user's that others may change is closed to them before anything
// in it is read or written; settings another user wrote, or could have,
// are never read, so a live stream token planted there never serves; and
// settings the user keeps as a link to a file of their own (a dotfile
// manager's) are read and written through the link.
TEST_F(AppRunFixture, FoldersOthersMayChangeAreClosedAndOnlyTheUsersSettingsServe) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    const HeldPort live;
    const fs::path configFolder = dir / "config" / "Tolvane";
    const fs::path dataFolder = dir / "data" / "Tolvane";
    const fs::path settingsFile = configFolder / "defaults.json";
    const fs::path dotfile = dir / "dotfiles" / "tolvane" / "settings.json";
    const std::string token = "theirs-planted-token-theirs-planted-token-0123456";
    const nlohmann::json planted{{"liveStream", true}, {"liveStreamPort", live.port()}, {"liveStreamToken", token}};
    const auto plant = [&](const fs::path& file, unsigned mode, bool theirs) {
        fs::create_directories(file.parent_path());
        writeFile(file, planted.dump());
        ::chmod(file.c_str(), mode);
        if (theirs) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
    };
    const auto linkSettings = [&] {
        fs::create_directories(configFolder);
        fs::create_symlink(fs::relative(dotfile, configFolder), settingsFile);
    };
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> arrange;
        enum { notServed, servedThroughTheLink, dataFolderOnly } outcome;
        std::string said;  // a note of the console
    };
    const std::vector<Case> cases = {
        {"another user's settings in the user's folder anyone may change", true,
         [&] {
             plant(settingsFile, 0644, true);
             ::chmod(configFolder.c_str(), 0777);
         },
         Case::notServed, "(it belongs to user 65534, not to this user)"},
        {"settings anyone may change in the user's folder its group may change", false,
         [&] {
             plant(settingsFile, 0666, false);
             ::chmod(configFolder.c_str(), 0770);
         },
         Case::notServed, "(others may change it (mode 0666))"},
        {"the user's data folder anyone may change", false,
         [&] {
             fs::create_directories(dataFolder);
             ::chmod(dataFolder.c_str(), 0777);
         },
         Case::dataFolderOnly, ""},
        {"a link to a file of the user's own", false,
         [&] {
             fs::create_directories(dotfile.parent_path());
             // Its token is made at the start and written through the link.
             writeFile(dotfile, nlohmann::json{{"liveStream", true}, {"liveStreamPort", live.port()}}.dump());
             ::chmod(dotfile.c_str(), 0600);
             linkSettings();
         },
         Case::servedThroughTheLink, ""},
        {"a link to another user's file", true,
         [&] {
             plant(dotfile, 0644, true);
             linkSettings();
         },
         Case::notServed, "is a symbolic link to " + fs::canonical(dir.path()).string()},
        {"a link to a file of the user's own in a folder anyone may change", false,
         [&] {
             plant(dotfile, 0600, false);
             ::chmod(dotfile.parent_path().c_str(), 0777);
             linkSettings();
         },
         Case::notServed, "(it is in a folder others may change ("},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        for (const auto& folder : {dir / "config", dir / "data", dir / "state", dir / "dotfiles"})
            fs::remove_all(folder);
        c.arrange();
        const fs::path plantedAt = fs::exists(dotfile) ? dotfile : settingsFile;
        const std::string before = fs::exists(plantedAt) ? readFile(plantedAt) : std::string();
        auto child = run({"--headless", "--json", "--port", mcp.text()});
        ASSERT_TRUE(waitUntil([&] { return printed(*child, "mcp_ready"); }, std::chrono::seconds(30)))
            << child->standardOutput() << child->standardError();
        for (const auto& folder : {configFolder, dataFolder}) {
            EXPECT_TRUE(fs::exists(folder)) << folder;
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
        }
        EXPECT_EQ(modeOf(dataFolder / "mcp.json"), 0600u);
        if (!c.said.empty()) {
            bool noted = false;
            for (const auto& event : events(*child))
                if (event.value("event", "") == "note" && event.value("text", "").find(c.said) != std::string::npos &&
                    event.value("text", "").find(settingsFile.string()) != std::string::npos)
                    noted = true;
            EXPECT_TRUE(noted) << child->standardOutput();
        }
        const auto served = loopbackRequest(live.port(), "/" + token + "/devices.json");
        EXPECT_NE(served.status, 200) << "the planted token serves";
        if (c.outcome == Case::servedThroughTheLink) {
            std::optional<std::string> made;
            EXPECT_TRUE(waitUnless(
                [&] {
                    const auto kept = nlohmann::json::parse(readFile(dotfile), nullptr, false);
                    if (kept.is_object() && kept.contains("liveStreamToken")) made = kept["liveStreamToken"];
                    return made.has_value();
                },
                "the link was replaced", [&] { return !fs::is_symlink(settingsFile); }, std::chrono::seconds(30)));
            EXPECT_TRUE(fs::is_symlink(settingsFile)) << "the link stays";
            if (made) {
                EXPECT_TRUE(waitUntil([&] {
                    return loopbackRequest(live.port(), "/" + *made + "/devices.json").status == 200;
                }, std::chrono::seconds(30)));
            }
        }
        child->signal(SIGTERM);
        EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardError();
        if (c.outcome == Case::notServed) {
            EXPECT_EQ(readFile(plantedAt), before) << "what another user could have written stays as it was";
        }
    }
}

// The soft open-file limit a run was started with is no cap of its own: a
// crowd of live-stream viewers or agents must meet the servers' caps, which
// leave room for the rest, not the system's usual 1024.
TEST_F(AppRunFixture, ARunTakesEveryDescriptorItsHardLimitAllows) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max <= 256) GTEST_SKIP() << "the hard limit is only " << files.rlim_max;
    const rlimit ours = files;
    files.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    auto child = run({"--headless", "--json", "--port", mcp.text()});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
    ASSERT_TRUE(waitUntil([&] { return printed(*child, "started"); }, std::chrono::seconds(20)))
        << child->standardError();

    std::ifstream limits("/proc/" + std::to_string(child->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream words(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    words >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    EXPECT_EQ(hard, ours.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(ours.rlim_max));
    child->signal(SIGTERM);
    EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));
}

TEST_F(AppRunFixture, TheRelaunchRecordActsOnceAndAHeadlessStartDropsIt) {
    // A quit for an update that nothing restarts: the next launch stays quit.
    HeadlessRelaunch::stayQuit().save(*settings());
    auto stay = run({});
    EXPECT_EQ(stay->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(0)) << stay->standardError();
    EXPECT_FALSE(settings()->contains(std::string(HeadlessRelaunch::key)));

    // A run that restarts itself: the next plain launch runs headless with
    // the saved arguments, its settings overrides included.
    HeadlessRelaunch({"--headless", "--json", "--port", mcp.text()}, std::nullopt, std::nullopt, true,
                     Clock::shared()->now())
        .save(*settings());
    auto again = run({});
    ASSERT_TRUE(waitUntil([&] { return printed(*again, "started"); }, std::chrono::seconds(20)))
        << again->standardError();
    EXPECT_FALSE(settings()->contains(std::string(HeadlessRelaunch::key)));
    again->signal(SIGINT);
    EXPECT_EQ(again->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));

    // A headless start removes a record unread.
    HeadlessRelaunch::stayQuit().save(*settings());
    auto headless = run({"--headless", "--json", "--port", mcp.text()});
    ASSERT_TRUE(waitUntil([&] { return printed(*headless, "started"); }, std::chrono::seconds(20)));
    EXPECT_FALSE(settings()->contains(std::string(HeadlessRelaunch::key)));
    headless->signal(SIGINT);
    EXPECT_EQ(headless->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));
}

TEST_F(AppRunFixture, TheConsoleTakesCommandsTypedAtItsTerminal) {
    // pty-run gives the app a terminal of its own; what is written to the
    // FIFO is typed there.
    const auto typed = dir / "typed";
    ASSERT_EQ(::mkfifo(typed.c_str(), 0600), 0);
    auto child = std::make_unique<ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", typed.string(),
                                 binPath("pty-run").string(), binPath("Tolvane").string(), "--headless", "--json",
                                 "--port", mcp.text()},
        outputs());
    const int keyboard = ::open(typed.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    ASSERT_TRUE(waitUntil([&] { return printed(*child, "started"); }, std::chrono::seconds(20)))
        << child->standardError();

    // The note that desktop notifications don't show comes whenever the
    // session bus has been asked, and those on agents and a first device
    // once the server serves and the devices are listed, so they may fall
    // among the answers.
    auto notes = [&] {
        std::vector<std::string> found;
        for (const auto& e : events(*child)) {
            const auto text = e.value("text", "");
            const bool unasked = text.starts_with("Tolvane's notifications") ||
                                 text.starts_with("Add Tolvane to an agent: ") || text.starts_with("tolvane-cli: ") ||
                                 text.starts_with("No device is running yet: ");
            if (e.value("event", "") == "note" && !unasked) found.push_back(text);
        }
        return found;
    };
    writeText("  STATUS \nbogus\ny\nDone Pixel 9\n", keyboard);
    ASSERT_TRUE(waitUntil([&] { return notes().size() >= 4; }, std::chrono::seconds(20))) << child->standardOutput();
    const auto shown = notes();
    EXPECT_EQ(shown[0].rfind("MCP server: ", 0), 0u) << shown[0];
    EXPECT_EQ(shown[1], "Unknown command \"bogus\". Type help.");
    EXPECT_EQ(shown[2], "Nothing is waiting for an answer.");
    // done takes the device it is about.
    EXPECT_EQ(shown[3], "No device is waiting for you.");

    writeText("quit\n", keyboard);
    EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardOutput();
    EXPECT_EQ(events(*child).back()["event"], "quit");
    ::close(keyboard);
}

TEST_F(AppRunFixture, TheRunEndsWithTheTerminalProcessThatWaitsForIt) {
    // A waiting process that is already gone ends the run at once.
    auto gone = std::make_unique<ChildProcess>("/bin/true", std::vector<std::string>{"true"}, outputs());
    ASSERT_TRUE(gone->waitForEnd());
    {
        ScopedEnv waiter{"TOLVANE_HEADLESS_PARENT", std::to_string(gone->pid())};
        auto child = run({"--headless", "--json", "--port", mcp.text()});
        EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardError();
        EXPECT_TRUE(printed(*child, "quit"));
    }

    // One that ends while the run goes on ends it too.
    auto terminal = std::make_unique<ChildProcess>("/bin/cat", std::vector<std::string>{"cat", "/dev/zero"}, outputs());
    ScopedEnv waiter{"TOLVANE_HEADLESS_PARENT", std::to_string(terminal->pid())};
    auto child = run({"--headless", "--json", "--port", mcp.text()});
    ASSERT_TRUE(waitUntil([&] { return printed(*child, "started"); }, std::chrono::seconds(20)));
    terminal->signal(SIGKILL);
    ASSERT_TRUE(terminal->waitForEnd());
    EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardError();
    EXPECT_EQ(events(*child).back()["event"], "quit");
}

TEST_F(AppRunFixture, AnMCPServerThatCannotListenEndsTheRunWith69) {
    // Another program holds the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ASSERT_GE(port, 1024);

    auto child = run({"--headless", "--json", "--port", std::to_string(port)});
    EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(69)) << child->standardOutput();
    ::close(holder);
    const auto all = events(*child);
    bool failed = false;
    std::string next;  // what follows the failure
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].value("event", "") == "mcp_failed") {
            failed = !all[i].value("error", "").empty();
            if (i + 1 < all.size()) next = all[i + 1].value("text", "");
        }
        EXPECT_NE(all[i].value("event", ""), "mcp_ready");
    }
    EXPECT_TRUE(failed) << child->standardOutput();
    EXPECT_EQ(next, "Name a free port with --port <port>, or quit what holds this one.") << child->standardOutput();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"], "quit");
    // The endpoint file does not claim a server.
    const auto endpoint = nlohmann::json::parse(std::ifstream(dir / "data" / "Tolvane" / "mcp.json"), nullptr, false);
    if (!endpoint.is_discarded()) {
        EXPECT_EQ(endpoint.value("enabled", true), false);
    }
}

// The console's line for the MCP server names tolvane-cli only while the
// app answers it: an exchange folder that is a link someone planted is
// refused, and the line then says nothing of it.
TEST_F(AppRunFixture, TheMCPLineNamesTheCommandLineOnlyWhenItsFolderWasTaken) {
    const auto planted = dir / "planted";
    std::filesystem::create_directories(dir / "theirs");
    std::filesystem::create_directory_symlink(dir / "theirs", planted);
    struct Case {
        std::filesystem::path folder;
        std::string ending;
    };
    const Case cases[] = {
        {dir / "cli", " \u2014 agents connect through tolvane; tolvane-cli works too."},
        {planted, " \u2014 agents connect through tolvane."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        ScopedEnv folder{"TOLVANE_CLI_DIR", c.folder.string()};
        auto child = run({"--headless", "--port", mcp.text()});
        std::string line;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::istringstream lines(child->standardOutput());
                for (std::string each; std::getline(lines, each);)
                    if (each.starts_with("MCP server: ")) line = each;
                return !line.empty() || child->waitForEnd(std::chrono::milliseconds(0));
            },
            std::chrono::seconds(60)))
            << child->standardOutput();
        EXPECT_EQ(line, "MCP server: http://127.0.0.1:" + mcp.text() + "/mcp" + c.ending) << child->standardOutput();
        child->signal(SIGINT);
        EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardError();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "theirs"));
}

// With an iPhone simulator there already (made by the hint's own command in
// an earlier run, say), no device running, the hint starts that one rather
// than making another of the same name; by its UDID when two share it.
TEST_F(AppRunFixture, TheFirstDeviceHintStartsTheIPhoneSimulatorThereIs) {
    StandInSimulators simulators;
    const auto made = simulators.create("iPhone 17");
    simulators.create("Big Pad", StandInSimulators::iPad);
    const auto cli = binPath("tolvane-cli").string();
    const auto hint = [&] {
        auto child = run({"--headless", "--json", "--port", mcp.text()});
        std::optional<std::string> text;
        waitUntil(
            [&] {
                for (const auto& e : events(*child))
                    if (e.value("event", "") == "note" && e.value("text", "").starts_with("No device is running yet: "))
                        text = e.value("text", "");
                return text.has_value();
            },
            std::chrono::seconds(60));
        child->signal(SIGTERM);
        child->waitForEnd(std::chrono::seconds(30));
        return text.value_or(child->standardOutput());
    };
    EXPECT_EQ(hint(), "No device is running yet: " + cli +
                          " simulators start \"iPhone 17\" starts the iPhone 17 simulator there is (simulators list "
                          "shows those there are to start; agents call start_simulator).");
    const auto second = simulators.create("iPhone 17");
    const auto twice = hint();
    EXPECT_TRUE(twice.starts_with("No device is running yet: " + cli + " simulators start " + made + " starts the iPhone 17") ||
                twice.starts_with("No device is running yet: " + cli + " simulators start " + second + " starts the iPhone 17"))
        << twice;
}

// A first run in a home of its own, as a newcomer's: once its server
// serves, the terminal says how an agent is given Tolvane (the bridge beside
// the app, started headless, with the folders of this run), where
// tolvane-cli and the bearer token are, and, with no device running, how to
// start one; with the live stream on, its link, token and all, which the
// log, handed on in diagnostics, keeps out.
TEST_F(AppRunFixture, AFirstRunSaysHowToReachItAndWhereItsLiveStreamIs) {
    const HeldPort live;
    auto child = run({"--headless", "--json", "--port", mcp.text(), "-liveStream", "YES", "-liveStreamPort",
                      live.text()});
    const auto note = [&](const std::string& start) -> std::optional<std::string> {
        for (const auto& e : events(*child))
            if (e.value("event", "") == "note" && e.value("text", "").starts_with(start)) return e.value("text", "");
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return note("No device is running yet: ") && note("Live Stream: "); },
                          std::chrono::seconds(60)))
        << child->standardOutput() << child->standardError();
    const auto cli = binPath("tolvane-cli").string();
    EXPECT_EQ(*note("No device is running yet: "),
              "No device is running yet: " + cli +
                  " simulators start --model \"iPhone 17\" makes an iPhone simulator and starts it (simulators list "
                  "shows those there are to start; agents call start_simulator).");
    const auto added = note("Add Tolvane to an agent: ");
    ASSERT_TRUE(added) << child->standardOutput();
    EXPECT_TRUE(added->starts_with("Add Tolvane to an agent: claude mcp add --scope user tolvane --env XDG_CONFIG_HOME=" +
                                   (dir / "config").string() + " --env XDG_DATA_HOME=" + (dir / "data").string()))
        << *added;
    EXPECT_TRUE(added->ends_with(" -- " + binPath("tolvane").string() + " --headless")) << *added;
    const auto programs = note("tolvane-cli: ");
    ASSERT_TRUE(programs) << child->standardOutput();
    EXPECT_TRUE(programs->starts_with("tolvane-cli: " + cli + " ")) << *programs;
    EXPECT_TRUE(programs->ends_with(" the bearer token kept in " + (dir / "data" / "Tolvane" / "mcp.json").string() +
                                    "."))
        << *programs;

    const auto token = settings()->string("liveStreamToken");
    ASSERT_TRUE(token && token->size() == 48);
    EXPECT_EQ(*note("Live Stream: "), "Live Stream: http://127.0.0.1:" + live.text() + "/" + *token +
                                          "/ \u2014 open it in a browser to watch the devices.");
    child->signal(SIGTERM);
    EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << child->standardError();
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "state"))
        if (entry.is_regular_file()) log += readFile(entry.path());
    EXPECT_NE(log.find("Live Stream: http://127.0.0.1:" + live.text() + "/<liveStreamToken>/"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(*token), std::string::npos);
}

// The app with its standard output a pipe or a terminal that nobody reads
// (a script that stopped reading, a terminal held with Ctrl+S): agents'
// calls are answered all the same, far past what the reader's buffer takes,
// and SIGTERM ends the run.
TEST_F(AppRunFixture, AConsoleNobodyReadsHoldsUpNoCallAndNoQuit) {
    struct Case {
        const char* name;
        bool json;
        bool terminal;
        bool verbose;  // the log's lines on the console too
    };
    for (const auto& c : {Case{"json, a pipe", true, false, false}, Case{"text, a pipe", false, false, false},
                          Case{"text, a terminal", false, true, false}, Case{"json, the log too", true, false, true}}) {
        SCOPED_TRACE(c.name);
        int reading = -1, writing = -1;
        if (c.terminal) {
            ASSERT_EQ(::openpty(&reading, &writing, nullptr, nullptr, nullptr), 0);
            ::fcntl(reading, F_SETFD, FD_CLOEXEC);
        } else {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            reading = ends[0];
            writing = ends[1];
            // A small pipe: a few dozen calls' lines fill it.
            ::fcntl(writing, F_SETPIPE_SZ, 4096);
        }
        const auto folder = outputs();
        std::vector<std::string> words = {"Tolvane", "--headless", "--port", mcp.text()};
        if (c.json) words.insert(words.begin() + 2, "--json");
        if (c.verbose) words.insert(words.begin() + 2, "--verbose");
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, writing, 1);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, binPath("Tolvane").c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(writing);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };

        nlohmann::json endpoint;
        ASSERT_TRUE(waitUntil(
            [&] {
                endpoint = nlohmann::json::parse(readFile(dir / "data" / "Tolvane" / "mcp.json"), nullptr, false);
                return endpoint.is_object() && endpoint.value("enabled", false) && endpoint.contains("url");
            },
            std::chrono::seconds(60)))
            << readFile(folder / "stderr");
        const auto agent = [&](const std::string& name) {
            MCPClientHTTPTransport::Options options;
            options.url = endpoint["url"].get<std::string>();
            options.timeout = std::chrono::seconds(30);
            options.requestHeaders = [token = endpoint["token"].get<std::string>()] {
                return MCPClientHTTPTransport::Headers{{"Authorization", "Bearer " + token}};
            };
            auto client = std::make_unique<MCPClient>(std::make_shared<MCPClientHTTPTransport>(options),
                                                      MCPClient::Info{name, "1.0", ""});
            client->initialize();
            return client;
        };
        auto first = agent("first");
        int answered = 0;
        try {
            for (; answered < 1'000; ++answered)
                ASSERT_FALSE(first->callTool("list_devices", nlohmann::json::object()).isError);
            EXPECT_FALSE(agent("second")->callTool("list_devices", nlohmann::json::object()).isError);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "call " << answered + 1 << ": " << error.what();
        }
        first.reset();

        ::kill(pid, SIGTERM);
        const bool quit = waitUntil(ended, std::chrono::seconds(30));
        if (!quit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(quit) << "SIGTERM left the run going";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ::close(reading);
        std::filesystem::remove(dir / "data" / "Tolvane" / "mcp.json");
    }
}

// Held to a number of threads, as a control group's pids.max holds a
// session's tasks (a library loaded into the run refuses the starts past
// them, as the system does, until the test lifts the limit): a run given no
// thread at all ends saying what is short; one that has some waits for the
// rest and, once the limit is lifted, serves. It is never left alive and
// deaf, holding the lock that keeps a second copy out.
TEST_F(AppRunFixture, AStartUnderATaskLimitServesOnceItIsLiftedOrEndsSayingWhatIsShort) {
    struct Case {
        int threads;
        bool ends;  // else it may end, or serve once the limit is lifted
    };
    for (const auto& c : {Case{1, true}, Case{16, false}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        const auto limit = dir / "task-limit";
        writeFile(limit, std::to_string(c.threads));
        std::unique_ptr<ChildProcess> child;
        {
            ScopedEnv preload("LD_PRELOAD", preloading(binPath("task-limit.so")));
            ScopedEnv limited("TASK_LIMIT_FILE", limit.string());
            child = run({"--headless", "--json", "--port", mcp.text()});
        }
        const auto refused = [&] {
            return child->standardError().find("a thread could not be started") != std::string::npos;
        };
        std::optional<ChildProcess::End> end;
        if (c.ends) end = child->waitForEnd(std::chrono::seconds(30));
        ASSERT_TRUE(end || waitUntil(
                               [&] {
                                   return refused() || printed(*child, "mcp_ready") ||
                                          (end = child->waitForEnd(std::chrono::milliseconds(0)));
                               },
                               std::chrono::seconds(30)))
            << child->standardOutput() << child->standardError();
        std::filesystem::remove(limit);
        if (!end) end = child->waitForEnd(std::chrono::milliseconds(0));
        if (end || c.ends) {
            EXPECT_EQ(end, ChildProcess::exitedWith(71)) << child->standardOutput();
            EXPECT_NE(child->standardError().find("Tolvane: the system makes no thread for Tolvane: a limit "
                                                  "on tasks (processes and threads"),
                      std::string::npos)
                << child->standardError();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return printed(*child, "mcp_ready"); }, std::chrono::seconds(30)))
            << child->standardOutput() << child->standardError();
        EXPECT_EQ(loopbackRequest(mcp.port(), "/health").status, 200);
        child->signal(SIGINT);
        EXPECT_EQ(child->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0))
            << child->standardOutput();
    }
}
