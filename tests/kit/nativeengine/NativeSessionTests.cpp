// The session wrapper around real bridge sessions (made, never started):
// closing stops and frees each once, nothing reaches a closed handle, and
// the wait for the release tells whether the bridge let go in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "TestSupport.h"
#include "foundation/Waiter.h"
#include "nativeengine/NativeSession.h"

namespace tolvane {
namespace {

struct CountedSession {
    std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> frees = std::make_shared<std::atomic<int>>(0);
    Waiter<bool> mayFree;
    std::unique_ptr<NativeSession> session;

    CountedSession() {
        auto handle = tb_session_new("00008140-00AA00BB00CC00DD", nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(handle, nullptr);
        session = std::make_unique<NativeSession>(
            handle,
            [stops = stops](NativeSession::Handle stopped) {
                ++*stops;
                tb_session_stop(stopped);
            },
            [frees = frees, mayFree = mayFree](NativeSession::Handle freed) {
                mayFree.waitThroughCancellation();
                tb_session_free(freed);
                ++*frees;
            });
    }
};

TEST(NativeSession, ClosesOnceAndTakesNothingAfterwards) {
    CountedSession counted;
    int uses = 0;
    EXPECT_TRUE(counted.session->use([&](NativeSession::Handle handle) {
        EXPECT_NE(handle, nullptr);
        ++uses;
    }));
    EXPECT_TRUE(NativeSession::waitFreed(*counted.session, 0));  // never closed: nothing to wait for

    counted.session->close();
    counted.session->close();
    EXPECT_FALSE(counted.session->use([&](NativeSession::Handle) { ++uses; }));
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(counted.stops->load(), 1);

    // The bridge hasn't let go yet: the wait runs out.
    EXPECT_FALSE(NativeSession::waitFreed(*counted.session, 0.1));
    counted.mayFree.resolve(true);
    EXPECT_TRUE(NativeSession::waitFreed(*counted.session, 30));
    EXPECT_TRUE(NativeSession::waitFreed(*counted.session, 0));
    EXPECT_EQ(counted.frees->load(), 1);
}

TEST(NativeSession, ReleasingAnOpenSessionClosesIt) {
    CountedSession counted;
    counted.mayFree.resolve(true);
    counted.session.reset();
    EXPECT_EQ(counted.stops->load(), 1);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return counted.frees->load() == 1; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tolvane
