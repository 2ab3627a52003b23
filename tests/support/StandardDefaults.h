#pragma once
// The settings store UserDefaults::standard() gives while one of these
// lives: a test (a local in its body) or a fixture (a member) holds it, and
// however the test ends, a failed ASSERT returning early included, the next
// test finds the store as it was. Guards nest: the one that ends gives the
// store back to the guard before it, or to the user's file when none is left.
//
//   const tolvane::testing::StandardDefaults standard;            // an empty store in memory
//   const tolvane::testing::StandardDefaults standard{defaults};  // the test's own
//
// Tests set the standard store through this alone: the suite's
// tests.OnlyTheGuardSetsTheStandardSettings fails on any other caller of
// setStandardForTesting under tests/.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/UserDefaults.h"

namespace tolvane::testing {

class StandardDefaults {
public:
    explicit StandardDefaults(std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory())
        : defaults_(std::move(defaults)) {
        std::lock_guard lock(mutex());
        held().push_back(this);
        UserDefaults::setStandardForTesting(defaults_);
    }
    ~StandardDefaults() {
        std::lock_guard lock(mutex());
        auto& guards = held();
        guards.erase(std::find(guards.begin(), guards.end(), this));
        UserDefaults::setStandardForTesting(guards.empty() ? nullptr : guards.back()->defaults_);
    }
    StandardDefaults(const StandardDefaults&) = delete;
    StandardDefaults& operator=(const StandardDefaults&) = delete;

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    static std::vector<const StandardDefaults*>& held() {
        static std::vector<const StandardDefaults*> guards;
        return guards;
    }
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }

    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace tolvane::testing
