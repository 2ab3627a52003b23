// The real headless app started on a home where another user planted
// folders and links (the tests run as root give them away with chown), or
// where the user keeps settings as links: nothing of the user's is written
// into a folder someone else put there, no link of theirs is followed, the
// user's own links are kept and used, and a stale discovery file gives the
// user's AVD to no process that isn't its emulator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LoopbackListener.h"
#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct PlantedFilesWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
    }

    fs::path home = dir / "home";
    fs::path configFolder = dir / "config" / "Tolvane";
    fs::path settings = configFolder / "defaults.json";
    fs::path stateFolder = dir / "state" / "Tolvane";
    fs::path dotfiles = dir / "dotfiles";

    static void giveAway(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); }
    // A folder of another user's that anyone may write to.
    static void theirFolder(const fs::path& folder) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        giveAway(folder);
    }

    // The id in the app's process space of the program that the child
    // (the command that enters the space) runs there; 0 until it runs.
    static pid_t spacePidOfChild(pid_t entering) {
        std::ifstream children("/proc/" + std::to_string(entering) + "/task/" + std::to_string(entering) + "/children");
        pid_t child = 0;
        if (!(children >> child)) return 0;
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("NSpid:", 0) == 0) {
                std::istringstream ids(line.substr(6));
                pid_t id = 0, last = 0;
                while (ids >> id) last = id;
                return last == child ? 0 : last;
            }
        return 0;
    }

    // The console's notes so far that hold `text`.
    static int notesWith(const RunningHeadlessApp& app, const std::string& text) {
        int count = 0;
        for (const auto& event : app.events())
            if (event.value("event", "") == "note" && event.value("text", "").find(text) != std::string::npos) ++count;
        return count;
    }

    // The tool's run with these words until its refusal says `refusal`, or
    // it succeeds, or a minute has gone (a new simulator shows no picture
    // for a moment).
    static CLIRun refusedSaying(const RunningHeadlessApp& app, const std::vector<std::string>& words,
                                const std::string& refusal) {
        CLIRun run;
        waitUntil([&] {
            run = app.cli(words);
            return run.status() == 0 || run.err.find(refusal) != std::string::npos;
        }, std::chrono::seconds(60));
        return run;
    }
};

TEST_F(PlantedFilesWithTheApp, NothingGoesWhereAnotherUserPlantedAndTheUsersOwnLinksServe) {
    const bool root = ::geteuid() == 0;
    const fs::path script = home / "bin" / "tool.sh";
    const std::string scriptText = "#!/bin/sh\necho mine\n";
    const fs::path nowhere = home / "made-by-them";
    const fs::path avds = home / ".android" / "avd";
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> arrange;
        // Given the app made (not started) for the row; starts it itself.
        std::function<void(RunningHeadlessApp& app)> check;
    };
    const auto plantedLog = [&](const fs::path& target) {
        return [&, target] {
            fs::create_directories(script.parent_path());
            writeFile(script, scriptText);
            ::chmod(script.c_str(), 0755);
            fs::create_directories(stateFolder);
            ::chmod(stateFolder.c_str(), 0777);
            fs::create_symlink(target, stateFolder / "Tolvane.log");
            giveAway(stateFolder / "Tolvane.log");
        };
    };
    const auto logLeftAlone = [&](RunningHeadlessApp& app) {
        app.start();
        EXPECT_EQ(app.stop(), ChildProcess::exitedWith(0));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stateFolder / "Tolvane.log")));
        EXPECT_NE(readFile(stateFolder / "Tolvane.log").find("Tolvane"), std::string::npos);
        EXPECT_EQ(modeOf(script), 0755u);
        EXPECT_EQ(readFile(script), scriptText);
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    };
    const std::vector<Case> cases = {
        {"their Pictures/Tolvane and Videos/Tolvane in the user's folders anyone may change", true,
         [&] {
             for (const char* folder : {"Pictures", "Videos"}) {
                 theirFolder(home / folder / "Tolvane");
                 ::chmod((home / folder).c_str(), 0777);
             }
         },
         [&](RunningHeadlessApp& app) {
             app.start();
             const auto started =
                 app.cli({"simulators", "start", "--model", "iPhone 17", "--name", "Planted Phone"});
             ASSERT_EQ(started.status(), 0) << started;
             for (const auto& [words, folder] : std::vector<std::pair<std::vector<std::string>, fs::path>>{
                      {{"screenshot", "-d", "Planted Phone"}, home / "Pictures" / "Tolvane"},
                      {{"record", "start", "-d", "Planted Phone"}, home / "Videos" / "Tolvane"}}) {
                 SCOPED_TRACE(words.front());
                 const auto refused = refusedSaying(app, words, folder.string() + " belongs to user 65534");
                 EXPECT_NE(refused.status(), 0) << refused;
                 EXPECT_NE(refused.err.find(folder.string() + " belongs to user 65534, not to this user"),
                           std::string::npos)
                     << refused;
                 EXPECT_TRUE(fs::is_empty(folder)) << "nothing written into their folder";
                 EXPECT_EQ(modeOf(folder.parent_path()), 0755u) << "the user's folder is closed to others";
             }
         }},
        {"their Simulators in the stand-ins' folder anyone may change", true,
         [&] {
             const auto standins = dir / "data" / "tolvane-standins";
             theirFolder(standins / "Simulators");
             ::chmod(standins.c_str(), 0777);
         },
         [&](RunningHeadlessApp& app) {
             // The stand-in's own home, as the app sets it when none is named.
             const ScopedEnv unnamed("TOLVANE_SIM_HOME", nullptr);
             const auto simulators = dir / "data" / "tolvane-standins" / "Simulators";
             const auto listed = app.inside(binPath("xcrun"), {"simctl", "list"});
             EXPECT_NE(listed.status(), 0) << listed;
             EXPECT_NE(listed.err.find("the simulators' folder " + simulators.string() +
                                       " belongs to user 65534, not to this user"),
                       std::string::npos)
                 << listed;
             EXPECT_TRUE(fs::is_empty(simulators)) << "nothing written into their folder";
             EXPECT_EQ(modeOf(simulators.parent_path()), 0700u);
         }},
        {"their Tolvane.log, a link to the user's script", true, plantedLog(script), logLeftAlone},
        {"their Tolvane.log, a link leading nowhere", true, plantedLog(nowhere), logLeftAlone},
        {"the user's settings, a link to a file not there yet", false,
         [&] {
             fs::create_directories(configFolder);
             fs::create_symlink("../../dotfiles/tolvane.json", settings);
         },
         [&](RunningHeadlessApp& app) {
             app.start();
             const std::string said = settings.string() + " is a link to " + (dotfiles / "tolvane.json").string() +
                                      ", which isn't there now";
             EXPECT_TRUE(app.waitForEvent("note", [&](const json& note) {
                 return note.value("text", "").find(said) != std::string::npos;
             })) << app.output();
             EXPECT_EQ(app.stop(), ChildProcess::exitedWith(0));
             EXPECT_EQ(notesWith(app, "isn't there now"), 1) << app.output();
             EXPECT_EQ(notesWith(app, "couldn't save"), 0) << "the link's note says it all: " << app.output();
             EXPECT_EQ(fs::read_symlink(settings), "../../dotfiles/tolvane.json");
             EXPECT_FALSE(fs::exists(fs::symlink_status(dotfiles / "tolvane.json")));

             // Once the file is there, the next start reads it and writes
             // through the link.
             fs::create_directories(dotfiles);
             writeFile(dotfiles / "tolvane.json", json{{"recordingFormat", "mov"}}.dump());
             ::chmod((dotfiles / "tolvane.json").c_str(), 0600);
             RunningHeadlessApp again(dir / "again");
             again.start();
             EXPECT_EQ(again.stop(), ChildProcess::exitedWith(0));
             EXPECT_EQ(notesWith(again, settings.string()), 0) << again.output();
             EXPECT_EQ(fs::read_symlink(settings), "../../dotfiles/tolvane.json");
             const auto read = json::parse(readFile(dotfiles / "tolvane.json"));
             EXPECT_EQ(read.value("recordingFormat", ""), "mov");
             EXPECT_TRUE(read.contains("liveStreamToken")) << "the start's own change written through the link";
         }},
        {"the config folder, a link to a folder of the user's own", false,
         [&] {
             fs::create_directories(dotfiles / "Tolvane");
             ::chmod((dotfiles / "Tolvane").c_str(), 0700);
             fs::create_directories(configFolder.parent_path());
             fs::create_directory_symlink(dotfiles / "Tolvane", configFolder);
         },
         [&](RunningHeadlessApp& app) {
             app.start();
             EXPECT_EQ(app.stop(), ChildProcess::exitedWith(0));
             EXPECT_TRUE(fs::is_symlink(configFolder));
             EXPECT_TRUE(json::parse(readFile(dotfiles / "Tolvane" / "defaults.json")).contains("liveStreamToken"));
         }},
        {"the user's settings, a link to a file on a read-only disk", false,
         [&] {
             fs::create_directories(dotfiles / "mounted");
             writeFile(dotfiles / "mounted" / "tolvane.json", json{{"recordingFormat", "mov"}}.dump());
             ::chmod((dotfiles / "mounted" / "tolvane.json").c_str(), 0600);
             fs::create_directories(configFolder);
             fs::create_symlink(dotfiles / "mounted" / "tolvane.json", settings);
         },
         [&](RunningHeadlessApp& app) {
             // Read-only for the app's space alone.
             const auto mounted = (dotfiles / "mounted").string();
             const auto made = app.inside("/bin/mount", {"--bind", "-o", "ro", mounted, mounted});
             ASSERT_EQ(made.status(), 0) << made;
             app.start();
             const std::string said = "Tolvane couldn't save a change of its settings in " + settings.string() +
                                      " (Read-only file system)";
             EXPECT_TRUE(app.waitForEvent("note", [&](const json& note) {
                 return note.value("text", "").find(said) != std::string::npos;
             })) << app.output();
             EXPECT_EQ(app.stop(), ChildProcess::exitedWith(0));
             EXPECT_EQ(notesWith(app, "couldn't save"), 1) << app.output();
             EXPECT_EQ(json::parse(readFile(dotfiles / "mounted" / "tolvane.json")),
                       (json{{"recordingFormat", "mov"}}));
         }},
        {"a discovery file naming a process of the user's named like an emulator, not on its console", false,
         [&] {
             ChildProcess made(binPath("tolvane-make-avd"),
                               {"tolvane-make-avd", "--home", avds.string(), "--name", "Pixel_9"}, dir.path());
             ASSERT_EQ(made.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0))
                 << made.standardError();
         },
         [&](RunningHeadlessApp& app) {
             // A program of the user's named like the emulator, in the
             // app's process space, and another's listener on the console
             // port the file names (as an emulator of another AVD home).
             const auto program = dir / "programs" / "qemu-system-x86_64";
             fs::create_directories(program.parent_path());
             fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", program);
             const auto words = app.commandInside(program, {"600"});
             ChildProcess named(words.front(), words, dir / "programs");
             pid_t inSpace = 0;
             ASSERT_TRUE(waitUntil([&] {
                 inSpace = spacePidOfChild(named.pid());
                 return inSpace > 0;
             }, std::chrono::seconds(30)));
             const TakenLoopbackPort console;
             const auto port = std::to_string(console.port);
             writeFile(dir / "run" / "avd" / "running" / ("pid_" + std::to_string(inSpace) + ".ini"),
                       "avd.id=Pixel_9\navd.name=Pixel_9\navd.dir=" + (avds / "Pixel_9.avd").string() +
                           "\nport.serial=" + port + "\nport.adb=" + std::to_string(console.port + 1) +
                           "\ngrpc.port=" + port + "\n");
             app.start();
             json avd;
             ASSERT_TRUE(waitUntil([&] {
                 const auto all = app.cli({"call", "list_devices", "include_all_simulators=true", "--json"});
                 for (const auto& device : all.json().value("devices", json::array()))
                     if (device.value("udid", "") == "Pixel_9") avd = device;
                 return avd.is_object();
             }, std::chrono::seconds(30))) << app.output();
             EXPECT_EQ(avd.value("state", ""), "shut_down") << avd.dump();
             // Taken for shut down, it is started, not waited for (this
             // home has no emulator to start it with).
             const auto started = app.cli({"call", "start_simulator", "simulator=Pixel 9"});
             EXPECT_EQ(started.err.find("didn't finish starting"), std::string::npos) << started;
             EXPECT_NE(started.err.find("The Android Emulator isn't installed"), std::string::npos) << started;
             named.signal(SIGKILL);
         }},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        for (const auto& folder : {dir / "config", dir / "data", dir / "state", dotfiles, home, dir / "again"})
            fs::remove_all(folder);
        fs::create_directories(home);
        c.arrange();
        RunningHeadlessApp app(dir / "apps" / std::to_string(&c - cases.data()));
        c.check(app);
    }
}

}  // namespace
