#pragma once
// The turn of a device's input: the gestures, typing and key presses of one
// call at a time, so that another call's input never goes between them (a
// finger moved mid-swipe, characters typed between a fill's).
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvane {

class InputTurns;

// A thread's hold on a device's input turn, from take() until it is
// released or destroyed. Move-only; released on the thread that took it,
// as the turn is that thread's: a release on another thread ends the
// process, as a lock's misuse does.
class [[nodiscard]] InputHold {
  public:
    InputHold() = default;
    InputHold(InputHold&& other) noexcept;
    InputHold& operator=(InputHold&& other) noexcept;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
    ~InputHold();

    // Lets the turn go now (once); nothing for a hold released already.
    void release();
    bool holds() const { return turns_ != nullptr; }

  private:
    friend class InputTurns;
    explicit InputHold(InputTurns& turns) : turns_(&turns) {}

    InputTurns* turns_ = nullptr;
};

// One device's turn. The thread that holds it takes it again at once: a
// gesture made of others, or a fill's tap and typing inside its hold.
class InputTurns {
  public:
    InputTurns() = default;
    // A turn is its own device's: a copied engine starts with a free one of
    // its own, and assigning leaves each with its own.
    InputTurns(const InputTurns&) : InputTurns() {}
    InputTurns& operator=(const InputTurns&) { return *this; }

    // Waits while another thread holds the turn. A task cancelled meanwhile
    // stops waiting: CancellationError, the turn not taken.
    InputHold take();

  private:
    friend class InputHold;
    void release();

    std::mutex mutex_;
    std::condition_variable freed_;
    std::thread::id holder_;  // guarded by mutex_
    int depth_ = 0;           // guarded by mutex_: takes not yet released
};

}  // namespace tolvane
