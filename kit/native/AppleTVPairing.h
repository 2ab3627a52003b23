#pragma once
// One pairing of an Apple TV with this computer through Xcode's device
// tool: `devicectl manage pair` runs on a terminal of its own, everything it
// writes is kept, the code the user reads off the TV is typed into it, and
// its end (exit status and text) becomes one outcome with a message for the
// user. A run is used once; a new attempt makes a new run.
//
// start, enter and cancel may be called from any thread; the completion runs
// once, on the thread that ends the run, never under the run's lock. The
// background work holds the run weakly: a run nobody holds does nothing
// more, but its tool keeps running, so callers cancel a run before dropping
// it.
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace tolvane {

class AppleTVPairing : public std::enable_shared_from_this<AppleTVPairing> {
public:
    struct Tool {
        std::string executable;
        std::vector<std::string> arguments;
        double timeout = 180;  // seconds; the tool's own, and ours plus 10 s
    };
    // xcrun (ToolPaths) with "devicectl", 180 s.
    static Tool devicectl();

    // The pairing didn't happen: a finished message for the user (it ends
    // with a full stop).
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // The tool ended with status 0.
    struct Paired {
        bool operator==(const Paired&) const = default;
    };
    // cancel() ended the run.
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using Outcome = std::variant<Failed, Paired, Cancelled>;
    using Completion = std::function<void(const Outcome&)>;

    // A run for the Apple TV with this CoreDevice identifier; nothing starts.
    static std::shared_ptr<AppleTVPairing> make(std::string device, Tool tool = devicectl());
    ~AppleTVPairing();
    AppleTVPairing(const AppleTVPairing&) = delete;
    AppleTVPairing& operator=(const AppleTVPairing&) = delete;

    const std::string& device() const { return device_; }

    // Starts the tool; `completion` gets the outcome exactly once. Without a
    // terminal it reports a failure at once and keeps nothing. Call once.
    void start(Completion completion);
    // Types the code (its whitespace removed) and a line feed into the tool;
    // nothing for a code of whitespace only or once the run is over.
    void enter(const std::string& code);
    // Ends a run that hasn't finished: interrupted, killed 2 s later if it
    // still runs; the outcome is then Cancelled.
    void cancel();
    // The tool's text so far asks for the pairing PIN.
    bool askedForCode() const;
    // Everything the tool wrote so far, as text.
    std::string transcript() const;

    // A code as it is typed into the tool: every whitespace character gone.
    static std::string withoutWhitespace(const std::string& code);

    // How an ended tool's status and text read: its lines; a line for the
    // log; the outcome (exit status 0 pairs, whatever the text says).
    static std::vector<std::string> lines(const std::string& text);
    static std::string summary(const std::string& text);
    static Outcome outcome(int status, const std::string& transcript);

private:
    AppleTVPairing(std::string device, Tool tool);
    struct Terminal;
    struct Child;

    void processEnded(int status);
    void finish(const Outcome& outcome);
    static void terminate(const std::shared_ptr<Child>& child);

    mutable std::mutex lock_;
    std::shared_ptr<Child> process_;       // set when the run starts, never cleared
    std::shared_ptr<Terminal> terminal_;   // the terminal's master side; cleared when the run finishes
    std::string transcript_;
    bool finished_ = false;
    bool cancelled_ = false;
    Completion completion_;
    const Tool tool_;
    const std::string device_;
};

}  // namespace tolvane
