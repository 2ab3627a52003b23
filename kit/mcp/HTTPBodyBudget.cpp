/*
 * Keeps one mutex-guarded count of bytes held, which take() raises up to the capacity and
 * giveBack() lowers.
 */
#include "mcp/HTTPBodyBudget.h"

#include <algorithm>

namespace tolvane {

bool HTTPBodyBudget::take(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    // Subtracting avoids overflow in held_ + bytes: with capacity 100 and 70 held, 30 fits and 31
    // doesn't.
    if (bytes > capacity_ || held_ > capacity_ - bytes) return false;
    held_ += bytes;
    return true;
}

void HTTPBodyBudget::giveBack(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    // Clamped, since an unsigned count would wrap below zero and block later takes.
    held_ -= std::min(bytes, held_);
}

void HTTPBodyBudget::setCapacity(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    // If this falls below held_, take() refuses until enough is given back.
    capacity_ = bytes;
}

std::size_t HTTPBodyBudget::held() const {
    std::lock_guard guard(mutex_);
    return held_;
}

std::size_t HTTPBodyBudget::capacity() const {
    std::lock_guard guard(mutex_);
    return capacity_;
}

void HTTPBodyBudget::setStallSeconds(std::optional<double> seconds) {
    std::lock_guard guard(mutex_);
    stallSeconds_ = seconds;
}

std::optional<double> HTTPBodyBudget::stallSeconds() const {
    std::lock_guard guard(mutex_);
    return stallSeconds_;
}

}  // namespace tolvane
