// A value made anew by one thread while others read it: every read is a
// whole value, never older than one read before it, and a value replaced
// lives on for the readers still holding it, and no longer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Snapshot.h"

using namespace tolvane;

namespace {
struct Made {
    int number = 0;
    std::vector<int> copies;  // `number` again, many times: a torn value shows
};
std::shared_ptr<const Made> made(int number) {
    return std::make_shared<const Made>(Made{number, std::vector<int>(64, number)});
}
}  // namespace

TEST(Snapshot, ReadersAtOnceWithTheMakerSeeWholeValuesThatNeverGoBack) {
    Snapshot<Made> snapshot{made(0)};
    constexpr int last = 3000;
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            int seen = 0;
            while (seen < last) {
                const auto now = snapshot.get();
                for (const int copy : now->copies)
                    if (copy != now->number) failed = true;
                if (now->number < seen) failed = true;
                seen = now->number;
            }
        });
    for (int number = 1; number <= last; ++number) snapshot.set(made(number));
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(failed.load());
}

TEST(Snapshot, AReplacedValueLivesAsLongAsAReaderHoldsIt) {
    Snapshot<Made> snapshot{made(1)};
    auto held = snapshot.get();
    const std::weak_ptr<const Made> first = held;
    snapshot.set(made(2));
    EXPECT_EQ(held->number, 1);
    EXPECT_EQ(snapshot.get()->number, 2);
    held.reset();
    EXPECT_TRUE(first.expired());
}
