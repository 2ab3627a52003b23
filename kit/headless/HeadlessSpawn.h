#pragma once
// The thin runner that stays in the terminal while a run without a window
// goes on in a child: it passes termination signals on, waits for the child
// and leaves with its status. When the child quits with the update status, it
// waits for the new version to say that it is installed and starts the
// executable again with the same arguments.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace HeadlessSpawn {

// The environment key by which a child learns the process id of its runner.
inline constexpr std::string_view parentKey = "TOLVANE_HEADLESS_PARENT";
// The environment key that tells a child started after an update which
// process announced the installed update.
inline constexpr std::string_view updatedFromKey = "TOLVANE_HEADLESS_UPDATED_FROM";
// The exit status of a headless run that quits to let an update install.
inline constexpr int updateExit = 75;
// The signal by which the new version tells the runner that it is installed.
inline constexpr int installedSignal = SIGUSR1;
// How long the runner waits for that signal.
inline constexpr std::chrono::seconds installWait{300};
// The status of a runner that could not start the executable again.
inline constexpr int respawnFailedExit = 69;

// A process id as the runner passes it in the environment: a 32-bit decimal
// number with an optional sign; nothing for a missing or malformed value.
std::optional<std::int32_t> processID(std::optional<std::string_view> text);

// Starts `path` with `arguments` (the first is the program name the child
// sees) and `environment`, and waits for it, passing SIGTERM and SIGHUP on
// and ignoring SIGINT and SIGQUIT meanwhile (the terminal sends Ctrl-C to
// the child itself). Gives the child's exit status, or 128 plus the signal
// that ended it; after the update status it waits up to `wait` for the
// installed signal and starts the executable again (69 when that fails).
// No result when the first start fails. Blocks the calling thread; the
// signal dispositions it sets are process-wide, so only one run at a time.
std::optional<std::int32_t> run(const std::string& path, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment,
                                std::chrono::milliseconds wait = installWait);

}  // namespace HeadlessSpawn

// What the runner waits on after the update status: the signals its handlers
// caught (each one recorded, even those it otherwise ignores) and the exit
// of another process. Only one exists at a time.
class InstallWatch {
  public:
    struct Outcome {
        enum class Kind { signal, installed, timedOut };
        Kind kind = Kind::timedOut;
        int signal = 0;
        static Outcome ofSignal(int s) { return {Kind::signal, s}; }
        static Outcome installed() { return {Kind::installed, 0}; }
        static Outcome timedOut() { return {Kind::timedOut, 0}; }
        bool operator==(const Outcome&) const = default;
    };

    InstallWatch();
    ~InstallWatch();
    InstallWatch(const InstallWatch&) = delete;
    InstallWatch& operator=(const InstallWatch&) = delete;

    // The descriptor the recorded signals are read from.
    int queue() const { return readEnd_; }

    // The signals recorded since the last drain, in order, without waiting.
    std::vector<int> drain();
    // A recorded SIGHUP, SIGINT or SIGTERM ends the wait with that signal;
    // the installed signal gives `installed`.
    Outcome waitForInstall(std::chrono::milliseconds timeout);
    // Waits for the process to end; a SIGHUP, SIGINT or SIGTERM meanwhile
    // gives that signal. No result when the process ended or is gone, or the
    // time ran out.
    std::optional<int> waitForExit(std::int32_t pid, std::chrono::milliseconds timeout);

    // Records a signal; safe inside a signal handler.
    static void record(int signal);

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace tolvane
