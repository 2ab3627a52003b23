#pragma once
// Small command-line tools that run inside a simulator: the system carries
// each one's source, builds it on first use with Xcode's clang for the
// simulator, keeps the executable in a cache folder keyed by a hash of
// everything that went into it, and runs it with simctl spawn.
//
// The cache folder is private to the user (0700, owned by us) and each
// entry's SHA-256 is recorded beside it when it is put in place. Before an
// entry is run its owner, mode and hash are checked again; one that fails
// the check is built anew rather than run.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Shell.h"

namespace tolvane {

struct SimulatorTool {
    std::string name;          // names the executable, the source file and the cache entry
    std::string source;        // one Objective-C file with a main function
    std::string entitlements;  // an XML property list embedded into the executable

    // The entitlements property list granting each key, in the order given.
    static std::string entitlementsPlist(const std::vector<std::string>& keys);

    // <Caches>/com.vantorel.tolvane/SimulatorTools.
    static std::filesystem::path cacheFolder();
    // 16 lower-case hex digits: the first 8 bytes of the SHA-256 of the
    // source, the entitlements, the developer folder and "x86_64".
    std::string cacheKey(const std::string& developerFolder) const;
    // <cache folder>/<name>-<key>.
    std::filesystem::path cacheEntry(const std::string& developerFolder) const;
    // The words after xcrun that compile `sourceFile` into `output`.
    static std::vector<std::string> buildArguments(const std::filesystem::path& entitlementsFile,
                                                   const std::filesystem::path& output,
                                                   const std::filesystem::path& sourceFile);

    // The cached executable for the developer folder in use, built first
    // when the cache has no trusted one. Fails with the file system's error,
    // "Couldn't build the simulator's <name> tool with Xcode's simulator
    // SDK: <clang's first 300 characters>", or "The simulator tools folder
    // <folder> belongs to someone else".
    std::filesystem::path executable(const std::string& developerFolder) const;
    // The same for CoreSimulator's developer folder.
    std::filesystem::path executable() const;

    // Runs the tool inside the simulator ("simctl spawn <udid> <tool>
    // <arguments>"). A non-zero status fails with the tool's last non-empty
    // line of standard error, else "status <n>".
    Shell::Output run(const std::string& udid, const std::vector<std::string>& arguments, double timeout,
                      const std::string& developerFolder) const;
    Shell::Output run(const std::string& udid, const std::vector<std::string>& arguments, double timeout) const;

    // "open-app <bundle id> <url>": opens a URL in one particular app.
    static const SimulatorTool& openApp();
};

// Why a tool run with that output failed: its last non-empty line of
// standard error, else "status <n>".
std::string simulatorToolFailure(const Shell::Output& output);

// Opens `url` in the app `bundleID` with the open-app tool (30 s). Any
// failure reads "Couldn't open <url> in <bundle id>: <why>".
void openURLInApp(const std::string& udid, const std::string& bundleID, const std::string& url,
                  const std::string& developerFolder);
void openURLInApp(const std::string& udid, const std::string& bundleID, const std::string& url);

}  // namespace tolvane
