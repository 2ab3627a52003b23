#pragma once
// Commands of the tool-call pattern as a user runs them, inside the test:
// the real command tree and program entry, an install prefix of the test's
// own whose bin/Tolvane is a stand-in that only runs (so /proc shows the app
// running), and the test answering the exchange in the app's place.
//
//   TEST_F(ToolCallCommandTest, …) {
//       answerWith(toolResult("Tapped OK."));
//       const auto run = cli({"tap", "--text", "OK"});
//       EXPECT_EQ(run.out, "Tapped OK.\n");
//       EXPECT_EQ(onlyCall().tool, "tap_text");
//   }
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "CLIAnsweringApp.h"
#include "ChildProcess.h"
#include "TestSupport.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "cli/TolvaneCLI.h"
#include "cli/ToolCallCommand.h"
#include "foundation/Uuid.h"

namespace tolvane::testing {

// What one run of the tool printed and ended with.
struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One tool call as the app received it.
struct ReceivedCall {
    std::string tool;
    nlohmann::json arguments;
    std::string app;
};

class ToolCallCommandTest : public ::testing::Test, public AppTestHome {
  protected:
    // A bundle identifier of this test's own: copies of the app that other
    // tests run at the same time are not this app.
    const std::string bundleID = "com.vantorel.tolvane.test-" + Uuid::random().string().substr(0, 8);
    const std::filesystem::path prefix = dir / "opt" / "tolvane";
    const std::filesystem::path exchange = dir / "exchange";
    const std::filesystem::path workFolder = dir / "work";
    ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", exchange.string()};
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    const std::filesystem::path started = dir / "started";
    ScopedEnv record{"TOLVANE_STANDIN_RECORD", started.string()};
    ScopedEnv onTerm{"TOLVANE_STANDIN_TERM", nullptr};

    ToolCallCommandTest() {
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "share" / "tolvane");
        std::filesystem::create_directories(workFolder);
        std::filesystem::copy_file(binPath("cli-standin-app"), prefix / "bin" / "Tolvane");
        std::filesystem::permissions(prefix / "bin" / "Tolvane", std::filesystem::perms::owner_all);
        writeFile(prefix / "share" / "tolvane" / "Info.json",
                  nlohmann::json{{"CFBundleIdentifier", bundleID}, {"CFBundleShortVersionString", "1.0"}}.dump());
    }

    // The app runs from the prefix until the test ends, answering each tool
    // request with what answerWith() gave last.
    void SetUp() override {
        answering_ = std::make_unique<CLIAnsweringApp>(
            exchange,
            [this](const CLIRequest& request) -> std::optional<CLIResponse> {
                std::lock_guard lock(mutex_);
                if (!response_) return std::nullopt;  // the app hangs
                CLIResponse response = *response_;
                response.id = request.id;
                return response;
            },
            std::nullopt, bundleID);
        runCopy();
    }

    void TearDown() override {
        // Copies the tool opened are no children of ours.
        for (const auto& [pid, arguments] : openedCopies()) ::kill(pid, SIGKILL);
    }

    // A copy of the app running from the prefix, started by the test.
    void runCopy() {
        copy_ = std::make_unique<ChildProcess>(prefix / "bin" / "Tolvane", std::vector<std::string>{"Tolvane"},
                                               dir.path());
        const pid_t pid = copy_->pid();
        // Running from the prefix, and holding the data folder's lock by now.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto running = TargetApp::resolve().runningApp();
                return runsFromPrefix(pid) && running && running->pid == pid;
            },
            std::chrono::seconds(20)))
            << "the stand-in app didn't show as running";
    }

    // No copy runs from the prefix any more (the exchange is still answered,
    // so a copy the tool opens answers at once).
    void quitApp() {
        copy_.reset();
        const auto opened = openedCopies();
        for (const auto& [pid, arguments] : opened) ::kill(pid, SIGKILL);
        for (const auto& [pid, arguments] : opened)
            ASSERT_TRUE(waitUntil([this, pid = pid] { return !runsFromPrefix(pid); }, std::chrono::seconds(20)));
        std::filesystem::remove(started);
    }

    // Whether /proc shows the process running the prefix's program, as the
    // tool's search for the running app sees it.
    bool runsFromPrefix(pid_t pid) const {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        return !error && program == std::filesystem::weakly_canonical(prefix / "bin" / "Tolvane");
    }

    // The copies the tool opened since the last quitApp(): each one's pid
    // and the arguments after its name, each after a blank.
    std::vector<std::pair<pid_t, std::string>> openedCopies() const {
        std::vector<std::pair<pid_t, std::string>> copies;
        if (!std::filesystem::exists(started)) return copies;
        std::istringstream lines(readFile(started));
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            const pid_t pid = std::stoi(line.substr(0, colon));
            if (copy_ && pid == copy_->pid()) continue;
            copies.emplace_back(pid, line.substr(colon + 1));
        }
        return copies;
    }

    // Every later tool request is answered with this result.
    void answerWith(CLIToolResult result) {
        std::lock_guard lock(mutex_);
        response_ = CLIAnsweringApp::toolAnswer(CLIRequest(), std::move(result));
    }
    // … or with this whole response (an app that answers without a result).
    void answerWith(CLIResponse response) {
        std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }
    // … or not at all: requests are claimed and never answered.
    void answerNothing() {
        std::lock_guard lock(mutex_);
        response_.reset();
    }

    static CLIToolResult toolResult(std::string text, bool isError = false) {
        CLIToolResult result;
        result.text = std::move(text);
        result.isError = isError;
        return result;
    }
    static CLIToolResult dataResult(std::string text, const nlohmann::json& data) {
        CLIToolResult result = toolResult(std::move(text));
        result.data = data.dump();
        return result;
    }

    // Runs tolvane-cli with these arguments in this process, from the work
    // folder, standard input not a terminal (and holding `input`).
    CommandRun cli(const std::vector<std::string>& arguments, const std::string& input = "") {
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in(input);
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(workFolder);
        CommandRun run;
        {
            CLIConsole::Redirect redirect(out, err, in);
            run.status = TolvaneCLI::run(TolvaneCLI::root(), arguments);
        }
        std::filesystem::current_path(before);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // The call a command line would make, with its time-out, as parsed and
    // checked; nothing is sent.
    static ToolCall plannedCall(const std::vector<std::string>& arguments) {
        auto parsed = parseCommandLine(TolvaneCLI::root(), arguments);
        auto* command = dynamic_cast<ToolCallCommand*>(parsed.command.get());
        EXPECT_NE(command, nullptr) << arguments.front() << " is no tool-call command";
        return command ? command->preparedCall() : ToolCall{};
    }

    // Every request the app received so far, tool calls or not, in order.
    std::vector<CLIRequest> requests() const {
        return answering_ ? answering_->requests() : std::vector<CLIRequest>{};
    }

    // The tool calls the app received so far, in order.
    std::vector<ReceivedCall> calls() const {
        std::vector<ReceivedCall> received;
        if (!answering_) return received;
        for (const auto& request : answering_->requests()) {
            EXPECT_EQ(request.command, "tool");
            received.push_back({request.tool.value_or(""), nlohmann::json::parse(request.arguments.value_or("null")),
                                request.app.value_or("")});
        }
        return received;
    }
    // The one call of a run; fails the test when there were more or none.
    ReceivedCall onlyCall() const {
        const auto received = calls();
        EXPECT_EQ(received.size(), 1u);
        return received.empty() ? ReceivedCall{} : received.back();
    }

    // The error object --json prints for a failure.
    static nlohmann::json jsonError(const std::string& code, const std::string& message) {
        return {{"error", {{"code", code}, {"message", message}}}};
    }

    // Each line must end as a usage error with that message: 64, nothing
    // sent; with --json the error object on standard output, else "Error: "
    // and the message (and the usage) on standard error.
    void expectUsageErrors(const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
        for (const auto& [arguments, message] : cases) {
            std::string line;
            for (const auto& word : arguments) line += word + " ";
            auto withJSON = arguments;
            withJSON.insert(std::find(withJSON.begin(), withJSON.end(), "--"), "--json");
            const auto asJSON = cli(withJSON);
            EXPECT_EQ(asJSON.status, 64) << line;
            EXPECT_EQ(nlohmann::json::parse(asJSON.out, nullptr, false), jsonError("invalid_arguments", message))
                << line << asJSON.out;
            EXPECT_EQ(asJSON.err, "") << line;
            const auto asText = cli(arguments);
            EXPECT_EQ(asText.status, 64) << line;
            EXPECT_EQ(asText.out, "") << line;
            EXPECT_TRUE(asText.err.starts_with("Error: " + message + "\n")) << line << asText.err;
        }
        EXPECT_TRUE(calls().empty()) << "a refused command line sent nothing";
    }

  private:
    std::unique_ptr<ChildProcess> copy_;
    std::mutex mutex_;
    std::optional<CLIResponse> response_;
    std::unique_ptr<CLIAnsweringApp> answering_;  // last: stops answering before the rest goes
};

}  // namespace tolvane::testing
