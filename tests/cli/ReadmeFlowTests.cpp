// The README's flow example, taken from README.md as it stands, played by
// `tolvane-cli run` with the command line the README gives, on a virtual
// simulator, a virtual Android phone, the virtual USB iPhone and an
// emulator of the stand-in SDK: it passes as written, twice in a row, and
// every step it shows as passed did what it says.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OnlineAndroidPhone.h"
#include "RunningHeadlessApp.h"
#include "StandInEmulator.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

using namespace tolvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The README's example: the flow file's text and the words of the command
// line that runs it.
struct ReadmeExample {
    std::string fileName;
    std::string flow;
    std::vector<std::string> command;  // after "tolvane-cli"
};

// The first block indented by four blanks after the line that introduces
// the flow example, and the `tolvane-cli run …` command the paragraph
// names in backquotes.
ReadmeExample readmeExample() {
    const auto readme = readFile(sourcePath("README.md"));
    const std::string introduction = "A flow is a YAML or JSON file";
    const auto at = readme.find(introduction);
    if (at == std::string::npos) throw std::runtime_error("README.md no longer introduces its flow example");
    const auto blockStart = readme.find("\n\n    ", at);
    if (blockStart == std::string::npos) throw std::runtime_error("README.md's flow example has no block");
    const auto paragraph = readme.substr(at, blockStart - at);

    ReadmeExample example;
    std::istringstream lines(readme.substr(blockStart + 2));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) break;
        if (!line.starts_with("    ")) break;
        example.flow += line.substr(4) + "\n";
    }

    const std::string run = "`tolvane-cli run ";
    const auto command = paragraph.find(run);
    if (command == std::string::npos) throw std::runtime_error("README.md's flow example names no run command");
    const auto end = paragraph.find('`', command + 1);
    std::istringstream words(paragraph.substr(command + 1, end - command - 1));
    std::string word;
    words >> word;  // tolvane-cli
    while (words >> word) example.command.push_back(word);
    if (example.command.size() < 2) throw std::runtime_error("README.md's run command names no file");
    example.fileName = example.command[1];
    return example;
}

struct ReadmeFlow : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        example = readmeExample();
    }

    void startApp() {
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }

    // The README's command, run in a folder that holds the flow file, as a
    // person runs it after saving the example.
    CLIRun runExample() {
        const auto folder = dir / "work";
        writeFile(folder / example.fileName, example.flow);
        std::vector<std::string> arguments = example.command;
        arguments[1] = (folder / example.fileName).string();
        arguments.insert(arguments.end(), {"--json"});
        return app->cli(arguments);
    }

    // Every step as the JSON report lists it, its inner steps after it.
    static std::vector<json> stepsOf(const json& report) {
        std::vector<json> steps;
        std::function<void(const json&)> walk = [&](const json& list) {
            for (const auto& step : list) {
                steps.push_back(step);
                if (step.contains("steps")) walk(step["steps"]);
            }
        };
        for (const auto& flow : report.value("flows", json::array())) walk(flow.value("steps", json::array()));
        return steps;
    }

    // The example passes, and none of its passed steps says that its tool
    // couldn't check what it did.
    void expectPassesAsWritten(const CLIRun& run) {
        ASSERT_EQ(run.status(), 0) << run << example.flow << deviceShows() << app->output();
        const auto report = run.json();
        ASSERT_TRUE(report.is_object()) << run;
        EXPECT_EQ(report["passed"], true) << run;
        for (const auto& step : stepsOf(report))
            EXPECT_EQ(step.value("message", "").find("Not checked"), std::string::npos) << step.dump();
    }

    // The value the README's command line gives NAME.
    std::string nameGiven() const {
        for (std::size_t i = 0; i + 1 < example.command.size(); ++i)
            if (example.command[i] == "--var" && example.command[i + 1].starts_with("NAME="))
                return example.command[i + 1].substr(5);
        return {};
    }

    // What the device itself says it shows, where it can be asked: a failed
    // run then tells a lost touch from a screen read wrong.
    virtual std::string deviceShows() const { return {}; }

    ReadmeExample example;
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(ReadmeFlow, TheExampleRunsAsWrittenOnASimulatorAgainAndAgain) {
    startApp();
    const auto made = app->inside(binPath("xcrun"), {"simctl", "create", "README Phone", StandInSimulators::iPhone,
                                                     StandInSimulators::iOSRuntime});
    ASSERT_EQ(made.status(), 0) << made;
    const auto udid = made.out.substr(0, made.out.find_last_not_of("\r\n") + 1);
    ASSERT_EQ(app->inside(binPath("xcrun"), {"simctl", "boot", udid}).status(), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& device : app->cli({"call", "list_devices", "--json"}).json().value("devices", json::array()))
                if (device.value("udid", "") == udid && device.value("state", "") == "running") return true;
            return false;
        },
        std::chrono::seconds(60)));

    expectPassesAsWritten(runExample());
    expectPassesAsWritten(runExample());

    // The app's console shows the typed name as the README says: by its
    // length, the tool's own secret argument.
    const auto filled = app->waitForEvent("call", [](const json& event) { return event.value("tool", "") == "fill"; });
    ASSERT_TRUE(filled) << app->output();
    EXPECT_NE(filled->value("summary", "").find("text=<5 characters>"), std::string::npos) << filled->dump();
    EXPECT_EQ(app->output().find(nameGiven()), std::string::npos) << app->output();

    // Typed with no field focused, as the example once did: the keys go
    // nowhere, and the run says so rather than showing the step as passed.
    std::string unfocused = example.flow;
    const std::string fill = "fill: { field: Name, ";
    ASSERT_NE(unfocused.find(fill), std::string::npos) << example.flow;
    unfocused.replace(unfocused.find(fill), fill.size(), "type_text: { ");
    unfocused = unfocused.substr(0, unfocused.find("  - assert_visible: { type: TextField"));
    const auto flow = dir / "work" / "unfocused.yaml";
    writeFile(flow, "name: Unfocused\n" + unfocused.substr(unfocused.find("steps:")));
    const auto run = app->cli({"run", flow.string(), "--var", "NAME=Robin"});
    ASSERT_EQ(run.status(), 0) << run;
    EXPECT_NE(run.out.find("  \u26a0 4  type_text ${NAME}  ("), std::string::npos) << run;
    EXPECT_NE(run.out.find("Not checked: no text field on screen has the cursor"), std::string::npos) << run;
    EXPECT_NE(run.out.find("(1 not checked: \u26a0 above)"), std::string::npos) << run;
}

// A virtual Android phone reached through Debian's adb, as a phone on USB.
struct ReadmeFlowOnAPhone : ReadmeFlow {
    std::unique_ptr<OnlineAndroidPhone> online;
    void SetUp() override {
        ReadmeFlow::SetUp();
        if (IsSkipped()) return;
        online = std::make_unique<OnlineAndroidPhone>();
        // No mirroring server's file ships: the phone takes a placeholder,
        // named by the setting Tolvane looks for the file with.
        const auto placeholder = dir / "scrcpy-server";
        writeFile(placeholder, std::string("PK\x03\x04placeholder", 15));
        writeFile(dir / "config" / "Tolvane" / "defaults.json", json{{"scrcpyServerPath", placeholder.string()}}.dump());
    }
};

TEST_F(ReadmeFlowOnAPhone, TheExampleRunsAsWrittenOnAnAndroidPhoneAgainAndAgain) {
    startApp();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& device : app->cli({"devices", "--json"}).json().value("devices", json::array()))
                if (device.value("kind", "") == "android") return true;
            return false;
        },
        std::chrono::seconds(60)));

    expectPassesAsWritten(runExample());
    expectPassesAsWritten(runExample());
}

// The virtual iPhone on USB: its button gives "Count" and the count as two
// texts, as a real one does, which the check reads together.
struct ReadmeFlowOnAUsbIPhone : ReadmeFlow {
    std::unique_ptr<VirtualIPhone> phone;
    std::unique_ptr<ScopedEnv> mux;
    void SetUp() override {
        ReadmeFlow::SetUp();
        if (IsSkipped()) return;
        phone = std::make_unique<VirtualIPhone>();
        mux = std::make_unique<ScopedEnv>("USBMUXD_SOCKET_ADDRESS", phone->socketPath());
    }
    std::string deviceShows() const override {
        return "\nThe phone shows: " + phone->control("screen") + "\nFingers down so far: " + phone->control("touches") +
               "\n";
    }
};

TEST_F(ReadmeFlowOnAUsbIPhone, TheExampleRunsAsWrittenOnAnIPhoneAgainAndAgain) {
    startApp();
    json listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            listed = app->cli({"call", "list_devices", "--json"}).json();
            for (const auto& device : listed.value("devices", json::array()))
                if (device.value("udid", "") == phone->udid() && device.value("state", "") == "ready") return true;
            return false;
        },
        std::chrono::seconds(60)))
        << listed.dump() << app->output();

    expectPassesAsWritten(runExample());
    expectPassesAsWritten(runExample());
}

// The stand-in SDK's AVD "Pixel 9 API 35", started by the app as the README
// has an agent start it, and driven through the emulator's own screen
// stream with what the SDK carries for the mirroring server.
struct ReadmeFlowOnAnEmulator : ReadmeFlow {
    std::unique_ptr<EmulatorMachine> machine;
    void SetUp() override {
        ReadmeFlow::SetUp();
        if (IsSkipped()) return;
        machine = std::make_unique<EmulatorMachine>();
        machine->writeAVD();
    }
};

TEST_F(ReadmeFlowOnAnEmulator, TheExampleRunsAsWrittenOnAnEmulatorAgainAndAgain) {
    startApp();
    const auto started = app->cli({"call", "start_simulator", "simulator=Pixel 9 API 35"});
    ASSERT_EQ(started.status(), 0) << started << app->output();
    json listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            listed = app->cli({"devices", "--json"}).json();
            for (const auto& device : listed.value("devices", json::array()))
                if (device.value("kind", "") == "emulator" && device.value("name", "") == "Pixel 9 API 35" &&
                    device.value("state", "") == "running")
                    return true;
            return false;
        },
        std::chrono::seconds(60)))
        << listed.dump() << app->output();

    expectPassesAsWritten(runExample());
    expectPassesAsWritten(runExample());
}

}  // namespace
