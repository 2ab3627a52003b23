#include "engine/InputTurns.h"

#include <cerrno>
#include <utility>

#include "foundation/Lock.h"
#include "foundation/Task.h"

namespace tolvane {

InputHold::InputHold(InputHold&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}

InputHold& InputHold::operator=(InputHold&& other) noexcept {
    if (this != &other) {
        release();
        turns_ = std::exchange(other.turns_, nullptr);
    }
    return *this;
}

InputHold::~InputHold() { release(); }

void InputHold::release() {
    if (auto* turns = std::exchange(turns_, nullptr)) turns->release();
}

InputHold InputTurns::take() {
    const auto self = std::this_thread::get_id();
    const auto takeIfFree = [&] {
        if (depth_ > 0 && holder_ != self) return false;
        holder_ = self;
        ++depth_;
        return true;
    };
    {
        const std::lock_guard lock(mutex_);
        if (takeIfFree()) return InputHold(*this);
    }
    bool cancelled = false;
    // Registered before the lock is taken (it runs at once in a cancelled
    // task), and dropped after it is let go.
    auto wake = this_task::onCancelWake(mutex_, freed_, cancelled);
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return cancelled || depth_ == 0; });
        if (takeIfFree()) return InputHold(*this);
    }
    throw CancellationError();
}

void InputTurns::release() {
    const std::lock_guard lock(mutex_);
    if (depth_ == 0 || holder_ != std::this_thread::get_id())
        detail::lockMisused("A device's input turn released on a thread that did not take it", EPERM);
    if (--depth_ > 0) return;
    holder_ = std::thread::id();
    freed_.notify_all();
}

}  // namespace tolvane
