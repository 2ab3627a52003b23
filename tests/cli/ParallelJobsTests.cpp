// Jobs that run side by side under one user, as a CI runner runs them: each
// job its own home and XDG folders, the same installed app, no process
// space between them. Each job's tolvane-cli finds its own app only.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One job: its home and folders, entered for the programs it starts.
struct Job {
    fs::path dir;
    HeldPort port;
    std::unique_ptr<ChildProcess> app;
    int runs = 0;

    explicit Job(fs::path folder) : dir(std::move(folder)) { fs::create_directories(dir / "home"); }
    ~Job() {
        if (app && !app->waitForEnd(std::chrono::milliseconds(0))) {
            app->signal(SIGINT);
            app->waitForEnd(std::chrono::seconds(30));
        }
    }

    // The job's environment, while the result lives.
    std::vector<std::unique_ptr<ScopedEnv>> enter() const {
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                 {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}, {"TOLVANE_SIM_HOME", "sims"}})
            set.push_back(std::make_unique<ScopedEnv>(name, (dir / folder).string()));
        for (const char* name : {"TOLVANE_CLI_DIR", "TOLVANE_MCP_ENDPOINT_FILE", "TOLVANE_HEADLESS_PARENT",
                                 "TOLVANE_MCP_TOKEN", "TOLVANE_HEADLESS"})
            set.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        set.push_back(std::make_unique<ScopedEnv>("TOLVANE_APP", binPath("Tolvane").string()));
        set.push_back(std::make_unique<ScopedEnv>("TOLVANE_XCRUN", binPath("xcrun").string()));
        set.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()));
        return set;
    }

    fs::path outputs(const std::string& name) {
        const auto folder = dir / (name + "-" + std::to_string(++runs));
        fs::create_directories(folder);
        return folder;
    }

    // Starts the headless app; its pid, from its start line.
    int startApp() {
        const auto environment = enter();
        app = std::make_unique<ChildProcess>(
            binPath("Tolvane"), std::vector<std::string>{"Tolvane", "--headless", "--json", "--port", port.text()},
            outputs("app"), "/dev/null");
        int pid = 0;
        waitUntil(
            [&] {
                std::istringstream lines(app->standardOutput());
                for (std::string line; std::getline(lines, line);) {
                    const auto event = json::parse(line, nullptr, false);
                    if (event.is_object() && event.value("event", "") == "started") pid = event.value("pid", 0);
                }
                return pid != 0 || app->waitForEnd(std::chrono::milliseconds(0));
            },
            std::chrono::seconds(90));
        return pid;
    }

    struct Run {
        ChildProcess::End end;
        std::string out, err;
    };
    Run cli(const std::vector<std::string>& arguments) {
        const auto environment = enter();
        std::vector<std::string> words{"tolvane-cli"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildProcess tool(binPath("tolvane-cli"), words, outputs("cli"), "/dev/null");
        const auto end = tool.waitForEnd(std::chrono::seconds(120));
        return {end.value_or(ChildProcess::killedBy(0)), tool.standardOutput(), tool.standardError()};
    }
};

TEST(ParallelJobs, EachJobsToolFindsItsOwnAppOnly) {
    TempDir dir;
    Job first(dir / "first"), second(dir / "second");
    const int firstPid = first.startApp();
    const int secondPid = second.startApp();
    ASSERT_NE(firstPid, 0) << first.app->standardError();
    ASSERT_NE(secondPid, 0) << second.app->standardError();

    for (auto [job, pid] : {std::pair{&first, firstPid}, std::pair{&second, secondPid}}) {
        // Once its server answers, the status is the job's own app's.
        Job::Run status;
        json app;
        ASSERT_TRUE(waitUntil(
            [&] {
                status = job->cli({"status", "--json"});
                app = json::parse(status.out, nullptr, false).value("app", json::object());
                return app.contains("headless");
            },
            std::chrono::seconds(90)))
            << status.out << status.err;
        EXPECT_EQ(app.value("pid", 0), pid) << status.out;
        EXPECT_EQ(app.value("running", false), true);

        // A request reaches it and is answered, without the other app's help.
        const auto devices = job->cli({"devices", "--json"});
        EXPECT_EQ(devices.end, ChildProcess::exitedWith(0)) << devices.out << devices.err;
    }

    // Once the first job's app has quit, its tool finds none, though the
    // second job's runs on.
    first.app->signal(SIGINT);
    ASSERT_TRUE(first.app->waitForEnd(std::chrono::seconds(30)));
    const auto status = first.cli({"status", "--json"});
    EXPECT_EQ(json::parse(status.out, nullptr, false).value("app", json::object()).value("running", true), false)
        << status.out;
    const auto tap = first.cli({"tap", "-x", "1", "-y", "1", "--no-launch"});
    EXPECT_EQ(tap.end, ChildProcess::exitedWith(69)) << tap.out << tap.err;
    EXPECT_NE(tap.err.find("Tolvane isn't running"), std::string::npos) << tap.err;
}

}  // namespace
