#pragma once
// Install prefixes of the app for tests of the command-line tool: a folder
// with bin/Tolvane and share/tolvane/Info.json, and copies of the app
// running from one.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/AppSession.h"
#include "foundation/Paths.h"
#include "headless/DetachedProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

enum class AppProgram {
    shell,     // a copy of /bin/sh: what runs from it is seen in /proc as the app
    recorder,  // a script that writes its arguments to bin/Tolvane.started and ends
};

// The bundle identifier of the prefixes in one test's folder. Tests run at
// once, and every copy of the app with the same identifier counts as
// another copy of it, so each test's apps have one of their own.
inline std::string testBundleID(const std::filesystem::path& folder) {
    return "com.vantorel.tolvane.test-" + folder.filename().string();
}

inline nlohmann::json testInfo(const std::filesystem::path& folder) {
    return {{"CFBundleIdentifier", testBundleID(folder)}, {"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "34"}};
}

// The prefix (in a test's folder) gets the information dictionary given,
// by default one with the folder's bundle identifier; none when absent.
inline std::filesystem::path makeAppPrefix(const std::filesystem::path& prefix, AppProgram program,
                                           std::optional<nlohmann::json> info) {
    namespace fs = std::filesystem;
    fs::create_directories(prefix / "bin");
    const auto executable = prefix / "bin" / "Tolvane";
    if (program == AppProgram::shell) {
        fs::copy_file("/bin/sh", executable, fs::copy_options::overwrite_existing);
    } else {
        writeFile(executable, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.started\"\n");
    }
    fs::permissions(executable, fs::perms::owner_all);
    if (info) {
        fs::create_directories(prefix / "share" / "tolvane");
        writeFile(prefix / "share" / "tolvane" / "Info.json", info->dump());
    }
    return prefix;
}

inline std::filesystem::path makeAppPrefix(const std::filesystem::path& prefix, AppProgram program) {
    return makeAppPrefix(prefix, program, testInfo(prefix.parent_path()));
}

// A copy of the app running from a shell prefix, running `script`, with
// the given arguments after it ($1…); killed when the object goes. Like the
// app, it first takes the lock of the data folder the environment names
// (so a test that runs one gives itself a data folder of its own).
class RunningCopy {
  public:
    RunningCopy(const std::filesystem::path& prefix, const std::string& script = "while :; do sleep 1; done",
                const std::vector<std::string>& arguments = {}) {
        const auto lock = paths::appLock();
        const std::string holdTheLock = "mkdir -p '" + lock.parent_path().string() + "' && exec 9>>'" + lock.string() +
                                        "' && flock -n 9 && echo $$ > '" + lock.string() + "' || exit 70; ";
        std::vector<std::string> words{"-c", holdTheLock + script, "Tolvane"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        pid_ = startDetached(prefix / "bin" / "Tolvane", words);
    }
    ~RunningCopy() {
        ::kill(pid_, SIGKILL);
        waitUntil([this] { return !AppSession::isAlive(pid_); }, std::chrono::seconds(60));
    }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace tolvane::testing
