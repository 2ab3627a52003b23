#pragma once
// An Apple ".ips" crash report read into its parts: a first line of JSON
// (who crashed, the bug type, when) and a body of JSON (exception,
// termination, threads and their frames, loaded images). Reading never
// fails: what can't be read stays empty and the whole text is always kept,
// so plain-text reports still summarise as their raw text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct CrashReport {
    struct Frame {
        std::string image = "???";
        std::optional<std::int64_t> imageIndex;
        std::optional<std::uint64_t> imageOffset;
        std::optional<std::string> symbol;
        std::optional<std::int64_t> symbolOffset;
        std::optional<std::string> location;
        bool operator==(const Frame&) const = default;
    };
    struct Thread {
        std::int64_t index = 0;
        std::optional<std::string> name;
        std::optional<std::string> queue;
        bool crashed = false;
        std::vector<Frame> frames;
    };
    struct Image {
        std::string name = "???";
        std::optional<std::string> path;
        std::optional<std::string> uuid;  // upper case
        std::uint64_t base = 0;
        std::optional<std::string> arch;
        bool operator==(const Image&) const = default;
    };

    std::string text;
    std::optional<std::string> process;
    std::optional<std::string> bundleID;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildVersion;
    std::optional<std::string> bugType;
    std::optional<std::string> timestamp;
    std::optional<std::string> osVersion;
    std::optional<std::string> incidentID;
    std::optional<std::string> exception;
    std::optional<std::string> termination;
    std::vector<std::string> notes;
    std::vector<Thread> threads;
    std::vector<Frame> lastExceptionBacktrace;
    std::vector<Image> images;

    // From a report file's bytes.
    explicit CrashReport(std::string_view data);

    bool isStructured() const { return !threads.empty() || exception.has_value(); }
    const Thread* crashedThread() const;
    // Who crashed, why and the crashed thread's stack, at most `frameLimit`
    // frames a stack; a report that isn't structured shows its raw text.
    std::string summary(std::size_t frameLimit) const;
};

}  // namespace tolvane
