#pragma once
// A home of its own for a run of the app in a test, in a temporary folder:
// its XDG folders, the stand-in's simulators, no session bus, and none of the
// variables that would tie it to another run. A fixture derives from it
// (before its own members, which may use `dir`).
//
// Every variable that the app, the command-line tool, the stdio bridge or
// the stand-ins read for a folder, a file, a socket or a server is set here
// to a place in this home or cleared (adb's server port: one that turns
// every client away), so the program takes its own place
// under the home: one left as the test's environment has it would be shared
// by every run of the app at once (an exchange folder shared by two apps
// has each answer the other's tool calls). A fixture that wants another
// place sets its own after this.
#include <filesystem>
#include <string>

#include "HeldPort.h"
#include "TestSupport.h"

namespace tolvane::testing {

struct AppTestHome {
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    // The user's own; the programs make folders of their own in them.
    ScopedEnv runtimeVariable{"XDG_RUNTIME_DIR", madeFolder(dir / "run")};
    ScopedEnv temporaryVariable{"TMPDIR", madeFolder(dir / "tmp")};
    // Movies, pictures and what goes on the desktop go to the home's folders.
    ScopedEnv videosVariable{"XDG_VIDEOS_DIR", nullptr};
    ScopedEnv picturesVariable{"XDG_PICTURES_DIR", nullptr};
    ScopedEnv desktopVariable{"XDG_DESKTOP_DIR", nullptr};

    ScopedEnv sims{"TOLVANE_SIM_HOME", (dir / "sims").string()};
    ScopedEnv launchdVariable{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    ScopedEnv macStateVariable{"TOLVANE_MAC_STATE", nullptr};
    ScopedEnv simAppVariable{"TOLVANE_SIM_APP", nullptr};
    ScopedEnv exchangeVariable{"TOLVANE_CLI_DIR", nullptr};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", nullptr};
    ScopedEnv pairingsVariable{"TOLVANE_RP_DIR", nullptr};
    ScopedEnv buildsVariable{"TOLVANE_BUILDS_DIR", nullptr};
    ScopedEnv targetAppVariable{"TOLVANE_APP", nullptr};
    ScopedEnv cliPathVariable{"TOLVANE_CLI_PATH", nullptr};
    ScopedEnv parent{"TOLVANE_HEADLESS_PARENT", nullptr};
    ScopedEnv updatedFromVariable{"TOLVANE_HEADLESS_UPDATED_FROM", nullptr};
    // The file that paces the links of every run sharing it.
    ScopedEnv linkLimitVariable{"TOLVANE_LINK_LIMIT", nullptr};

    // The developer tools and their folders: the stand-ins beside the
    // programs unless a fixture names its own.
    ScopedEnv xcrunVariable{"TOLVANE_XCRUN", nullptr};
    ScopedEnv launchctlVariable{"TOLVANE_LAUNCHCTL", nullptr};
    ScopedEnv netstatVariable{"TOLVANE_NETSTAT", nullptr};
    ScopedEnv psVariable{"TOLVANE_PS", nullptr};
    ScopedEnv logVariable{"TOLVANE_LOG", nullptr};
    ScopedEnv developerRootVariable{"TOLVANE_DEVELOPER_ROOT", nullptr};
    ScopedEnv developerDirVariable{"DEVELOPER_DIR", nullptr};
    ScopedEnv diskImagesVariable{"TOLVANE_DEVELOPER_DISK_IMAGES", nullptr};

    // The Android SDK, the AVDs and the adb server, and the usbmuxd socket.
    ScopedEnv androidHomeVariable{"ANDROID_HOME", nullptr};
    ScopedEnv androidRootVariable{"ANDROID_SDK_ROOT", nullptr};
    ScopedEnv androidUserVariable{"ANDROID_USER_HOME", nullptr};
    ScopedEnv avdsVariable{"ANDROID_AVD_HOME", nullptr};
    ScopedEnv adbSocketVariable{"ADB_SERVER_SOCKET", nullptr};
    ScopedEnv adbAddressVariable{"ANDROID_ADB_SERVER_ADDRESS", nullptr};
    // Unset, these two would lead to this computer's own adb server on
    // 5037 (which adb's client starts where none runs) and usbmuxd: the
    // programs find adb's server at a port of this process's that closes
    // every connection at once, and no usbmuxd. A fixture with a server of
    // its own names it after this.
    ScopedEnv adbPortVariable{"ANDROID_ADB_SERVER_PORT", turnedAwayPort()};
    ScopedEnv usbmuxdVariable{"USBMUXD_SOCKET_ADDRESS", (dir / "no-usbmuxd").string()};

    // The services the app downloads from and signs with.
    ScopedEnv androidRepositoryVariable{"TOLVANE_ANDROID_REPOSITORY", nullptr};
    ScopedEnv signingServerVariable{"TOLVANE_SIGNING_SERVER", nullptr};

    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};

    // A loopback port of this process's, as text, that takes every
    // connection and closes it at once, for as long as the process runs.
    static const std::string& turnedAwayPort() {
        static const std::string port = HeldPort::turnedAwayForTheProcess().text();
        return port;
    }

    // The folder, made (the user's alone), as the variable's value.
    static std::string madeFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder.string();
    }
};

}  // namespace tolvane::testing
