// tolvane-cli against the real headless app, each a process of its own:
// the app in a home of its own, the tool reaching it through the exchange
// folder, as a person or a script runs both.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct EndToEndApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
    }

    // An app bundle for install_app to be asked about.
    fs::path orchardBundle() const {
        const auto bundle = dir / "Orchard.app";
        fs::create_directories(bundle);
        writeFile(bundle / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                  "<key>CFBundleIdentifier</key><string>com.example.orchard</string>\n"
                  "<key>CFBundleName</key><string>Orchard</string>\n"
                  "<key>CFBundleExecutable</key><string>Orchard</string>\n</dict></plist>\n");
        return bundle;
    }

    // The app's console shows a call's approval prompt (the n-th so far).
    std::optional<json> approvalShown(const std::string& tool, std::size_t nth = 1) const {
        std::optional<json> found;
        waitUntil(
            [&] {
                std::size_t seen = 0;
                for (const auto& event : app->events())
                    if (event.value("event", "") == "approval" && event.value("tool", "") == tool && ++seen == nth) {
                        found = event;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }

    std::unique_ptr<RunningHeadlessApp> app;
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string withoutWaitingNote(std::string text) {
    const std::string note =
        "Waiting for Tolvane… If it asks you to approve this, answer in Tolvane (its window, or its notification "
        "when headless).\n";
    if (text.starts_with(note)) text.erase(0, note.size());
    return text;
}

}  // namespace

TEST_F(EndToEndApp, TheAppAnswersInItsSpaceAndControlCEndsIt) {
    app->start();
    // The tool sees this run's app alone: a handful of processes, the app
    // among them under the pid it printed.
    const auto listed = app->inside("/bin/sh", {"-c", "ls -d /proc/[0-9]* | wc -l; test -d /proc/" +
                                                          std::to_string(app->pid())});
    ASSERT_EQ(listed.status(), 0) << listed;
    EXPECT_LT(std::stoi(listed.out), 10) << listed;
    EXPECT_EQ(app->stop(), ChildProcess::exitedWith(0)) << app->output();
    EXPECT_EQ(app->events().back().value("event", ""), "quit") << app->output();
}

TEST_F(EndToEndApp, StatusAndAppOpenAreAnsweredByTheRunningApp) {
    app->start();
    const auto build = fs::path(binPath("Tolvane")).parent_path().parent_path().lexically_normal().string();

    const auto status = app->cli({"status", "--json"});
    ASSERT_EQ(status.status(), 0) << status;
    const auto state = status.json();
    EXPECT_EQ(state["app"]["running"], true) << status;
    EXPECT_EQ(state["app"]["headless"], true);
    EXPECT_EQ(state["app"]["pid"], app->pid());
    EXPECT_EQ(state["app"]["bundleId"], "com.vantorel.tolvane");
    EXPECT_EQ(state["app"]["path"], build);
    EXPECT_EQ(state["mcp"]["enabled"], true);
    EXPECT_EQ(state["mcp"]["port"], app->port());
    EXPECT_EQ(status.err, "");

    const auto text = app->cli({"status"});
    ASSERT_EQ(text.status(), 0) << text;
    std::istringstream lines(text.out);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_TRUE(first.starts_with("Tolvane ")) << first;
    EXPECT_TRUE(first.ends_with("): running headless (no window), pid " + std::to_string(app->pid()))) << first;
    EXPECT_EQ(second, "  App            " + build);
    EXPECT_EQ(third, "  MCP server     on, http://127.0.0.1:" + std::to_string(app->port()) + "/mcp");

    // Already running: app open only asks it, and opens nothing.
    const auto opened = app->cli({"app", "open", "--json"});
    ASSERT_EQ(opened.status(), 0) << opened;
    EXPECT_EQ(opened.json()["pid"], app->pid());
    EXPECT_EQ(opened.json()["headless"], true);
    EXPECT_EQ(opened.json()["running"], true);
    EXPECT_EQ(opened.err.find("Opening Tolvane"), std::string::npos) << opened;
}

TEST_F(EndToEndApp, AToolCallRunsInTheAppOnItsDeviceAndShowsInItsActivity) {
    app->start();
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=CLI Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    EXPECT_TRUE(started.out.starts_with("CLI Phone (iOS ")) << started;

    const auto listed = app->cli({"call", "list_devices", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    const auto devices = listed.json()["devices"];
    ASSERT_TRUE(devices.is_array()) << listed;
    ASSERT_EQ(devices.size(), 1u) << listed;
    EXPECT_EQ(devices[0]["name"], "CLI Phone");
    EXPECT_EQ(devices[0]["state"], "running");
    EXPECT_EQ(devices[0]["kind"], "simulator");
    const std::string udid = devices[0].value("udid", "");
    EXPECT_EQ(udid.size(), 36u);

    // The device the tool names is the one the app acts on, by name or UDID.
    const auto byName = app->cli({"call", "get_foreground_app", "--device", "CLI Phone", "--json"});
    EXPECT_EQ(byName.status(), 0) << byName;
    EXPECT_EQ(byName.json()["device"]["udid"], udid) << byName;

    // The calls land in the app's activity as the command line's.
    const auto call = app->waitForEvent("call", [](const json& e) { return e.value("tool", "") == "list_devices"; });
    ASSERT_TRUE(call) << app->output();
    EXPECT_EQ(call->value("client", ""), "tolvane-cli");
    EXPECT_EQ(call->value("ok", false), true);

    // A tool the app doesn't have is the tool server's error, and a wrong
    // command line: exit 64.
    const auto unknown = app->cli({"call", "no_such_tool", "--json"});
    EXPECT_EQ(unknown.status(), 64) << unknown;
    EXPECT_EQ(unknown.json()["error"]["code"], "invalid_arguments") << unknown;
    EXPECT_EQ(unknown.json()["error"]["message"], "Unknown tool: no_such_tool") << unknown;
}

TEST_F(EndToEndApp, AnApprovalIsAskedOnTheAppsConsoleAndARefusalFailsTheCall) {
    app->start();
    const auto bundle = orchardBundle();

    // As text: the refusal is the call's error, exit 1.
    auto asking = app->startCLI({"call", "install_app", "path=" + bundle.string()});
    const auto asked = approvalShown("install_app");
    ASSERT_TRUE(asked) << app->output();
    EXPECT_EQ(asked->value("summary", ""), "path=" + bundle.string());
    app->type("n");
    ASSERT_EQ(asking->waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(1)) << asking->standardError();
    EXPECT_EQ(asking->standardOutput(), "");
    // The waiting note comes too when the answer took over 4 seconds.
    EXPECT_EQ(withoutWaitingNote(asking->standardError()), "Error: Declined in Tolvane: install_app didn't run.\n");
    EXPECT_TRUE(app->waitForEvent("approval_answered", [](const json& e) { return e.value("answer", "") == "denied"; }));

    // As JSON: one error object on standard output, code "not_approved".
    auto again = app->startCLI({"call", "install_app", "path=" + bundle.string(), "--json"});
    ASSERT_TRUE(approvalShown("install_app", 2)) << app->output();
    app->type("n");
    ASSERT_EQ(again->waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(1)) << again->standardError();
    const auto error = json::parse(again->standardOutput(), nullptr, false);
    EXPECT_EQ(error["error"]["code"], "not_approved") << again->standardOutput();
    EXPECT_EQ(error["error"]["message"], "Declined in Tolvane: install_app didn't run.");
    EXPECT_EQ(error.size(), 1u);
}

TEST_F(EndToEndApp, TheAppQuittingMidRequestEndsTheCallWith69) {
    app->start();
    // Held at its approval, the request is claimed and not answered.
    auto waiting = app->startCLI({"call", "install_app", "path=" + orchardBundle().string()});
    ASSERT_TRUE(approvalShown("install_app")) << app->output();
    app->kill();
    const auto end = waiting->waitForEnd(std::chrono::seconds(60));
    ASSERT_EQ(end, ChildProcess::exitedWith(69)) << waiting->standardError();
    EXPECT_NE(waiting->standardError().find("Error: Tolvane quit before it answered.\n"), std::string::npos)
        << waiting->standardError();
    EXPECT_EQ(waiting->standardOutput(), "");
    // Neither file of the request stays behind.
    EXPECT_TRUE(fs::is_empty(app->exchangeFolder())) << app->exchangeFolder();
}

// A call that stopped waiting leaves its waiting mark for the app to
// remove with its late answer; the app ended first, so the next start of
// the app sweeps it.
TEST_F(EndToEndApp, AWaitingMarkLeftWhenTheAppEndedIsSweptAtItsNextStart) {
    app->start();
    const auto gaveUp = app->cli({"call", "wait", "seconds=30", "--timeout", "1"});
    EXPECT_EQ(gaveUp.status(), 1) << gaveUp;
    EXPECT_NE(gaveUp.err.find("Tolvane didn't answer in time."), std::string::npos) << gaveUp;
    app->kill();
    auto marks = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(app->exchangeFolder()))
            if (entry.path().extension() == ".waiting") found.push_back(entry.path());
        return found;
    };
    ASSERT_EQ(marks().size(), 1u) << "the case this mends: the mark is left";
    app->start();
    EXPECT_TRUE(marks().empty());
}

TEST_F(EndToEndApp, WithNoAppRunningNothingOpensItButLaunch) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;  // exactly
        std::string err;  // exactly
    };
    const std::vector<Case> cases = {
        {{"call", "list_devices", "--no-launch"}, "", "Error: Tolvane isn't running. Open it, then try again.\n"},
        // No terminal to ask in: only --launch would open it.
        {{"call", "list_devices"}, "", "Error: Tolvane isn't running. Open it first, or add --launch to open it.\n"},
        // The last of --launch and --no-launch wins.
        {{"call", "list_devices", "--launch", "--no-launch"}, "",
         "Error: Tolvane isn't running. Open it, then try again.\n"},
        {{"call", "list_devices", "--no-launch", "--json"},
         "{\n  \"error\" : {\n    \"code\" : \"not_running\",\n    \"message\" : \"Tolvane isn't running. Open it, "
         "then try again.\"\n  }\n}\n",
         ""},
    };
    for (const auto& c : cases) {
        const auto run = app->cli(c.arguments);
        EXPECT_EQ(run.status(), 69) << run;
        EXPECT_EQ(run.out, c.out) << run;
        EXPECT_EQ(run.err, c.err) << run;
    }
    // Nothing was opened.
    const auto listed = app->inside("/bin/sh", {"-c", "for p in /proc/[0-9]*; do readlink $p/exe; done"});
    EXPECT_EQ(listed.out.find("/Tolvane"), std::string::npos) << listed;
}

TEST_F(EndToEndApp, LaunchOpensTheAppInTheBackgroundAsAProcessOfItsOwn) {
    // The app opened by the tool takes its port from its settings.
    const HeldPort mcp;
    fs::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", json{{"mcpPort", mcp.port()}}.dump());

    const auto opened = app->cli({"call", "list_devices", "--launch", "--headless", "--json"});
    ASSERT_EQ(opened.status(), 0) << opened;
    EXPECT_EQ(opened.err, "Opening Tolvane headless (no window)…\n");
    EXPECT_TRUE(opened.json()["devices"].is_array()) << opened;

    // It outlives the tool, in a session of its own, and answers the next
    // command, which opens nothing.
    const auto status = app->cli({"status", "--json"});
    ASSERT_EQ(status.status(), 0) << status;
    EXPECT_EQ(status.json()["app"]["running"], true) << status;
    EXPECT_EQ(status.json()["app"]["headless"], true);
    const int pid = status.json()["app"]["pid"].get<int>();
    const auto stat = app->inside("/bin/cat", {"/proc/" + std::to_string(pid) + "/stat"});
    ASSERT_EQ(stat.status(), 0) << stat;
    // pid (comm) state ppid pgrp session …
    std::istringstream fields(stat.out.substr(stat.out.rfind(')') + 2));
    std::string state;
    int parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, pid) << stat.out;
    EXPECT_EQ(group, pid) << stat.out;
    const auto descriptors = app->inside("/bin/sh", {"-c", "readlink /proc/" + std::to_string(pid) + "/fd/0"});
    EXPECT_EQ(descriptors.out, "/dev/null\n") << descriptors;

    const auto again = app->cli({"call", "list_devices", "--launch", "--headless"});
    EXPECT_EQ(again.status(), 0) << again;
    EXPECT_EQ(again.err, "") << again;

    const auto quit = app->cli({"app", "quit"});
    EXPECT_EQ(quit.status(), 0) << quit;
    EXPECT_EQ(quit.out, "Tolvane quit.\n");
}

// Usage errors of the real program: with "--json" anywhere (even where an
// option's value should stand) one JSON error on standard output, else the
// message and the usage on standard error; exit 64 and nothing sent.
TEST_F(EndToEndApp, UsageErrorsAreRefusedByTheProgramBeforeTheAppIsAsked) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the JSON error's message, or the text after "Error: "
    };
    const std::vector<Case> cases = {
        {{"tap", "--json"}, "Give one of --ref, --text, or -x and -y."},
        {{"volume", "101", "--json"}, ""},
        {{"call", "--json"}, "Missing expected argument '<tool>'."},
        {{"logs", "--follow", "--json"}, "--follow prints text, not JSON."},
        {{"status", "--frobnicate", "--json"}, "Unknown option '--frobnicate'."},
        {{"status", "--frobnicate"}, "Unknown option '--frobnicate'."},
        {{"headless", "--port", "80", "--json"}, "--port must be from 1024 to 65535."},
        {{"call", "tap", "x", "--json"}, "Arguments are name=value, not x."},
        {{"call", "tap", "--args", "[1]"}, "--args isn't a JSON object."},
        {{"call", "tap", "--timeout", "--json"}, ""},
        {{"app", "open", "--foreground", "--headless"},
         "--foreground and --headless don't go together: headless has no window."},
    };
    for (const auto& c : cases) {
        const auto run = app->cli(c.arguments);
        EXPECT_EQ(run.status(), 64) << run;
        const bool json = std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end();
        if (json) {
            const auto error = run.json();
            ASSERT_TRUE(error.is_object()) << run;
            EXPECT_EQ(error["error"]["code"], "invalid_arguments") << run;
            if (!c.message.empty()) {
                EXPECT_EQ(error["error"]["message"], c.message) << run;
            }
            EXPECT_EQ(run.err, "") << run;
        } else {
            EXPECT_EQ(run.out, "") << run;
            EXPECT_EQ(firstLine(run.err), "Error: " + c.message) << run;
            EXPECT_NE(run.err.find("Usage: tolvane-cli "), std::string::npos) << run;
        }
    }
    // Nothing reached an app: the exchange folder holds no request.
    EXPECT_TRUE(!fs::exists(app->exchangeFolder()) || fs::is_empty(app->exchangeFolder()));
}

// A picture a tool answers with comes back as a file in the user's own
// "tolvane-cli" folder of the runtime folder, its path printed.
TEST_F(EndToEndApp, AScreenshotComesBackAsAFileInAFolderOfTheUsersOwn) {
    const ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "tmp").string()};
    fs::create_directories(dir / "tmp");
    app->start();
    ASSERT_EQ(app->cli({"call", "start_simulator", "model=iPhone 17", "name=Picture Phone"}).status(), 0);

    const auto shot = app->cli({"call", "take_screenshot"});
    ASSERT_EQ(shot.status(), 0) << shot;
    const auto at = shot.out.find("\nImage: ");
    ASSERT_NE(at, std::string::npos) << shot;
    const fs::path image = shot.out.substr(at + 8, shot.out.find('\n', at + 8) - at - 8);
    EXPECT_EQ(image.parent_path(), dir / "tmp" / "tolvane-cli") << shot;
    const auto bytes = readFile(image);
    ASSERT_GT(bytes.size(), 100u) << image;
    const bool png = bytes.rfind("\x89PNG", 0) == 0;
    const bool jpeg = bytes.rfind("\xFF\xD8\xFF", 0) == 0;
    EXPECT_TRUE(png || jpeg) << image;
    EXPECT_EQ(modeOf(image.parent_path()), 0700u);

    const auto listed = app->cli({"call", "take_screenshot", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    const auto images = listed.json()["images"];
    ASSERT_EQ(images.size(), 1u) << listed;
    EXPECT_TRUE(fs::exists(images[0].get<std::string>())) << listed;
    EXPECT_NE(images[0], image.string());
}
