#pragma once
// `logs`: the last lines of the app's log file, or the file followed as the
// app writes it. It reads the file only; it never reaches or opens the app.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct Logs {
    int lines = 50;
    bool follow = false;

    // The current (or last) launch's log: "Tolvane.log" in the app's log folder.
    static std::filesystem::path logFile();
    // The text split at every line feed, empty pieces kept, and the last
    // `count` of them (none for a count below 1).
    static std::vector<std::string> lastLines(std::string_view text, int count);
    // The tail program and its arguments for a text run.
    static std::vector<std::string> tailCommand(int count, bool follow, const std::filesystem::path& file);
    // The refusal of --follow with --json.
    static constexpr std::string_view followWithJSON = "--follow prints text, not JSON.";
};

}  // namespace tolvane
