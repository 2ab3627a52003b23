#include "mcp/HTTPServingPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "foundation/Waiter.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Strangers' work that a thread of the pool hands over while one of the
// strangers' places is free, more of it than that place takes: once the
// handing thread's own place is free too, both places do strangers' work,
// a thread each. The handing thread had been counted on to take the work it
// handed over, and it takes one piece, so the pool must find another thread
// for the place it left.
TEST(HTTPServingPoolHandOver, StrangersWorkHandedOverFillsThePlaceTheHandingWorkLeft) {
    struct Gate {
        Waiter<bool> open;
        std::atomic<int> inside{0};
    };
    const auto gate = std::make_shared<Gate>();
    HTTPServingPool pool("tolvane.pooltest", 2, 2, 20ms);
    const auto held = [gate] {
        ++gate->inside;
        testing::waitReady(gate->open, "the test's leave for the handed-over work");
        --gate->inside;
    };
    pool.submit([&pool, held] {
        pool.submit(held);
        pool.submit(held);
    });
    EXPECT_TRUE(testing::waitUntil([&] { return gate->inside == 2; }, 10s))
        << gate->inside << " of the two strangers' places took the work handed over";
    gate->open.resolve(true);
    EXPECT_TRUE(testing::waitUntil([&] { return gate->inside == 0; }, 10s));
}

}  // namespace
}  // namespace tolvane
