#pragma once
// What every part of the stdio bridge shares: the settings read from the
// process once at start, the texts agents read when the app can't be used,
// the log on standard error, and the small probes of the app (its health
// endpoint, its process).
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/HostWords.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPEndpointHolder.h"

namespace tolvane::bridge {

inline constexpr std::string_view offMessage =
    "Tolvane's MCP server is off. Turn it on in Tolvane's " TOLVANE_MCP_SETTINGS_PATH ".";
inline constexpr std::string_view cannotStartMessage =
    "Tolvane is not running and could not be started. Open Tolvane on " TOLVANE_THIS_COMPUTER " and turn on its MCP server "
    "(" TOLVANE_MCP_SETTINGS_PATH ").";
inline constexpr std::string_view notRunningMessage = "Tolvane is not running.";
inline constexpr std::string_view statusToolName = "tolvane_status";

// The process's settings, taken once at start-up.
struct BridgeEnvironment {
    std::filesystem::path endpointFile;  // the file the app writes
    bool endpointOverride = false;       // TOLVANE_MCP_ENDPOINT_FILE chose it
    bool headless = false;               // start the app without a window
    std::string appProgram;              // TOLVANE_APP, empty when unset
    std::filesystem::path executable;    // this program, to find the app installed beside it
    // The settings an agent's configuration passes (AgentSetup::
    // passedVariables) as this bridge has them, set or not: an app it
    // starts inherits them.
    std::vector<std::pair<std::string, std::string>> shared;

    // `arguments` as main() got them (the first is the program), and the
    // environment. Throws when there is no folder the endpoint file could be in.
    static BridgeEnvironment from(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment);
};

// Which app the bridge reached, for the agent and the log: "It reached
// Tolvane pid <pid> (<program>, headless or with its window), which this
// bridge started" (or "which was already running"), and when that app runs
// with other values of the settings an app this bridge starts inherits
// (`environment`.shared), which they are and that they reach it only once
// it quits.
std::string reachedAppText(std::int32_t pid, bool startedHere, const BridgeEnvironment& environment);

// What the program answers at once, without serving MCP, to a person who
// asks for it on its command line: its usage for --help or -h, its version
// for --version ("tolvane 0.1.0 (0)"); nothing for any other command line
// (an agent's). `executable` is this program, for the line that adds it to
// an agent; `environment` the process's, for the variables that line passes.
std::optional<std::string> commandLineAnswer(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& executable,
                                             const std::map<std::string, std::string>& environment);

// Writes each line whole, "tolvane: <text>\n", to one descriptor (standard
// error). Nothing else of the bridge writes there.
class BridgeLog {
  public:
    explicit BridgeLog(int descriptor = 2) : descriptor_(descriptor) {}
    void line(std::string_view text) const;

  private:
    int descriptor_;
};

// The failures agents read as text: an internal JSON-RPC error whose
// message is the text itself.
[[noreturn]] void failWith(std::string_view text);
// What an agent is told of a failure: the message of a JSON-RPC error when
// it has one, else the failure's own description.
std::string errorText(const std::exception& error);
std::string errorText(const std::exception_ptr& error);

// Whether a process with this id runs (also when it is someone else's).
// Only ids above 0 are looked at.
bool isAlive(std::optional<std::int32_t> pid);

// Whether the endpoint file says the server is switched off by an app that
// still runs: the process it names is one of this user's that started
// before the file last changed. One that started later only took the id
// of a writer that has gone, and says nothing of the server.
bool isSwitchedOffByItsApp(const MCPEndpoint& endpoint, const std::filesystem::path& file);

// What the agent is told when the app this bridge started ended before its
// server answered: how it was started and how it ended, and the last lines
// it wrote, which say why.
std::string quitAsItStartedText(const std::string& commandLine, int status, std::string_view lastOutput);

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;
// One loopback HTTP request without a body; its status, or nothing when no
// HTTP answer came in time. The body is not read. With `checkServer`, the
// request goes out only when it says yes once the connection is made.
std::optional<long> httpStatus(const char* method, const std::string& url, const HTTPHeaders& headers,
                               std::chrono::milliseconds timeout, const std::function<bool()>& checkServer = {});

// The endpoint has a URL, is held by its app and answers isHealthy(): the
// app, which may be sent the token.
bool isServing(const MCPEndpoint& endpoint);
// The endpoint's health URL (healthURL()) answers 200 within 1.5 seconds.
bool isHealthy(const std::string& endpointURL);

}  // namespace tolvane::bridge
