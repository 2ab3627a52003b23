#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Lock.h"
#include "Deadlines.h"

using namespace tolvane;

TEST(Lock, AroundReleasesOnFailure) {
    UnfairLock lock;
    EXPECT_THROW(lock.around([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(lock.around([] { return 7; }), 7);  // the lock is free again
}

TEST(Protected, WriteKeepsChangesMadeBeforeAFailure) {
    Protected<int> box(1);
    EXPECT_THROW(box.write([](int& v) {
        v = 5;
        throw std::runtime_error("late");
    }),
                 std::runtime_error);
    EXPECT_EQ(box.get(), 5);
    box.write([](int& v) { ++v; });
    EXPECT_EQ(box.read([](const int& v) { return v; }), 6);
}

TEST(Protected, ConcurrentWritesAreAtomic) {
    Protected<int> counter(0);
    auto add = [&] {
        for (int i = 0; i < 10000; ++i) counter.write([](int& v) { ++v; });
    };
    tolvane::testing::EndingThread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter.get(), 20000);
}

TEST(Protected, WholeValueAndMemberAssignment) {
    struct Pair {
        int a = 0;
        std::string b;
    };
    Protected<Pair> box(Pair{1, "one"});
    box.set(&Pair::a, 2);
    EXPECT_EQ(box.get(&Pair::a), 2);
    EXPECT_EQ(box.get(&Pair::b), "one");
    box.set(Pair{3, "three"});
    EXPECT_EQ(box.get().b, "three");
}

TEST(Protected, AppendAndIndependentBoxes) {
    Protected<std::vector<int>> one(std::vector<int>{1});
    Protected<std::vector<int>> two(std::vector<int>{1});
    one.appendContentsOf(std::vector<int>{});
    EXPECT_EQ(one.get(), std::vector<int>{1});
    one.append(2);
    one.appendContentsOf(std::vector<int>{3, 4});
    EXPECT_EQ(one.get(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(two.get(), std::vector<int>{1});
}

// Misuse ends the process with a message instead of hanging it; every build
// of this project keeps assertions, so the checks are always on.
TEST(LockDeathTest, UnfairLockMisuseEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer reports each misuse itself, as the fault it is";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            UnfairLock lock;
            lock.lock();
            lock.lock();
        },
        "UnfairLock taken again by the thread that holds it");
    EXPECT_DEATH(
        {
            Protected<int> box(1);
            box.read([&](const int&) { return box.get(); });
        },
        "UnfairLock taken again by the thread that holds it");
    EXPECT_DEATH(
        {
            UnfairLock lock;
            lock.unlock();
        },
        "UnfairLock released by a thread that does not hold it");
    EXPECT_DEATH(
        {
            UnfairLock lock;
            lock.lock();
            tolvane::testing::EndingThread([&] { lock.unlock(); }).join();
        },
        "UnfairLock released by a thread that does not hold it");
}
