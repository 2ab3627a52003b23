// Every process a test starts, and every one those start in turn, ends with
// the test however the test ends: the test marks its environment, which its
// children inherit, and the lifeline warden (tests/support/programs) kills
// whatever carries the mark once the test process has gone — a SIGKILL from
// a runner's time-out included, which no handler here would see. Daemons
// that leave the test's process tree (the adb server that `adb start-server`
// forks, the virtual device that the stand-in `xcrun simctl boot` leaves
// running) are found all the same. The mark also keeps the test's look at
// the machine's processes and listening sockets, and its programs', to the
// processes that carry it, and this computer's fonts, adb server, emulators
// and usbmuxd from the test (test-environment, beside this file, says how).
//
// Linked into every test program as an object of its own, since nothing
// names it. It holds the programs' main too.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <gtest/gtest.h>

#include "LeakSuppressions.h"
#include "TestEnvironment.h"
#include "TestSupport.h"
#include "logging/Redactor.h"

namespace tolvane::testing {
namespace {

class TestLifeline : public ::testing::Environment {
    void SetUp() override {
        // A death test's child that runs this program again keeps its
        // parent's environment and mark: the folders it shares with the
        // test are where the test finds them, and it goes with the test.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        try {
            enterTestEnvironment();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
};

[[maybe_unused]] const auto* const lifeline = ::testing::AddGlobalTestEnvironment(new TestLifeline);

// No test reads the log through the names earlier tests taught its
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

// Under LeakSanitizer (an address-sanitized build), what libraries keep of
// their own after we closed what we opened (lsan-suppressions.txt says
// which and why).
extern "C" const char* __lsan_default_suppressions() { return leakSuppressions; }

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
    // A test program ends when its tests end, whatever it started.
    tolvane::testing::endWhatThisProcessStarted();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return status;
#else
    std::fflush(nullptr);
    tolvane::testing::removeTempDirsStillHeld();
    std::_Exit(status);
#endif
}
