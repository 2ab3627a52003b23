// The diagnostics archive written by the built app, run headless as a real
// child with a simulator of the stand-in's and an Android SDK in its home:
// an agent's export_diagnostics writes the zip, the zip holds the snapshot's
// files, and none of its text names the user's home, the MCP bearer token or
// the device's UDID.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeadlessAppWithSimulator.h"
#include "TestSupport.h"
#include "TestZip.h"
#include "mcp/MCPEndpointFile.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppDiagnosticsFixture : HeadlessAppWithSimulator {
    // The home's SDK is the one found: its emulator's path names the home.
    ScopedEnv androidHome{"ANDROID_HOME", (dir / "home" / "Android" / "Sdk").string()};
    ScopedEnv androidRoot{"ANDROID_SDK_ROOT", nullptr};

    void SetUp() override {
        const auto emulator = dir / "home" / "Android" / "Sdk" / "emulator" / "emulator";
        std::filesystem::create_directories(emulator.parent_path());
        writeFile(emulator, "#!/bin/sh\necho 'Android emulator version 35.1.2.0 (build_id 12345), more'\n");
        std::filesystem::permissions(emulator, std::filesystem::perms::owner_all);
    }
};

}  // namespace

TEST_F(AppDiagnosticsFixture, AnAgentsExportWritesTheSnapshotAsAZipThatNamesNoOneAndNoDevice) {
    const auto udid = bootedSimulator("Desk iPhone");
    ASSERT_FALSE(udid.empty());
    auto app = runHeadless();

    // The app lists the simulator before the export reads the list.
    std::string listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto answer = call("list_devices", "");
            listed = answer.result ? answer.result->text + answer.result->data.value_or("") : answer.error.value_or("");
            return listed.find("Desk iPhone") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << listed << app->standardError();

    // A refusal names the simulator by the name its user gave it, in the
    // log and in the tool calls alike.
    const auto folded = call("fold", R"({"device":"Desk iPhone","posture":"closed"})");
    const std::string refusal = folded.error.value_or("") + (folded.result ? folded.result->text : "");
    ASSERT_NE(refusal.find("Desk iPhone"), std::string::npos) << refusal;

    const auto exported = call("export_diagnostics", "");
    ASSERT_TRUE(exported.ok && exported.result) << exported.error.value_or("") << app->standardError();
    const std::string& answer = exported.result->text;
    const std::string saved = "Saved Tolvane's diagnostics to ";
    const auto at = answer.find(saved);
    ASSERT_NE(at, std::string::npos) << answer;
    const auto start = at + saved.size();
    const std::filesystem::path archive = answer.substr(start, answer.find(".zip", start) + 4 - start);
    ASSERT_TRUE(std::filesystem::exists(archive)) << answer;
    EXPECT_EQ(archive.parent_path(), dir / "state" / "Tolvane") << "the app's log folder";

    const auto entries = readZip(archive);
    ASSERT_FALSE(entries.empty());
    const auto folder = entries.begin()->first;
    EXPECT_TRUE(folder.starts_with("Tolvane-Diagnostics-") && folder.ends_with("/")) << folder;
    std::vector<std::string> names;
    for (const auto& [name, text] : entries)
        if (name != folder) names.push_back(name.starts_with(folder) ? name.substr(folder.size()) : name);
    EXPECT_EQ(names, (std::vector<std::string>{"app.txt", "devices.txt", "log.txt", "mcp-activity.txt",
                                               "sessions.txt", "system.txt"}))
        << "a first launch has no earlier log";

    const auto& devices = entries.at(folder + "devices.txt");
    EXPECT_NE(devices.find("sim:"), std::string::npos) << devices;
    EXPECT_NE(entries.at(folder + "mcp-activity.txt").find("list_devices"), std::string::npos);
    const auto& system = entries.at(folder + "system.txt");
    EXPECT_NE(system.find("Android emulator: ~/Android/Sdk/emulator/emulator, Android emulator version 35.1.2.0"),
              std::string::npos)
        << system;
    EXPECT_NE(entries.at(folder + "app.txt").find("MCP server: listening on 127.0.0.1:" + mcp.text()),
              std::string::npos)
        << entries.at(folder + "app.txt");

    const auto endpoint = MCPEndpointFile::read(MCPEndpointFile::url());
    ASSERT_TRUE(endpoint && !endpoint->token.empty());
    const auto home = (dir / "home").string();
    for (const auto& [name, text] : entries) {
        EXPECT_EQ(text.find(home), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find(endpoint->token), std::string::npos) << name;
        EXPECT_EQ(text.find(udid), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find("Desk iPhone"), std::string::npos) << name << ":\n" << text;
    }
    // No working folder is left in the temporary directory.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_NE(entry.path().filename().string(), folder.substr(0, folder.size() - 1));

    app->signal(SIGINT);
    EXPECT_EQ(app->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << app->standardError();
}
