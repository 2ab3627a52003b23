#pragma once
// The built app run headless as a real child, and the built tolvane-cli run
// against it, as a person runs both from a terminal.
//
//   struct Fixture : ::testing::Test, HeadlessAppHome {
//       RunningHeadlessApp app{dir};
//   };
//   app.start();                                    // waits until it answers a ping
//   auto status = app.cli({"status", "--json"});    // exit status, stdout, stderr
//
// Both run inside a process space of their own (a PID namespace with its own
// /proc): the tool finds the app's running copies in /proc and treats a copy
// from another install as "another copy", so any other run of the app on
// the machine (a parallel test, another checkout's) would otherwise change
// what it answers. In the space the tool sees only this run's app; when the
// space goes, everything in it goes with it.
//
// The app has a terminal of its own (pty-run), and what `type` writes is
// typed there, so its console's approval prompts can be answered.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "TestSupport.h"

namespace tolvane::testing {

// AppTestHome with the exchange folder of its own, the built app as the one
// the tool addresses, and the stand-in xcrun for its simulators.
struct HeadlessAppHome : AppTestHome {
    ScopedEnv cliDir{"TOLVANE_CLI_DIR", (dir / "cli").string()};
    ScopedEnv appPath{"TOLVANE_APP", binPath("Tolvane").string()};
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    ScopedEnv token{"TOLVANE_MCP_TOKEN", nullptr};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
};

// A PID namespace with its own /proc, held open by a child of the test; the
// programs started through `command` run inside it.
class ProcessSpace {
  public:
    // Why no space can be made here (no namespaces for this user), or none.
    static std::optional<std::string> unavailable();

    explicit ProcessSpace(const std::filesystem::path& outputs);
    ~ProcessSpace();
    ProcessSpace(const ProcessSpace&) = delete;
    ProcessSpace& operator=(const ProcessSpace&) = delete;

    // The argument list (its first word the program to start) that runs
    // `program` with `arguments` inside the space, in the test's current
    // folder, with the test's environment.
    std::vector<std::string> command(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments) const;

  private:
    std::unique_ptr<ChildProcess> holder_;
    pid_t init_ = -1;  // the space's first process, as the test sees it
};

// One finished run of tolvane-cli.
struct CLIRun {
    ChildProcess::End end;
    std::string out;
    std::string err;

    int status() const { return end.exited ? end.code : 128 + end.code; }
    // Standard output as one JSON document (discarded when it isn't one).
    nlohmann::json json() const { return nlohmann::json::parse(out, nullptr, false); }
};
std::ostream& operator<<(std::ostream& out, const CLIRun& run);

class RunningHeadlessApp {
  public:
    // The app is not started yet; `folder` holds its outputs (a home's dir).
    explicit RunningHeadlessApp(const std::filesystem::path& folder);
    ~RunningHeadlessApp();
    RunningHeadlessApp(const RunningHeadlessApp&) = delete;
    RunningHeadlessApp& operator=(const RunningHeadlessApp&) = delete;

    // Starts `Tolvane --headless --json --port <held>` and waits until its
    // command-line server answers a ping. Throws std::runtime_error (with
    // what the app printed) when it doesn't within `timeout`.
    void start(std::chrono::seconds timeout = std::chrono::seconds(90));
    // SIGINT, as Control-C; how it ended.
    std::optional<ChildProcess::End> stop(std::chrono::seconds timeout = std::chrono::seconds(30));
    // How it ended by itself (after a quit typed at its console); none when
    // it still runs after `timeout`.
    std::optional<ChildProcess::End> ended(std::chrono::seconds timeout = std::chrono::seconds(30));
    // SIGKILL to the app itself (not its terminal): it is gone at once, with
    // no word to anyone.
    void kill();
    // SIGINT to the foreground process group of the app's terminal, as a
    // Control-C typed there sends it.
    void interruptTerminal() const;
    // The terminal hangs up, as when its window is closed: the program
    // holding its other side (pty-run) is killed.
    void hangUpTerminal() const;
    // Whether the app's process is gone (its terminal may have gone first).
    bool appGone() const;
    bool started() const { return child_ != nullptr; }

    // The app's process id inside the space (as the tool sees it).
    int pid() const { return pid_; }
    // Its process id as this process sees it, for what /proc here says of
    // it; -1 once it has gone.
    pid_t hostPid() const;
    std::uint16_t port() const { return port_.port(); }
    std::filesystem::path exchangeFolder() const;
    // The MCP endpoint file's contents (url, token, …) once it is enabled.
    nlohmann::json endpoint() const;

    // The JSON lines the app's console printed so far.
    std::vector<nlohmann::json> events() const;
    // The first console line of `kind` (after `skip` earlier ones of the
    // kind) for which `check` holds, waiting up to `timeout`.
    std::optional<nlohmann::json> waitForEvent(
        const std::string& kind, const std::function<bool(const nlohmann::json&)>& check = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // All the app printed, for messages.
    std::string output() const;
    // Typed at the app's terminal (a line feed is added).
    void type(const std::string& line) const;

    // Runs tolvane-cli in the app's space with `arguments`, its standard
    // input the text `input`, and waits for its end.
    CLIRun cli(const std::vector<std::string>& arguments, const std::string& input = "",
               std::chrono::seconds timeout = std::chrono::seconds(240)) const;
    // The same, left running.
    std::unique_ptr<ChildProcess> startCLI(const std::vector<std::string>& arguments,
                                           const std::string& input = "") const;
    // The argument list that runs `program` with `arguments` in the app's
    // space, for a caller that starts it itself.
    std::vector<std::string> commandInside(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments) const {
        return space_.command(program, arguments);
    }
    // Runs any program in the app's space and waits for its end.
    CLIRun inside(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) const;

  private:
    std::filesystem::path outputs(const std::string& name) const;

    std::filesystem::path folder_;
    ProcessSpace space_;
    HeldPort port_;
    std::filesystem::path typed_;
    int keyboard_ = -1;
    std::unique_ptr<ChildProcess> child_;
    int pid_ = 0;
    mutable int runs_ = 0;
};

}  // namespace tolvane::testing
