#pragma once
// The app's end of the command-line exchange: hears the tool's request
// notification, claims the request file, runs the request and writes the
// answer file and its notification. Made once per run by the app model with
// itself as the host (held weakly), windowed and headless alike.
//
//   auto server = std::make_shared<CLIServer>(host, CLIBundle::main(), headless);
//   server->start();   // a second call does nothing
//
// Notifications are handled on the main thread. Each request is then read,
// claimed and run in a task of its own, whose every touch of the server's
// changing fields and of the host happens on the main thread; reading the
// file and the tool call itself run off it, so several requests can be
// under way at once and interleave there.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLINotifications.h"
#include "cli/CLIResponse.h"

namespace tolvane {

class CLIHost;
class MCPAgent;
class MCPServer;
struct CLIRequest;
struct MCPContent;

// The running app as the command-line tool knows it.
struct CLIBundle {
    std::string identifier;          // "com.vantorel.tolvane"
    std::filesystem::path location;  // the install prefix the app runs from
    std::string version;             // empty when the build was given none
    std::string build;               // "0" when the build was given none

    bool operator==(const CLIBundle&) const = default;

    // This process's bundle: the prefix above the folder of its executable,
    // and the build's own numbers.
    static CLIBundle main();
};

class CLIServer : public std::enable_shared_from_this<CLIServer> {
  public:
    // The client name under which command-line calls show in the activity log.
    static constexpr const char* agentName = "tolvane-cli";
    // Exchange entries last modified longer ago than this go at start.
    static constexpr int oldFileSeconds = 3600;
    // Requests run at once at most; one more is answered at once that the
    // app is busy. Each runs on a thread of its own while it lasts.
    static constexpr int maxRunningRequests = 32;

    CLIServer(std::weak_ptr<CLIHost> host, std::string bundleID, std::filesystem::path appURL,
              std::filesystem::path directory, CLIAppInfo appInfo);
    // The app's form: identifier (or "com.vantorel.tolvane"), location and
    // numbers ("?" when missing) of the bundle, this process, the headless
    // flag, and CLIChannel::directory().
    CLIServer(std::weak_ptr<CLIHost> host, const CLIBundle& bundle, bool headless);
    ~CLIServer();
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    // Makes sure of the folder (CLIChannel::prepare), removes old exchange
    // files, then listens; nothing when listening. A folder that prepare
    // refuses (a link, another user's) is logged and never served.
    // On the main thread. `watching` chooses how the folder is heard.
    void start(CLIWatching watching = CLIWatching::automatic);
    // Stops listening; requests under way still finish and answer.
    void stop();
    bool isStarted() const { return observer_ != nullptr; }

    const std::string& bundleID() const { return bundleID_; }
    const std::filesystem::path& appURL() const { return appURL_; }
    const std::filesystem::path& directory() const { return directory_; }
    const CLIAppInfo& appInfo() const { return appInfo_; }
    // The host, or nothing once the app is quitting.
    std::shared_ptr<CLIHost> host() const { return host_.lock(); }
    // The device command-line calls act on when they name none (main thread).
    const std::optional<std::string>& selectedUDID() const { return selectedUDID_; }

    // One request notification: checks the id and that the file is there,
    // and starts the request's task, which reads the file (at most
    // CLIChannel::maxRequestBytes), checks it and the app path, claims it
    // by deleting the file and runs it. With maxRunningRequests under way
    // the file is claimed unread and answered at once. On the main thread;
    // returns without waiting for the request.
    void handle(const std::string& id);
    // The answer to one claimed request. Blocks for the tool call: call it
    // off the main thread, which must be running.
    CLIResponse perform(const CLIRequest& request);
    // Writes the answer file and tells the tool; a failed write is logged
    // and not announced.
    void respond(const CLIResponse& response) const;
    // Deletes every exchange file (CLIChannel::isExchangeFileName) of the
    // folder modified more than oldFileSeconds ago (by the shared clock),
    // and every waiting mark that nobody holds, and nothing else; errors
    // are ignored.
    void removeOldFiles() const;

    // Whether two bundle paths name one app once links are resolved.
    static bool isSameApp(const std::filesystem::path& a, const std::filesystem::path& b);
    // The images saved, in content order, and why the first that couldn't
    // be was not.
    struct SavedImages {
        std::vector<std::string> paths;
        std::optional<std::string> failure;
    };
    // Saves the image contents as "<id>-<n>.png" or ".jpg" in imageFolder(),
    // made and checked as the exchange folder is (CLIChannel::prepare); an
    // image that can't be written is left out, takes no number, and the
    // first failure is kept.
    static SavedImages saveImages(const std::vector<MCPContent>& contents, const std::string& requestID);
    // "tolvane-cli" in $XDG_RUNTIME_DIR, else "tolvane-cli-<uid>" in the
    // temporary folder.
    static std::filesystem::path imageFolder();
    // One registered tool's definition (name, description, inputSchema).
    static CLIToolInfo toolInfo(const nlohmann::json& definition);

  private:
    // The body of a request's task, off the main thread.
    void claimAndRun(const std::string& id, const std::filesystem::path& file);
    CLIResponse runTool(const CLIRequest& request, const std::shared_ptr<CLIHost>& host);
    // Made on the first "tool" or "tools" request; main thread.
    std::shared_ptr<MCPServer> toolServer(const std::shared_ptr<CLIHost>& host);

    std::weak_ptr<CLIHost> host_;
    std::shared_ptr<MCPServer> toolServer_;
    // Only its listing tables are used: every command-line call shares them.
    std::shared_ptr<MCPAgent> screens_;
    std::optional<std::string> selectedUDID_;
    std::string bundleID_;
    std::filesystem::path appURL_;
    std::filesystem::path directory_;
    CLIAppInfo appInfo_;
    std::unique_ptr<CLINotificationObserver> observer_;
    // Requests whose task is under way; shared with the tasks.
    std::shared_ptr<std::atomic<int>> running_;
};

}  // namespace tolvane
