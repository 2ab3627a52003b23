// An app the bridge starts for a tool call and that ends at once is
// answered as soon as it has ended, in its own words: never after a wait
// for a server that can't come, and never as a switched-off server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "LoopbackListener.h"
#include "ServedBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::ChildProcess;

struct BridgeAppStart : tolvane::testing::AppTestHome, ::testing::Test {
    // The app as the bridge starts it, through a program that writes down
    // the moment the app ended (in seconds since 1970) and ends as it did.
    fs::path exited = dir / "exited";
    fs::path app = dir / "app.sh";
    tolvane::testing::ScopedEnv appVariable{"TOLVANE_APP", app.string()};
    // No display to open a window on.
    tolvane::testing::ScopedEnv display{"DISPLAY", nullptr};
    tolvane::testing::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
    tolvane::testing::ScopedEnv platform{"QT_QPA_PLATFORM", nullptr};
    fs::path endpointFile = dir / "mcp.json";
    fs::path settings = dir / "config" / "Tolvane" / "defaults.json";

    BridgeAppStart() {
        tolvane::testing::writeFile(app, "#!/bin/sh\n\"" + tolvane::testing::binPath("Tolvane").string() +
                                             "\" \"$@\"\nstatus=$?\ndate +%s.%N > \"" + exited.string() +
                                             ".tmp\"\nmv \"" + exited.string() + ".tmp\" \"" + exited.string() +
                                             "\"\nexit $status\n");
        fs::permissions(app, fs::perms::owner_all);
        fs::create_directories(settings.parent_path());
    }
};

TEST_F(BridgeAppStart, AnAppThatEndsAtOnceIsAnsweredWithinTwoSecondsOfItsEndInItsOwnWords) {
    const bool root = ::geteuid() == 0;
    const tolvane::testing::TakenLoopbackPort taken;
    std::unique_ptr<ChildProcess> taker;
    struct Case {
        const char* what;
        bool needsRoot;
        bool headless;  // the bridge's set-up starts it so
        std::function<void()> arrange;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"another user's data folder", true, true,
         [&] {
             const auto folder = dir / "data" / "Tolvane";
             fs::create_directories(folder);
             ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
         },
         "the data folder belongs to another user (" + (dir / "data" / "Tolvane").string() + ", uid 65534)"},
        // The setting is on, and an earlier run's file says the server is
        // off, in the name of a process id a later process has taken.
        {"no display for the windowed app", false, false,
         [&] {
             tolvane::testing::writeFile(settings, json{{"mcpEnabled", true}}.dump());
             fs::create_directories(dir / "taker");
             taker = std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"sh", "-c", "sleep 600"},
                                                    dir / "taker");
             tolvane::testing::writeFile(endpointFile, json{{"url", "http://127.0.0.1:9/mcp"}, {"token", "old"},
                                                            {"enabled", false}, {"pid", taker->pid()}}
                                                           .dump());
             ::chmod(endpointFile.c_str(), 0600);
             fs::last_write_time(endpointFile, fs::file_time_type::clock::now() - std::chrono::seconds(5));
         },
         "there is no display to open a window on"},
        {"a port in use", false, true,
         [&] { tolvane::testing::writeFile(settings, json{{"mcpPort", taken.port}}.dump()); },
         "MCP server could not start on port " + std::to_string(taken.port) + ": Address already in use"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        for (const auto& folder : {dir / "data", dir / "config" / "Tolvane"}) fs::remove_all(folder);
        fs::create_directories(settings.parent_path());
        fs::remove(exited);
        fs::remove(endpointFile);
        c.arrange();

        const tolvane::testing::ScopedEnv headless("TOLVANE_HEADLESS", c.headless ? "1" : "0");
        BridgeProcess bridge(endpointFile);
        bridge.initialize();
        bridge.sendMessage({{"jsonrpc", "2.0"},
                            {"id", 2},
                            {"method", "tools/call"},
                            {"params", {{"name", "list_devices"}, {"arguments", json::object()}}}});
        const auto answer = bridge.answer(2, 10000);
        const auto answered = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
        ASSERT_TRUE(fs::exists(exited)) << "the app ended before the answer: " << answer.dump();
        const double ended = std::stod(tolvane::testing::readFile(exited));
        EXPECT_LT(answered.count() - ended, 2.0) << "answered within 2 s of the app's end";
        EXPECT_EQ(answer["result"]["isError"], true) << answer.dump();
        const auto text = answer["result"]["content"][0].value("text", "");
        EXPECT_EQ(text.rfind("Tolvane (" + app.string(), 0), 0u) << text;
        EXPECT_NE(text.find(") quit as it started (exit status 69). It said:\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        bridge.finish();
        if (taker) taker->signal(SIGKILL);
    }
}

}  // namespace
}  // namespace tolvane::bridge
