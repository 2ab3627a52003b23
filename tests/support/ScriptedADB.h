#pragma once
// A stand-in adb tool for the runner's and the source's tests: a shell
// script that appends its arguments (one call a line) to "calls" in its
// folder and then runs the given body.
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "TestSupport.h"
#include "android/ADB.h"

namespace tolvane::testing {

inline AndroidSDK scriptedADB(const TempDir& folder, const std::string& body) {
    auto path = folder / "adb";
    writeFile(path, "#!/bin/sh\necho \"$*\" >> '" + (folder / "calls").string() + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    AndroidSDK sdk;
    sdk.adb = path.string();
    return sdk;
}

// The scripted adb as the one AndroidSDK::locate() finds, for as long as
// the object lives.
struct LocatedADB {
    LocatedADB(const TempDir& folder, const std::string& body)
        : sdk(scriptedADB(folder, body)),
          root((folder / "sdk" / "platform-tools").string()),
          home("ANDROID_HOME", (folder / "sdk").string()),
          sdkRoot("ANDROID_SDK_ROOT", nullptr) {
        std::filesystem::create_directories(root);
        std::filesystem::copy_file(*sdk.adb, std::filesystem::path(root) / "adb");
    }
    AndroidSDK sdk;
    std::string root;
    ScopedEnv home, sdkRoot;
};

// How many recorded calls contain `fragment`.
inline std::size_t callsMatching(const TempDir& folder, const std::string& fragment) {
    std::error_code error;
    if (!std::filesystem::exists(folder / "calls", error)) return 0;
    std::size_t count = 0;
    std::istringstream in(readFile(folder / "calls"));
    for (std::string line; std::getline(in, line);) count += line.find(fragment) != std::string::npos;
    return count;
}

}  // namespace tolvane::testing
