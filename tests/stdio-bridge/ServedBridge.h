#pragma once
// The stdio bridge as an agent talks to it: run in a test's process on pipes,
// or as the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "StdioBridge.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

extern char** environ;

namespace tolvane::bridge {

// What an agent writes to the bridge and reads from it, over two pipes.
class AgentSide {
  public:
    AgentSide(const AgentSide&) = delete;
    AgentSide& operator=(const AgentSide&) = delete;

    void send(const std::string& line) { sendBytes(line + "\n"); }
    void sendBytes(const std::string& bytes) {
        ASSERT_EQ(::write(toBridge_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void sendMessage(const nlohmann::json& message) { send(message.dump()); }
    // The next line the bridge writes, parsed; a generous deadline, which a
    // caller whose message takes long to read may lengthen.
    nlohmann::json receive(int deadlineMilliseconds = 20000) {
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return nlohmann::json::parse(line);
            }
            pollfd wait{fromBridge_, POLLIN, 0};
            if (::poll(&wait, 1, deadlineMilliseconds) <= 0) {
                ADD_FAILURE() << "the bridge answered nothing";
                return nullptr;
            }
            char chunk[4096];
            const auto count = ::read(fromBridge_, chunk, sizeof chunk);
            if (count <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // The answer with this id; notifications on the way are skipped.
    nlohmann::json answer(int id, int deadlineMilliseconds = 20000) {
        for (;;) {
            auto message = receive(deadlineMilliseconds);
            if (message.is_null() || message.value("id", nlohmann::json()) == id) return message;
        }
    }
    void initialize(const nlohmann::json& capabilities = nlohmann::json::object()) {
        sendMessage(nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                  {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", capabilities},
                              {"clientInfo", {{"name", "served-test"}, {"version", "1"}}}}}});
        initializeAnswer = answer(1);
        sendMessage(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    nlohmann::json request(int id, const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
        sendMessage(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return answer(id);
    }
    void endInput() {
        if (toBridge_ >= 0) ::close(std::exchange(toBridge_, -1));
    }
    // Everything the bridge writes until it closes its output.
    std::string readToEnd() {
        std::string all = std::exchange(buffer_, std::string());
        char chunk[4096];
        for (;;) {
            const auto count = ::read(fromBridge_, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return all;
            all.append(chunk, static_cast<std::size_t>(count));
        }
    }

    nlohmann::json initializeAnswer;

  protected:
    AgentSide() = default;
    ~AgentSide() {
        endInput();
        if (fromBridge_ >= 0) ::close(fromBridge_);
    }
    // Both pipes; the bridge's ends are given back.
    std::pair<int, int> openPipes() {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        toBridge_ = in[1];
        fromBridge_ = out[0];
        return {in[0], out[1]};
    }

  private:
    int toBridge_ = -1;
    int fromBridge_ = -1;
    std::string buffer_;
};

// The bridge run in this process on pipes: what an agent writes and reads,
// and the bridge's standard error in a file.
class ServedBridge : public AgentSide {
  public:
    explicit ServedBridge(const std::filesystem::path& endpointFile, const std::filesystem::path& folder) : errPath_(folder / "stderr") {
        const auto [input, output] = openPipes();
        err_ = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        StdioBridge::Options options;
        options.environment.endpointFile = endpointFile;
        options.environment.endpointOverride = true;
        options.input = input;
        options.output = output;
        options.log = err_;
        bridge_ = StdioBridge::create(std::move(options));
        runner_ = tolvane::testing::EndingThread([this, input = input, output = output] {
            bridge_->run();
            ::close(input);
            ::close(output);
        });
    }
    ~ServedBridge() {
        finish();
        ::close(err_);
    }

    // Ends the agent's input and waits until the run is over.
    void finish() {
        endInput();
        if (runner_.joinable()) runner_.join();
    }
    std::string standardError() const { return tolvane::testing::readFile(errPath_); }

  private:
    std::filesystem::path errPath_;
    int err_ = -1;
    std::shared_ptr<StdioBridge> bridge_;
    tolvane::testing::EndingThread runner_;
};

// The built bridge, `tolvane`, as a child process on pipes, with the
// endpoint file it is given; its standard error goes to the test's.
class BridgeProcess : public AgentSide {
  public:
    explicit BridgeProcess(const std::filesystem::path& endpointFile) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::string_view(*entry).substr(0, 26) != "TOLVANE_MCP_ENDPOINT_FILE=") environment.emplace_back(*entry);
        environment.push_back("TOLVANE_MCP_ENDPOINT_FILE=" + endpointFile.string());
        start(tolvane::testing::binPath("tolvane"), {}, std::move(environment));
    }
    // The program with these arguments after its name and exactly this
    // environment ("KEY=value" entries), as an agent's configuration starts it.
    BridgeProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::vector<std::string> environment) {
        start(program, arguments, std::move(environment));
    }
    ~BridgeProcess() { finish(); }

    pid_t pid() const { return pid_; }
    // The exit status once the bridge ended by itself, its input still
    // open; nothing when it still runs at the deadline.
    std::optional<int> endsWithinDeadline(std::chrono::milliseconds deadline) {
        int status = 0;
        if (pid_ <= 0) return status_;
        if (!tolvane::testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline))
            return std::nullopt;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    // What the bridge wrote to its standard output, read to its end (once
    // it has ended).
    std::string output() { return readToEnd(); }
    // Ends the agent's input and waits for the process to end.
    std::optional<int> finish() {
        endInput();
        if (pid_ <= 0) return status_;
        int status = 0;
        // The bridge ends with its input; one that doesn't by the deadline
        // fails the test and is killed.
        if (!tolvane::testing::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                         tolvane::testing::waitLimit)) {
            ADD_FAILURE() << "the bridge didn't end with its input";
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

  private:
    void start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::vector<std::string> environment) {
        const auto [input, output] = openPipes();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input);
        ::close(output);
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace tolvane::bridge
