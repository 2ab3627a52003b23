#pragma once
// The stdio bridge run in a test's process on pipes, as an agent talks to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "StdioBridge.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {




// The bridge run in this process on pipes: what an agent writes and reads,
// and the bridge's standard error in a file.
class ServedBridge {
  public:
    explicit ServedBridge(const std::filesystem::path& endpointFile, const std::filesystem::path& folder) : errPath_(folder / "stderr") {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        toBridge_ = in[1];
        fromBridge_ = out[0];
        err_ = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        StdioBridge::Options options;
        options.environment.endpointFile = endpointFile;
        options.environment.endpointOverride = true;
        options.input = in[0];
        options.output = out[1];
        options.log = err_;
        bridge_ = StdioBridge::create(std::move(options));
        runner_ = std::thread([this, input = in[0], output = out[1]] {
            bridge_->run();
            ::close(input);
            ::close(output);
        });
    }
    ~ServedBridge() {
        finish();
        ::close(fromBridge_);
        ::close(err_);
    }

    void send(const std::string& line) {
        const auto whole = line + "\n";
        ASSERT_EQ(::write(toBridge_, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    }
    void sendMessage(const nlohmann::json& message) { send(message.dump()); }
    // The next line the bridge writes, parsed; a generous deadline.
    nlohmann::json receive() {
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return nlohmann::json::parse(line);
            }
            pollfd wait{fromBridge_, POLLIN, 0};
            if (::poll(&wait, 1, 20000) <= 0) {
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
    nlohmann::json answer(int id) {
        for (;;) {
            auto message = receive();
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
    // Ends the agent's input and waits until the run is over.
    void finish() {
        endInput();
        if (runner_.joinable()) runner_.join();
    }
    std::string standardError() const { return tolvane::testing::readFile(errPath_); }

    nlohmann::json initializeAnswer;

  private:
    std::filesystem::path errPath_;
    int toBridge_ = -1;
    int fromBridge_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::shared_ptr<StdioBridge> bridge_;
    std::thread runner_;
};

}  // namespace tolvane::bridge
