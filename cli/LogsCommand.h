#pragma once
// `logs`: the last lines of the app's log file, or the file followed as the
// app writes it. It reads the file only; it never reaches or opens the app.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/OutputOptions.h"

namespace tolvane {

struct Logs : Command {
    long long lines = 50;
    bool follow = false;
    OutputOptions output;

    static constexpr const char* abstract =
        "Tolvane's log (anonymous: no names, UDIDs or emails), for a bug report. Never opens Tolvane.";
    static constexpr const char* followWithJSON = "--follow prints text, not JSON.";
    static constexpr const char* tailProgram = "/usr/bin/tail";

    void declare(CommandArguments& arguments) override;
    // --follow with --json is refused.
    void validate() override;
    void run() override;

    // The current (or last) launch's log: "Tolvane.log" in the app's log folder.
    static std::filesystem::path logFile();
    // The text split at every line feed, empty pieces kept, and the last
    // `count` of them (none for a count below 1).
    static std::vector<std::string> lastLines(std::string_view text, long long count);
    // {"path", "lines"} of the file's last lines as JSON text; a file that
    // isn't readable UTF-8 text counts as empty. Throws CLIFailure naming
    // the file when what is there is no log file (a FIFO, a link).
    static std::string jsonLines(const std::filesystem::path& file, long long count);
    // The tail program and its arguments for a text run.
    static std::vector<std::string> tailCommand(long long count, bool follow, const std::filesystem::path& file);
    // Runs the program with this process's standard streams and waits for
    // it, whatever its status. Throws std::system_error when it can't start.
    static void runAttached(const std::vector<std::string>& command);
};

}  // namespace tolvane
