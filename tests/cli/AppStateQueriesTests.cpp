#include "cli/AppStateQueries.h"
#include "cli/CLIChannel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "CLIAnsweringApp.h"
#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "cli/AppPreferences.h"
#include "cli/CLIFailure.h"
#include "cli/StatusCommand.h"
#include "foundation/Uuid.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::CLIAnsweringApp;
using testing::ScopedEnv;
using testing::writeFile;

const std::string stateBundle = "com.vantorel.tolvane";

CLIRequest statePing(std::optional<std::string> app = std::nullopt) {
    return CLIRequest(CLIRequest::Command::ping, std::move(app), std::nullopt, std::nullopt, std::nullopt,
                      Uuid::random().string());
}

// A port that takes connections into its queue and never answers them.
class SilentPort {
  public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A private home: the settings, the endpoint file and the exchange folder
// all lie in the test's own folder.
class AppState : public ::testing::Test, public testing::AppTestHome {
  protected:
    fs::path exchange = dir / "exchange";
    ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", exchange.string()};
    fs::path prefix = dir / "opt" / "tolvane";

    void writeSettings(const nlohmann::json& values) {
        fs::create_directories(AppPreferences(stateBundle).file().parent_path());
        writeFile(AppPreferences(stateBundle).file(), values.dump());
    }
    void writeEndpoint(const nlohmann::json& values) {
        fs::create_directories(endpointFileURL().parent_path());
        writeFile(endpointFileURL(), values.dump());
    }
    nlohmann::json silentState(bool copyRuns) {
        return mcpStatusObject(MCPStateSource{prefix, stateBundle, [copyRuns] { return copyRuns; }}, std::nullopt);
    }
};

TEST_F(AppState, TheEndpointFileAndTheSavedToolListLieWhereTheAppWritesThem) {
    EXPECT_EQ(endpointFileURL(), dir / "data" / "Tolvane" / "mcp.json");
    EXPECT_EQ(savedToolListURL(), dir / "data" / "Tolvane" / "mcp-tools.json");
    {
        ScopedEnv empty("TOLVANE_MCP_ENDPOINT_FILE", "");
        EXPECT_EQ(endpointFileURL(), dir / "data" / "Tolvane" / "mcp.json");
    }
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"/tmp/x/endpoint.json", "/tmp/x/endpoint-tools.json"},
        {"/a/b/c", "/a/b/c-tools.json"},
    };
    for (const auto& [file, tools] : overrides) {
        ScopedEnv endpoint("TOLVANE_MCP_ENDPOINT_FILE", file);
        EXPECT_EQ(endpointFileURL(), file);
        EXPECT_EQ(savedToolListURL(), tools);
    }
}

TEST_F(AppState, TheSavedToolListKeepsNamedToolsInOrder) {
    fs::create_directories(savedToolListURL().parent_path());
    writeFile(savedToolListURL(), R"({"name":"tolvane","tools":[
        {"description":"no name"},
        {"name":"tap","description":"Tap it.","inputSchema":{"type":"object","properties":{"device":{"type":"string"}}}},
        {"name":"list_devices"},
        {"name":7}]})");
    auto tools = readSavedToolList(savedToolListURL());
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[0].name, "tap");
    EXPECT_EQ((*tools)[0].description, "Tap it.");
    EXPECT_EQ(nlohmann::json::parse((*tools)[0].inputSchema)["properties"].count("device"), 1u);
    EXPECT_EQ((*tools)[1], (CLIToolInfo{"list_devices", "", "{}"}));
    EXPECT_EQ(savedToolList(), *tools);

    writeFile(savedToolListURL(), R"({"tools":[]})");
    EXPECT_EQ(readSavedToolList(savedToolListURL()), std::vector<CLIToolInfo>{});
}

// A missing list means the server never ran; one that is there but can't
// be used is said to be damaged, naming it.
TEST_F(AppState, AMissingToolListMeansTheServerNeverRanAndADamagedOneIsSaidSo) {
    EXPECT_FALSE(readSavedToolList(savedToolListURL())) << "missing";
    try {
        savedToolList();
        ADD_FAILURE() << "a missing list gave tools";
    } catch (const CLIFailure& failure) {
        EXPECT_EQ(failure, CLIFailure("Tolvane isn't running and hasn't saved its tools yet (it does once its MCP "
                                      "server has run). Open it: tolvane-cli app open",
                                      69, "not_running"));
    }
    fs::create_directories(savedToolListURL().parent_path());
    for (const char* contents : {"", "not json", "[]", R"({"name":"tolvane"})", R"({"tools":{}})", R"({"tools":[1]})"}) {
        writeFile(savedToolListURL(), contents);
        EXPECT_FALSE(readSavedToolList(savedToolListURL())) << contents;
        try {
            savedToolList();
            ADD_FAILURE() << "a damaged list gave tools";
        } catch (const CLIFailure& failure) {
            EXPECT_EQ(failure.message, "Tolvane isn't running, and can't tell its tools: Its saved list of tools (" +
                                           savedToolListURL().string() +
                                           ") is damaged. Open Tolvane, which saves them again: tolvane-cli app open");
        }
    }
}

TEST_F(AppState, TheAppsOwnStatusIsTakenAsItStandsWithTheBridge) {
    // Settings and an endpoint file that say otherwise are not looked at.
    writeSettings({{"mcpPort", 48000}, {"mcpEnabled", false}});
    writeEndpoint({{"port", 50000}});
    const CLIMCPStatus status{true, true, 47999, "http://127.0.0.1:47999/other", std::nullopt};
    auto state = mcpStatusObject(MCPStateSource{prefix, stateBundle, [] { return false; }}, status);
    EXPECT_EQ(state, (nlohmann::json{{"enabled", true},
                                     {"running", true},
                                     {"port", 47999},
                                     {"url", "http://127.0.0.1:47999/other"},
                                     {"bridge", (prefix / "bin" / "tolvane").string()}}));

    auto failed = status;
    failed.running = false;
    failed.error = "";
    state = mcpStatusObject(MCPStateSource{prefix, stateBundle, {}}, failed);
    EXPECT_EQ(state["error"], "") << "an empty report is still a report";
    EXPECT_EQ(state["running"], false);
}

TEST_F(AppState, ASilentAppsPortComesFromItsSettingsThenItsEndpointFile) {
    struct Case {
        std::optional<nlohmann::json> settings;
        std::optional<std::string> endpoint;
        int port;
    };
    const std::vector<Case> cases = {
        {std::nullopt, R"({"port":50000})", 50000},
        {nlohmann::json{{"mcpPort", 48000}}, R"({"port":50000})", 48000},
        {nlohmann::json{{"mcpPort", "48000"}}, R"({"port":50000})", 50000},
        {std::nullopt, std::nullopt, 47823},
        {std::nullopt, R"({"port":"50000"})", 47823},
        {std::nullopt, R"({"port":50000.5})", 47823},
        {std::nullopt, "[50000]", 47823},
        {std::nullopt, "not json", 47823},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(AppPreferences(stateBundle).file(), ec);
        fs::remove(endpointFileURL(), ec);
        if (c.settings) writeSettings(*c.settings);
        if (c.endpoint) {
            fs::create_directories(endpointFileURL().parent_path());
            writeFile(endpointFileURL(), *c.endpoint);
        }
        // No copy runs: the port is only read, never asked (another app may
        // listen on it).
        auto state = silentState(false);
        EXPECT_EQ(state["port"], c.port) << c.endpoint.value_or("no file");
        EXPECT_EQ(state["url"], "http://127.0.0.1:" + std::to_string(c.port) + "/mcp");
        EXPECT_EQ(state["enabled"], false);
        EXPECT_EQ(state.count("error"), 0u);
    }
    writeSettings({{"mcpEnabled", true}});
    EXPECT_EQ(silentState(false)["enabled"], true);
    writeSettings({{"mcpEnabled", "yes"}});
    EXPECT_EQ(silentState(false)["enabled"], false);

    // An app that runs only headless serves whatever the switch says, the
    // fresh machine's absent one included.
    for (const auto& settings : {nlohmann::json::object(), nlohmann::json{{"mcpEnabled", false}}}) {
        SCOPED_TRACE(settings.dump());
        writeSettings(settings);
        const auto state =
            mcpStatusObject(MCPStateSource{prefix, stateBundle, [] { return false; }, true}, std::nullopt);
        EXPECT_EQ(state["enabled"], true);
        EXPECT_EQ(state["running"], false);
        EXPECT_EQ(statusText({{"running", false}, {"version", "1"}, {"build", "2"}, {"path", "/p"}}, state)
                          .find("  MCP server     on (starts with Tolvane)\n") != std::string::npos,
                  true);
    }
}

TEST_F(AppState, ASilentAppListensOnlyWhenTheHealthCheckPassesAndACopyRuns) {
    testing::LoopbackFileServer server;
    server.serve("/health", R"({"ok":true})");
    writeSettings({{"mcpEnabled", true}, {"mcpPort", server.port()}});
    EXPECT_TRUE(isListening(server.port()));
    EXPECT_EQ(silentState(true)["running"], true);
    const auto asked = server.requestsFor("/health").size();
    EXPECT_EQ(silentState(false)["running"], false) << "someone else's server on the port";
    EXPECT_EQ(server.requestsFor("/health").size(), asked) << "with no copy running the port isn't asked";
    ASSERT_FALSE(server.requestsFor("/health").empty());
    EXPECT_EQ(server.requestsFor("/health").back().header("authorization"), "") << "the probe sends no token";

    for (int status : {404, 500}) {
        server.answer("/health", status);
        EXPECT_FALSE(isListening(server.port())) << status;
    }
}

TEST_F(AppState, APortThatNeverAnswersIsNotListening) {
    SilentPort silent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(isListening(silent.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(isListening(-1));
    EXPECT_FALSE(isListening(70000));
}

TEST_F(AppState, TheRunningAppIsAskedWithItsOwnBundlePath) {
    CLIAnsweringApp app(exchange, [](const CLIRequest& request) {
        CLIResponse response;
        response.id = request.id;
        response.ok = true;
        response.app = CLIAppInfo{"1.4", "212", 4242, "/opt/tolvane", true};
        return std::optional(response);
    });
    auto answer = askApp(stateBundle, "/opt/tolvane", statePing("/somewhere/else"), 15);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    ASSERT_TRUE(answer->app);
    EXPECT_EQ(answer->app->pid, 4242);
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].app, "/opt/tolvane");
    EXPECT_TRUE(fs::is_empty(exchange));
}

TEST_F(AppState, AnAppThatNeverClaimsOrNeverAnswersGivesNoAnswer) {
    // Too old for the exchange: nobody takes the request.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(askApp(stateBundle, "/opt/tolvane", statePing(), 15));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::is_empty(exchange));

    // Claimed, then silent past the answer limit.
    CLIAnsweringApp app(exchange, [](const CLIRequest&) { return std::optional<CLIResponse>(); });
    EXPECT_FALSE(askApp(stateBundle, "/opt/tolvane", statePing(), 0.5));
    ASSERT_EQ(app.requests().size(), 1u);
    // Only the tool's mark stays, unlocked, for the app to find when its
    // answer comes after all.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(exchange)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{CLIChannel::waitingURL(app.requests()[0].id, exchange)});
    EXPECT_TRUE(CLIChannel::callerGaveUp(app.requests()[0].id, exchange));
}

TEST_F(AppState, AnExchangeFolderThatCantBeMadeGivesNoAnswer) {
    writeFile(dir / "plain", "x");
    ScopedEnv folder("TOLVANE_CLI_DIR", (dir / "plain" / "cli").string());
    EXPECT_FALSE(askApp(stateBundle, "/opt/tolvane", statePing(), 15));
}

}  // namespace
}  // namespace tolvane
