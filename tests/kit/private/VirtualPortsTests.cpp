#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "private/SimPlatform.h"
#include "private/VirtualPorts.h"

namespace tolvane::priv {
namespace {

// The process's simulator platform and port table outlive everyone who
// uses them: a thread still asking for the platform and adding and looking
// up ports while the process leaves main, as a queue's thread making a
// simulator connection may be, finds them whole all through the exit
// handlers. Had they destroyed either, it would be freed under the thread
// (which a sanitizer reports, and which may lose the port or crash).
TEST(VirtualPortsDeathTest, ThePlatformAndTheTableOutliveTheExitHandlers) {
    // A fresh process: the sanitizer starts no thread in a fork of one with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> running{false};
            std::thread([] {
                for (;;) {
                    if (!simulatorPlatform()) std::_Exit(4);
                    const auto port = PortTable::shared().add({"/nowhere", "service", 7});
                    running = true;
                    const auto found = PortTable::shared().find(port);
                    if (!found || found->devicePort != 7 || found->service != "service") std::_Exit(3);
                    PortTable::shared().remove(port);
                }
            }).detach();
            while (!running) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvane::priv
