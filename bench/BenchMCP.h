#pragma once
// What the benchmarks that call tools end to end share: our MCP server with
// the tool table over the stand-in's booted iPhone simulator (the tests'
// agent host, in a home of its own), or over the virtual iPhone through the
// real-device engine, and a keep-alive MCP session over HTTP with libcurl
// that calls it as an agent does.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "BenchIPhone.h"
#include "BenchSimulators.h"
#include "mcp/MCPServer.h"
#include "screens/Screens.h"
#include "support/FakeAgentHost.h"
#include "support/SimHomeAgentHost.h"
#include "support/TestSupport.h"
#include "support/VirtualIPhone.h"
#include "tools/ToolTable.h"

namespace tolvane::bench {

constexpr const char* benchToken = "bench-tools-5c1e";

// A keep-alive MCP session over libcurl: initialize and
// notifications/initialized when made.
class MCPSession {
public:
    // `token`: the bearer token the server takes (the app's is in its
    // endpoint file).
    explicit MCPSession(std::uint16_t port, std::string token = benchToken)
        : url_("http://127.0.0.1:" + std::to_string(port) + "/mcp"), token_(std::move(token)) {
        curl_ = curl_easy_init();
        if (!curl_) throw std::runtime_error("curl_easy_init failed");
        post(nlohmann::json{{"jsonrpc", "2.0"},
                            {"id", 0},
                            {"method", "initialize"},
                            {"params",
                             {{"protocolVersion", "2025-06-18"},
                              {"capabilities", nlohmann::json::object()},
                              {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}
                 .dump());
        if (sessionId_.empty()) throw std::runtime_error("initialize gave no session: " + body_);
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    ~MCPSession() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    MCPSession(const MCPSession&) = delete;
    MCPSession& operator=(const MCPSession&) = delete;

    // One tools/call; the answer's body. Throws when the tool answered with
    // an error.
    const std::string& callTool(std::string_view name, const nlohmann::json& arguments) {
        post(R"({"jsonrpc":"2.0","id":)" + std::to_string(++lastId_) + R"(,"method":"tools/call","params":{"name":")" +
             std::string(name) + R"(","arguments":)" + arguments.dump() + "}}");
        if (body_.find(R"("isError":true)") != std::string::npos || body_.find(R"("error":{)") != std::string::npos)
            throw std::runtime_error(std::string(name) + " answered: " + body_.substr(0, 400));
        return body_;
    }
    // One take_screenshot; throws unless an image came back.
    void takeScreenshot() {
        callTool("take_screenshot", nlohmann::json::object());
        if (body_.find(R"("type":"image")") == std::string::npos)
            throw std::runtime_error("take_screenshot answered: " + body_.substr(0, 400));
    }
    const std::string& lastAnswer() const { return body_; }

private:
    void post(const std::string& body) {
        body_.clear();
        curl_slist_free_all(headers_);
        headers_ = nullptr;
        headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token_).c_str());
        headers_ = curl_slist_append(headers_, "Accept: application/json, text/event-stream");
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        if (!sessionId_.empty()) {
            headers_ = curl_slist_append(headers_, ("Mcp-Session-Id: " + sessionId_).c_str());
            headers_ = curl_slist_append(headers_, "MCP-Protocol-Version: 2025-06-18");
        }
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &MCPSession::received);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &MCPSession::header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
        const auto result = curl_easy_perform(curl_);
        if (result != CURLE_OK) throw std::runtime_error(std::string("POST failed: ") + curl_easy_strerror(result));
    }
    static std::size_t received(char* data, std::size_t size, std::size_t count, void* self) {
        static_cast<MCPSession*>(self)->body_.append(data, size * count);
        return size * count;
    }
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self) {
        std::string line(data, size * count);
        constexpr std::string_view name = "mcp-session-id:";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            auto value = line.substr(name.size());
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r\n ") + 1);
            static_cast<MCPSession*>(self)->sessionId_ = value;
        }
        return size * count;
    }

    std::string url_;
    std::string token_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string sessionId_;
    std::string body_;
    std::int64_t lastId_ = 0;
};

// The screens of the devices' shared seed for this product type, with the
// main display `pixels` in size, written where a device with its data in
// `dataPath` reads them.
inline void writeScreens(const std::filesystem::path& dataPath, const std::string& productType,
                         std::pair<int, int> pixels) {
    auto screens = nlohmann::json::parse(simdevice::seedScreensJson(productType));
    screens["displays"][0]["pixels"] = {pixels.first, pixels.second};
    const auto file = simdevice::screensFile(dataPath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << screens.dump();
}

// A booted iPhone served by our MCP server with the tool table over it.
// `pixels`: the main display's size in pixels instead of the device
// type's own.
class ToolServer {
public:
    explicit ToolServer(const std::string& name, std::optional<std::pair<int, int>> pixels = std::nullopt)
        : udid_(home_.createIPhone(name)) {
        if (pixels)
            writeScreens(std::filesystem::path(std::getenv("TOLVANE_SIM_HOME")) / "devices" / udid_ / "data",
                         "iPhone18,3", *pixels);
        home_.xcrun({"simctl", "boot", udid_});
        host_ = std::make_shared<testing::SimHomeAgentHost>();
        server_ = MCPServer::create(0, benchToken, "tolvane", "1.0", TolvaneTools::instructions());
        TolvaneTools::registerTools(server_, host_);
        server_->start();
    }
    ~ToolServer() {
        server_->stop();
        host_.reset();
    }
    ToolServer(const ToolServer&) = delete;
    ToolServer& operator=(const ToolServer&) = delete;

    std::uint16_t port() const { return server_->port(); }
    const std::string& udid() const { return udid_; }
    // The engine the tools drive, once a tool started it.
    std::shared_ptr<SimulatorEngine> engine() const {
        return std::dynamic_pointer_cast<SimulatorEngine>(host_->runningEngine(udid_));
    }

private:
    StandInHome home_;  // first made, last gone
    std::string udid_;
    std::shared_ptr<testing::SimHomeAgentHost> host_;
    std::shared_ptr<MCPServer> server_;
};

// The virtual iPhone (tolvane-appledevice, built beside the benchmark)
// served by our MCP server with the tool table over it: the real-device
// engine live on the phone over its usbmuxd, as the app's session would
// run it, handed to the tools by the tests' plain agent host as the one
// device, selected.
class PhoneToolServer {
public:
    explicit PhoneToolServer(const std::string& name, std::optional<std::pair<int, int>> pixels = std::nullopt)
        : phone_(phoneOptions(name, pixels)),
          usbmuxd_("USBMUXD_SOCKET_ADDRESS", phone_.socketPath()),
          tunnel_("TOLVANE_TUNNEL", nullptr) {
        DeviceRecord record(phone_.udid(), name);
        record.productType = "iPhone18,3";
        record.deviceClass = "iPhone";
        engine_ = liveNativeEngine(record);
        host_ = std::make_shared<testing::FakeAgentHost>();
        host_->records = {record};
        host_->selected = record.udid.text();
        host_->engines[record.udid.text()] = engine_;
        server_ = MCPServer::create(0, benchToken, "tolvane", "1.0", TolvaneTools::instructions());
        TolvaneTools::registerTools(server_, host_);
        server_->start();
    }
    ~PhoneToolServer() {
        server_->stop();
        engine_->stop();
        engine_->released(30);
    }
    PhoneToolServer(const PhoneToolServer&) = delete;
    PhoneToolServer& operator=(const PhoneToolServer&) = delete;

    std::uint16_t port() const { return server_->port(); }
    const std::shared_ptr<NativeEngine>& engine() const { return engine_; }

private:
    testing::VirtualIPhone::Options phoneOptions(const std::string& name, std::optional<std::pair<int, int>> pixels) {
        testing::VirtualIPhone::Options options;
        options.name = name;
        if (pixels) {
            options.home = home_.path() / "iphone";
            writeScreens(options.home, "iPhone18,3", *pixels);
        }
        return options;
    }

    testing::TempDir home_;  // first made, last gone
    testing::VirtualIPhone phone_;
    testing::ScopedEnv usbmuxd_;
    testing::ScopedEnv tunnel_;
    std::shared_ptr<NativeEngine> engine_;
    std::shared_ptr<testing::FakeAgentHost> host_;
    std::shared_ptr<MCPServer> server_;
};

}  // namespace tolvane::bench
