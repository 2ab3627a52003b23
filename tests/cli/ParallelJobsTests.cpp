// Jobs that run side by side under one user, as a CI runner runs them: each
// job its own home and XDG folders, the same installed app, no process
// space between them. Each job's tolvane-cli finds its own app only.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "LoopbackHTTP.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One job: its home and folders, entered for the programs it starts.
struct Job {
    fs::path dir;
    HeldPort port;
    fs::path appProgram = binPath("Tolvane");  // TOLVANE_APP
    std::unique_ptr<ChildProcess> app;
    int runs = 0;

    explicit Job(fs::path folder) : dir(std::move(folder)) { fs::create_directories(dir / "home"); }
    ~Job() {
        if (app && !app->waitForEnd(std::chrono::milliseconds(0))) {
            app->signal(SIGINT);
            app->waitForEnd(std::chrono::seconds(30));
        }
        // An app the job's tool opened in the background goes too.
        if (const auto pid = endpoint().value("pid", 0); pid > 0 && ::kill(pid, SIGTERM) == 0)
            waitUntil([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30));
    }

    // The job's endpoint file, as its app wrote it; empty when there is none.
    json endpoint() const {
        std::ifstream file(dir / "data" / "Tolvane" / "mcp.json");
        if (!file) return json::object();
        const auto value = json::parse(file, nullptr, false);
        return value.is_object() ? value : json::object();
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
        set.push_back(std::make_unique<ScopedEnv>("TOLVANE_APP", appProgram.string()));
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
    // The job's tool, started in the job's environment.
    std::unique_ptr<ChildProcess> startCLI(const std::vector<std::string>& arguments) {
        const auto environment = enter();
        std::vector<std::string> words{"tolvane-cli"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(binPath("tolvane-cli"), words, outputs("cli"), "/dev/null");
    }
    static Run ended(ChildProcess& tool) {
        const auto end = tool.waitForEnd(std::chrono::seconds(120));
        return {end.value_or(ChildProcess::killedBy(0)), tool.standardOutput(), tool.standardError()};
    }
    Run cli(const std::vector<std::string>& arguments) { return ended(*startCLI(arguments)); }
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

// Two jobs open their apps at the same moment with --launch, each in its
// own folders and with no port saved: each app listens on a port the system
// picked, the tool's call is answered, and neither blocks the other.
TEST(ParallelJobs, EachJobsLaunchOpensAnAppOfItsOwnOnAPortTheSystemPicks) {
    TempDir dir;
    Job first(dir / "first"), second(dir / "second");
    auto firstCall = first.startCLI({"call", "wait", "seconds=0", "--launch", "--headless"});
    auto secondCall = second.startCLI({"call", "wait", "seconds=0", "--launch", "--headless"});
    const auto firstRun = Job::ended(*firstCall);
    const auto secondRun = Job::ended(*secondCall);
    EXPECT_EQ(firstRun.end, ChildProcess::exitedWith(0)) << firstRun.out << firstRun.err;
    EXPECT_EQ(secondRun.end, ChildProcess::exitedWith(0)) << secondRun.out << secondRun.err;

    std::vector<int> ports;
    for (Job* job : {&first, &second}) {
        // The job's app: its own endpoint names the port it serves, and its
        // status says the same.
        json endpoint;
        ASSERT_TRUE(waitUntil([&] { return (endpoint = job->endpoint()).contains("port"); }, std::chrono::seconds(60)))
            << endpoint;
        const int port = endpoint.value("port", 0);
        ASSERT_GT(port, 0);
        EXPECT_NE(port, 47823) << "the machine-wide default may be anyone's";
        EXPECT_EQ(loopbackRequest(static_cast<std::uint16_t>(port), "/health").status, 200);
        const auto status = job->cli({"status", "--json"});
        const auto state = json::parse(status.out, nullptr, false);
        EXPECT_EQ(state.value("app", json::object()).value("pid", 0), endpoint.value("pid", -1)) << status.out;
        EXPECT_EQ(state.value("mcp", json::object()).value("port", 0), port) << status.out;
        ports.push_back(port);
    }
    EXPECT_NE(ports[0], ports[1]);
}

// The app's program rebuilt while the app runs: the linker moves the old
// file aside, writes the new one and removes the old, so the kernel names
// the running program "…/bin/.mold-… (deleted)". The job's tool still finds
// that app, and a --launch opens no second copy.
TEST(ParallelJobs, AnAppWhoseProgramWasRebuiltIsStillTheRunningApp) {
    TempDir dir;
    Job job(dir / "job");
    const auto prefix = dir / "install";
    const auto program = prefix / "bin" / "Tolvane";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "tolvane");
    fs::copy_file(binPath("Tolvane"), program);
    fs::copy_file(binPath("Tolvane").parent_path().parent_path() / "share" / "tolvane" / "Info.json",
                  prefix / "share" / "tolvane" / "Info.json");
    job.appProgram = program;

    const auto opened = job.cli({"app", "open", "--headless", "--json"});
    ASSERT_EQ(opened.end, ChildProcess::exitedWith(0)) << opened.out << opened.err;
    const int pid = json::parse(opened.out, nullptr, false).value("pid", 0);
    ASSERT_GT(pid, 0) << opened.out;

    const auto moved = prefix / "bin" / ".mold-3e1f9a";
    fs::rename(program, moved);
    fs::copy_file(binPath("Tolvane"), program);
    fs::remove(moved);
    char shown[4096] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), shown, sizeof shown - 1), 0);
    ASSERT_EQ(std::string(shown), moved.string() + " (deleted)");

    const auto status = job.cli({"status", "--json"});
    const auto app = json::parse(status.out, nullptr, false).value("app", json::object());
    EXPECT_EQ(app.value("running", false), true) << status.out << status.err;
    EXPECT_EQ(app.value("pid", 0), pid) << status.out;

    const auto call = job.cli({"call", "wait", "seconds=0", "--launch", "--headless"});
    EXPECT_EQ(call.end, ChildProcess::exitedWith(0)) << call.out << call.err;
    EXPECT_EQ(call.err.find("Opening Tolvane"), std::string::npos) << call.err;
    EXPECT_EQ(job.endpoint().value("pid", 0), pid) << "the same copy serves";
    EXPECT_EQ(::kill(pid, 0), 0);
}

}  // namespace
