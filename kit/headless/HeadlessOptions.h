#pragma once
// The command line of a run without a window: whether a launch asks for it,
// its options, their failures and the usage text.
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

namespace HeadlessLaunch {

inline constexpr std::string_view flag = "--headless";
inline constexpr std::string_view environmentKey = "TOLVANE_HEADLESS";

// True when an argument after the first (the program path) is exactly
// "--headless".
bool isRequested(const std::vector<std::string>& arguments);
// True when TOLVANE_HEADLESS, trimmed of blanks and tabs, is one of 1, yes,
// true or on in any letter case.
bool isRequested(const std::map<std::string, std::string>& environment);
// Whether this session has somewhere to show windows: a display (DISPLAY or
// WAYLAND_DISPLAY not empty) or a Qt platform (QT_QPA_PLATFORM) that draws
// off any screen and needs none. A launch without one runs headless.
bool windowsCanOpen();

}  // namespace HeadlessLaunch

struct HeadlessOptions {
    std::optional<std::uint16_t> port;   // the MCP server's port for this run
    std::set<std::string> allowedTools;  // risky tools (or their keys) that run without asking
    bool verbose = false;                // also print the app's log
    bool json = false;                   // one JSON object per line
    bool help = false;                   // print the usage text and stop

    bool operator==(const HeadlessOptions&) const = default;

    // A bad command line; `description` is the finished message.
    class Failure : public std::exception {
      public:
        explicit Failure(std::string description) : description_(std::move(description)) {}
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const Failure& other) const { return description_ == other.description_; }

      private:
        std::string description_;
    };

    static constexpr std::string_view flag = HeadlessLaunch::flag;

    static bool isRequested(const std::vector<std::string>& arguments) {
        return HeadlessLaunch::isRequested(arguments);
    }

    // The tools --allow names: every tool that asks first for a risky action
    // that is not asked every time, in ascending order. It also takes the
    // risky actions' own keys.
    static std::vector<std::string> allowableTools();
    // The risky-action keys that the names --allow took stand for, as the
    // approval centre allows them for the run.
    static std::set<std::string, std::less<>> allowedKeys(const std::set<std::string>& names);

    // The whole command line, program path first. Throws Failure.
    static HeadlessOptions parse(const std::vector<std::string>& arguments);

    // The usage text for the given executable, without a final line break.
    static std::string usage(std::string_view executable);

    // What a headless launch does with its command line before anything else:
    // a bad option writes "Tolvane: " and the message on `err` and gives the
    // status 64; --help writes the usage on `out` and gives 0; otherwise the
    // options to run with. A bad option wins over --help anywhere.
    static std::variant<HeadlessOptions, int> forLaunch(const std::vector<std::string>& arguments,
                                                        std::ostream& out, std::ostream& err);

    static constexpr int badOptionExit = 64;

    // Whether a server of ours can listen on the port: 1024 to 65535.
    static bool isListenablePort(std::int64_t port) { return port >= 1024 && port <= 65535; }
    // The failure's text for a port option (--port, -mcpPort) given `value`.
    static std::string portRefusal(std::string_view option, std::string_view value);
};

}  // namespace tolvane
