#pragma once
// Reads the views of a running app through the debugger: writes a private
// working folder (the debugger script, the arguments file and the request
// files), runs lldb through xcrun in batch mode with the script loaded,
// follows the script's progress lines, and turns its output lines and answer
// files into a Capture. Nothing is kept between captures.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeviceIdentifier.h"
#include "foundation/TolvaneError.h"

namespace tolvane::ViewDebugger {

struct Target {
    enum class Kind { device, simulator };
    Kind kind = Kind::simulator;
    DeviceIdentifier udid;  // a device's

    static Target device(DeviceIdentifier udid) { return {Kind::device, std::move(udid)}; }
    static Target simulator() { return {}; }
    bool operator==(const Target&) const = default;
};

// What the script reports while the debugger runs.
struct Stage {
    enum class Kind { drawing, attaching, loadingSupport, reading, detaching };
    Kind kind = Kind::attaching;
    int done = 0;  // drawing: views drawn so far
    int of = 0;    // drawing: views to draw

    static Stage drawing(int done, int of) { return {Kind::drawing, done, of}; }
    bool operator==(const Stage&) const = default;

    // The progress text in the user's language.
    std::string message() const;
};

class Failure : public std::exception, public AppLocalizedError {
public:
    enum class Kind { notDebuggable, unreachable, noLLDB, failed, timedOut, notInFront };

    static Failure notDebuggable(AgentText reason) { return Failure(Kind::notDebuggable, std::move(reason), {}); }
    static Failure unreachable(AgentText reason) { return Failure(Kind::unreachable, std::move(reason), {}); }
    static Failure noLLDB(std::string detail) { return Failure(Kind::noLLDB, {}, std::move(detail)); }
    static Failure failed(AgentText message) { return Failure(Kind::failed, std::move(message), {}); }
    static Failure timedOut() { return Failure(Kind::timedOut, {}, {}); }
    static Failure notInFront() { return Failure(Kind::notInFront, {}, {}); }

    Kind kind() const { return kind_; }
    // The reason (notDebuggable, unreachable) or the whole message (failed).
    const AgentText& payload() const { return payload_; }
    const std::string& detail() const { return detail_; }  // noLLDB's

    // The finished sentence for agents (English) and the app (localised).
    const AgentText& text() const { return text_; }
    const char* what() const noexcept override { return text_.english.c_str(); }
    std::string localizedMessage() const override { return text_.localized; }
    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_ && detail_ == other.detail_;
    }

private:
    Failure(Kind kind, AgentText payload, std::string detail);
    Kind kind_;
    AgentText payload_;
    std::string detail_;
    AgentText text_;
};

struct Capture {
    std::vector<std::uint8_t> hierarchy;               // the hierarchy answer, decompressed
    std::vector<std::vector<std::uint8_t>> snapshots;  // drawing answers in drawing order, decompressed
    int pid = 0;                                        // the process that was read
    std::vector<AgentText> notes;                       // what the user should know about this capture
    std::set<std::string> undrawn;                      // views that were to be drawn and were not

    bool operator==(const Capture&) const = default;
};

// Seconds the script may spend drawing views one by one.
inline constexpr double drawingBudget = 25;
// Class-name fragments of views never drawn one by one.
const std::vector<std::string>& slowToDraw();

using Progress = std::function<void(const Stage&)>;

// Runs the debugger over the candidate processes (the script keeps the one
// in front when there are several). `timeout` bounds the run; none asks for
// defaultTimeout(). `progress` may be called from any thread. Throws
// Failure, CancellationError when the calling task is cancelled, or
// std::system_error / std::filesystem::filesystem_error when the working
// folder or one of its files can't be written.
Capture capture(const Target& target, const std::vector<int>& pids, bool drawing,
                std::optional<double> timeout, const Progress& progress);
Capture capture(const Target& target, int pid, bool drawing, std::optional<double> timeout,
                const Progress& progress);

// What a debugger run left behind: its output lines (both streams, in the
// order they came, a last unfinished line included), how it ended, and the
// answer files' bytes: the hierarchy answer (empty when it is missing or
// can't be read) and the drawing answers that could be read, in the order
// of their file names.
struct Run {
    std::vector<std::string> lines;
    int status = 0;
    bool timedOut = false;
    std::vector<std::uint8_t> hierarchyAnswer;
    std::vector<std::vector<std::uint8_t>> snapshotAnswers;
};

// The capture the run gives for these candidate processes, or throws
// Failure. capture() reads its run through this.
Capture captureOf(const Run& run, const std::vector<int>& pids);

// 65 seconds per candidate (at least one) plus 325.
double defaultTimeout(std::size_t pidCount);

// A script message made fit to stand inside parentheses in a sentence.
AgentText reason(std::string_view message);

// An answer as the app's library sent it: a gzip member is inflated, data
// that isn't one is returned unchanged; nothing when a gzip member can't be
// read.
std::optional<std::vector<std::uint8_t>> decompressed(std::span<const std::uint8_t> data);

}  // namespace tolvane::ViewDebugger
