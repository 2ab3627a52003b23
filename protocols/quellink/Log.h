#pragma once
// The protocol library's levelled log (debug, warning, error). It is silent
// until a sink is installed; a test captures what an operation logs with a
// LogCapture. Writing a line never fails the operation that writes it: a
// sink that throws loses the line and nothing else.
//
// Lines that cost something to build (a property list in its readable form)
// are built only when someone listens:
//
//   if (log::enabled(log::Level::debug)) log::debug("Sending plist: " + readableText(value));
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::quellink::log {

enum class Level { debug, warning, error };

using Sink = std::function<void(Level, std::string_view)>;

// Installs the process's sink (empty: silent again) and returns the one it
// replaces. Safe from any thread; a line being written meanwhile goes to the
// sink it found.
Sink setSink(Sink sink);
// Whether a line of this level would reach a sink.
bool enabled(Level level);
void write(Level level, std::string_view line);

inline void debug(std::string_view line) { write(Level::debug, line); }
inline void warning(std::string_view line) { write(Level::warning, line); }
inline void error(std::string_view line) { write(Level::error, line); }

const char* levelName(Level level);

// Records every line while it lives (from every thread), then puts the sink
// it found back.
class LogCapture {
public:
    struct Line {
        Level level;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // The texts of the lines of one level, in order.
    std::vector<std::string> texts(Level level) const;
    // Whether a line of that level contains `part`.
    bool contains(Level level, std::string_view part) const;
    // Whether any line of any level contains `part`.
    bool mentions(std::string_view part) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    Sink previous_;
};

}  // namespace tolvane::quellink::log
