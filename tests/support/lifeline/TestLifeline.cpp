// Every process a test starts, and every one those start in turn, ends with
// the test however the test ends: the test marks its environment, which its
// children inherit, and the lifeline warden (tests/support/programs) kills
// whatever carries the mark once the test process has gone — a SIGKILL from
// a runner's time-out included, which no handler here would see. Daemons
// that leave the test's process tree (the adb server that `adb start-server`
// forks, the virtual device that the stand-in `xcrun simctl boot` leaves
// running) are found all the same. The mark also keeps the test's look at
// the machine's processes and listening sockets, and its programs', to the
// processes that carry it (TOLVANE_PROCESS_SCOPE names it).
//
// Linked into every test program as an object of its own, since nothing
// names it. It keeps this computer's adb server, emulators and usbmuxd from
// the test, and holds the programs' main too.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "HeldPort.h"
#include "TestSupport.h"
#include "logging/Redactor.h"

extern char** environ;

namespace tolvane::testing {
namespace {

class TestLifeline : public ::testing::Environment {
    void SetUp() override {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The number alone could come again once this process has gone.
        const std::string token = std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." +
                                  std::to_string(now.tv_nsec);
        ::setenv("TOLVANE_TEST_LIFELINE", token.c_str(), 1);
        // Nor does a look over the machine's processes and listening sockets,
        // by this program or by one it starts, find any but the test's own:
        // a user's emulator on a console port a test names stays unseen.
        // This process started without the mark, so only it sees itself: a
        // listener a program it starts must find is held by a child.
        ::setenv("TOLVANE_PROCESS_SCOPE", "TOLVANE_TEST_LIFELINE", 1);
        const auto warden = binPath("lifeline-warden").string();
        std::string name = "lifeline-warden";
        char* argv[] = {name.data(), const_cast<char*>(token.c_str()), nullptr};
        pid_t pid = -1;
        if (const int error = ::posix_spawn(&pid, warden.c_str(), nullptr, nullptr, argv, environ); error != 0) {
            ADD_FAILURE() << "cannot start " << warden << ": " << std::strerror(error);
            return;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ADD_FAILURE() << warden << " did not start watching this test (status " << status << ")";
    }
};

[[maybe_unused]] const auto* const lifeline = ::testing::AddGlobalTestEnvironment(new TestLifeline);

// This computer's device services belong to no test either: adb's server on
// 5037 lists the user's phones and emulators, usbmuxd the user's iPhones,
// and an adb server that a program starts where it finds none outlives the
// test. The test program, and whatever it starts, finds adb's server at a
// port of its own that takes every connection and closes it at once (adb's
// clients fail there rather than start a server), and usbmuxd at a socket
// that doesn't exist (no program of the build has that name). A test that
// gives its programs a server of its own names it while it needs it, with a
// ScopedEnv, and this comes back after: a thread still at work once the test
// is over finds none either. And every adb server a test runs, its own or
// one a program starts again, looks for no emulators on the ports 5555-5585
// where this computer's emulators listen: the test's emulators register
// with the server, as a starting emulator does. Nor do the emulators' own
// files lead to the user's: their discovery files lie in the session's
// runtime folder, and the app finds more through the locks of the AVDs in
// the AVD home, so the program has a runtime folder and an AVD home of its
// own, empty until a test puts something there.
class NoDeviceServices : public ::testing::Environment {
    void SetUp() override {
        static TempDir own;
        std::filesystem::create_directories(own / "run");
        std::filesystem::permissions(own / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(own / "avd");
        ::setenv("XDG_RUNTIME_DIR", (own / "run").c_str(), 1);
        ::setenv("ANDROID_AVD_HOME", (own / "avd").c_str(), 1);
        auto* adb = new HeldPort;  // turned away for the rest of the process
        adb->turnAwayConnections();
        ::setenv("ANDROID_ADB_SERVER_PORT", adb->text().c_str(), 1);
        ::unsetenv("ANDROID_ADB_SERVER_ADDRESS");
        ::unsetenv("ADB_SERVER_SOCKET");
        ::setenv("ADB_EMU", "0", 1);
        ::setenv("USBMUXD_SOCKET_ADDRESS", binPath("no-usbmuxd").c_str(), 1);
    }
};

[[maybe_unused]] const auto* const noDevices = ::testing::AddGlobalTestEnvironment(new NoDeviceServices);

// Nor do this computer's fonts: what a window test measures, and what it
// reads off a picture, depends on the fonts a machine happens to have, so
// the program and whatever it starts (the app, the virtual devices that
// draw their screens) see only the fonts scripts/setup installs, drawn the
// same way everywhere. Set before any test makes its QApplication.
class SetupsFontsOnly : public ::testing::Environment {
    void SetUp() override {
        ::setenv("FONTCONFIG_FILE", sourcePath("tests/support/fonts/fonts.conf").c_str(), 1);
        ::unsetenv("FONTCONFIG_PATH");
        ::unsetenv("FONTCONFIG_SYSROOT");
    }
};

[[maybe_unused]] const auto* const fonts = ::testing::AddGlobalTestEnvironment(new SetupsFontsOnly);

// Nor does a test read the log through the names earlier tests taught its
// redaction: every device a registry lists has its names and identifiers
// replaced by its tag in every later line, for the rest of the process, so
// a device named "AUTO" in one test turned another's "auto-reconnect" into
// a tag. Each test starts from the list the process started with, before
// its fixture is made.
class FreshRedaction : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Redactor::resetListForTesting(); }
};

}  // namespace
}  // namespace tolvane::testing

// The framework's tasks run on detached threads, and a test may end while a
// session it started is still on its way (loading the decoder libraries, say).
// Ending the process without running its static destructors and library
// finalisers keeps such a thread from meeting a half torn-down process: a
// dlopen then runs GLib's type set-up a second time and aborts. The thread
// sanitiser reports its findings in those finalisers, so its builds end the
// usual way. The temporary folders that statics hold go all the same.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tolvane::testing::FreshRedaction);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return status;
#else
    std::fflush(nullptr);
    tolvane::testing::removeTempDirsStillHeld();
    std::_Exit(status);
#endif
}
