#pragma once
// The app's side of the command-line tool: made once per run with the app's
// CLI host, the bundle the tool checks requests against and whether the app
// runs headless.
//
//   auto server = std::make_shared<CLIServer>(host, CLIBundle::main(), headless);
//   server->start();   // a second call does nothing
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvane {

class CLIHost;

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

class CLIServer {
  public:
    CLIServer(std::shared_ptr<CLIHost> host, CLIBundle bundle, bool headless);
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    // Begins taking the command-line tool's requests; nothing when started.
    void start();
    bool isStarted() const { return started_; }

    CLIHost& host() const { return *host_; }
    const CLIBundle& bundle() const { return bundle_; }
    bool headless() const { return headless_; }
    // The process that answers, as recorded at creation.
    std::int32_t pid() const { return pid_; }

  private:
    std::shared_ptr<CLIHost> host_;
    CLIBundle bundle_;
    bool headless_;
    std::int32_t pid_;
    bool started_ = false;
};

}  // namespace tolvane
