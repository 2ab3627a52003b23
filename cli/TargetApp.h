#pragma once
// Which copy of the app tolvane-cli talks to, and the copies that run.
//
// On Linux an app "bundle" is the install prefix the app runs from: the
// folder holding bin/Tolvane (and share/tolvane/Info.json, the build's
// information dictionary with "CFBundleIdentifier",
// "CFBundleShortVersionString" and "CFBundleVersion"). TOLVANE_APP names
// such a prefix, or the app's program itself as it does for the stdio
// bridge; a program's bundle is the prefix above its folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// A running copy of the app, as /proc shows it.
struct AppProcess {
    std::int32_t pid = 0;
    std::optional<std::filesystem::path> bundle;  // none when its program can't be read
    bool operator==(const AppProcess&) const = default;
};

struct TargetApp {
    static constexpr std::string_view defaultBundleID = "com.vantorel.tolvane";
    static constexpr std::string_view environmentKey = "TOLVANE_APP";
    static constexpr std::string_view programName = "Tolvane";

    std::filesystem::path url;         // the bundle: the install prefix
    std::string bundleID;
    bool isExact = false;              // only a copy running from this very bundle counts
    std::filesystem::path executable;  // the program to start: url/bin/Tolvane, or TOLVANE_APP's program

    bool operator==(const TargetApp&) const = default;

    // TOLVANE_APP, else the bundle this tool is installed in, else the app
    // on the PATH. Throws CLIFailure ("TOLVANE_APP isn't an app: …", 1;
    // "Tolvane isn't installed on this Mac. Download it from …", 69).
    static TargetApp resolve();

    // The running copy that counts as this app, if any.
    std::optional<AppProcess> runningApp() const;
    // That copy, else the copy of another install that holds this data
    // folder's lock (one copy runs on a folder at a time, so it keeps this
    // app from starting), with whether it is such another copy.
    std::optional<std::pair<AppProcess, bool>> copyOnThisFolder() const;
    // Every running copy of this user's with the bundle identifier that holds
    // the lock of the data folder this environment names ($XDG_DATA_HOME/
    // Tolvane/app.lock): the process the lock file or the endpoint file
    // names, when it started before that file was written. At most one
    // runs, and copies on other folders (parallel jobs with homes of their
    // own) are left alone.
    std::vector<AppProcess> runningCopies() const;

    // Why the running copy `pid` can't hear this tool: it takes its
    // requests from another exchange folder than this tool leaves them in
    // (the two were started with different TOLVANE_CLI_DIR). A sentence
    // that names both folders, or none when they are one, or when the
    // copy's environment can't be read.
    static std::optional<std::string> exchangeMismatch(std::int32_t pid);

    // The bundle that holds the running executable: the prefix above its
    // folder, when it holds the app; none otherwise.
    static std::optional<std::filesystem::path> enclosingApp();

    // Starts the app in the background (a process of its own, detached),
    // with "--headless" when asked, and on a port the system picks
    // ("-mcpPort 0") unless the user saved one. Gives its process id. Throws CLIFailure
    // "Couldn't open Tolvane (<path>): <reason>" (69, "not_running").
    std::int32_t open(bool headless) const;

    // The bundle's information dictionary; none when it can't be read.
    static std::optional<nlohmann::json> infoDictionary(const std::filesystem::path& bundle);

    // Whether the app has no window to run with, as its information
    // dictionary says ("TolvaneHeadlessOnly" true): every launch of it is
    // headless, and so serves MCP whatever its switch says.
    bool runsOnlyHeadless() const;
};

// The installed app's "<short version> (<build>)", "?" for a missing part,
// "unknown" when no app or no information dictionary is found.
std::string installedAppVersion();

}  // namespace tolvane
