// The set-up line the Settings window's MCP pane shows is the one that
// works: pasted into a terminal, the agent's own command adds a bridge that,
// started as the agent starts it (with only the agent's few variables and
// those the line names), starts Tolvane headless for the first tool call,
// and the app answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtWidgets/QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "SettingsRig.h"
#include "agent/MCPClientSetup.h"
#include "mcp/MCPEndpointFile.h"
#include "platform/ProcessList.h"
#include "settings/MCPSettingsView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The words a program was started with, as it wrote them down (each
// followed by a NUL).
std::vector<std::string> recordedWords(const fs::path& file) {
    std::vector<std::string> words;
    std::istringstream in(readFile(file));
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

// The first line of `text` that is an answer with this id.
std::optional<json> answerWithId(const std::string& text, int id) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("id", json()) == id) return message;
    }
    return std::nullopt;
}

struct MCPPaneLineFixture : AppTestHome, ::testing::Test {
    SettingsRig rig;
};

TEST_F(MCPPaneLineFixture, ThePanesLineRunStartsAHeadlessAppThatAnswers) {
    rig.started();
    MCPSettingsView pane(rig.model);
    pane.setConfigTab(MCPClientSetupChoice::claudeCode);
    const auto line = pane.setupBlock()->toPlainText().toStdString();
    EXPECT_NE(line.find(" --headless"), std::string::npos) << line;

    // Pasted into a terminal: the agent's command (here one that writes
    // down what it was given) reads the line as the shell hands it over.
    const auto agentFolder = dir / "agent";
    fs::create_directories(agentFolder);
    const auto given = dir / "given";
    writeFile(agentFolder / "claude",
              "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done > \"" + given.string() + "\"\n");
    fs::permissions(agentFolder / "claude", fs::perms::owner_all);
    const std::string path = agentFolder.string() + ":/usr/bin:/bin";
    {
        ScopedEnv searched("PATH", path);
        ChildProcess terminal("/bin/sh", {"sh", "-c", line}, dir.path());
        ASSERT_EQ(terminal.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0))
            << terminal.standardError();
    }
    const auto words = recordedWords(given);
    ASSERT_GE(words.size(), 7u) << line;
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 5),
              (std::vector<std::string>{"mcp", "add", "--scope", "user", "tolvane"}));

    // As the agent starts it: its own few variables, those the line names,
    // and the mark that ties what the test starts to the test.
    std::vector<std::string> started{"env", "-i", "HOME=" + (dir / "home").string(), "PATH=" + path};
    for (const char* kept : {"TOLVANE_PROCESS_SCOPE", "TOLVANE_TEST_LIFELINE"})
        if (const char* value = std::getenv(kept)) started.push_back(std::string(kept) + "=" + value);
    std::size_t at = 5;
    for (; at + 1 < words.size() && words[at] == "--env"; at += 2) started.push_back(words[at + 1]);
    ASSERT_LT(at, words.size());
    ASSERT_EQ(words[at], "--") << line;
    started.insert(started.end(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());

    const auto input = dir / "agent-input";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    // Open before the bridge opens its end, so that neither waits for the
    // other; the bridge's input ends once this end closes.
    const int agent = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(agent, 0);
    fs::create_directories(dir / "bridge");
    ChildProcess bridge("/usr/bin/env", started, dir / "bridge", input);
    const std::string messages =
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
             {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                         {"clientInfo", {{"name", "pane-line-test"}, {"version", "1"}}}}}}
            .dump() + "\n" + json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n" +
        json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
             {"params", {{"name", "list_devices"}, {"arguments", json::object()}}}}
            .dump() + "\n";
    ASSERT_EQ(::write(agent, messages.data(), messages.size()), static_cast<ssize_t>(messages.size()));
    std::optional<json> answer;
    EXPECT_TRUE(waitUntil([&] { return (answer = answerWithId(bridge.standardOutput(), 2)).has_value(); },
                          std::chrono::seconds(90)))
        << bridge.standardError();
    ::close(agent);

    // The app the bridge started, from the endpoint file it wrote where
    // the line's variables put it.
    const auto endpoint = MCPEndpointFile::readPrivate(rig.dir / "data" / "Tolvane" / "mcp.json");
    std::optional<std::vector<std::string>> arguments;
    if (endpoint && endpoint->pid) arguments = ProcessList::machine().arguments(*endpoint->pid);
    if (endpoint && endpoint->pid && *endpoint->pid > 0) {
        ::kill(*endpoint->pid, SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return ::kill(*endpoint->pid, 0) != 0; }, std::chrono::seconds(30)));
    }
    ASSERT_TRUE(answer) << bridge.standardError();
    EXPECT_TRUE((*answer).contains("result")) << answer->dump();
    EXPECT_NE((*answer)["result"].value("isError", false), true) << answer->dump();
    ASSERT_TRUE(endpoint) << bridge.standardError();
    ASSERT_TRUE(arguments);
    EXPECT_NE(std::find(arguments->begin(), arguments->end(), "--headless"), arguments->end())
        << "the app runs headless";
    EXPECT_NE(bridge.standardError().find("which this bridge started"), std::string::npos) << bridge.standardError();
}

}  // namespace
