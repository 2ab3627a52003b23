#pragma once
// The real adb tool as the framework runs it in tests: pointed at a test's
// adb server by ANDROID_ADB_SERVER_PORT, with its keys in a home of its own,
// for as long as the object lives.
#include <string>

#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADB.h"
#include "platform/Shell.h"

namespace tolvane::testing {

struct AdbClient {
    explicit AdbClient(const AdbServerProcess& server)
        : homeVariable("HOME", home.path().string()), port("ANDROID_ADB_SERVER_PORT", std::to_string(server.port())) {
        sdk.adb = "/usr/bin/adb";
    }

    TempDir home;
    ScopedEnv homeVariable;
    ScopedEnv port;
    AndroidSDK sdk;
};

// Ends, as it goes, the adb server that a test had the framework start again
// (a daemon of its own, outside the test's server object).
struct RestartedServerKiller {
    AndroidSDK sdk;
    ~RestartedServerKiller() {
        try {
            ADB::run({"kill-server"}, std::nullopt, sdk, 30);
        } catch (...) {
        }
    }
};

}  // namespace tolvane::testing
