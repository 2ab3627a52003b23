#pragma once
// Keeps one mirror view's input in the order the user gave it. Typing
// composed text on a device takes a while and ends later; everything done
// meanwhile (touches, keys, presses) waits in a queue and is replayed after
// the text with the spacing it had, each gap at most 5 seconds. With nothing
// being typed, input goes to the device at once.
//
// Main thread only. The owner supplies the clock, the delay, and the typing
// itself, which starts the text on the device and reports its end on the
// main thread.
//
//   input->submit([engine, at] { engine->touch(TouchPhase::began, at, time); });
//   input->type("こんにちは");
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvane {

class OrderedDeviceInput : public std::enable_shared_from_this<OrderedDeviceInput> {
  public:
    using Action = std::function<void()>;
    // Types one text; calls `done` on the main thread once it ended, with
    // the error when it failed.
    using TypeText = std::function<void(const std::string& text, std::function<void(std::exception_ptr)> done)>;
    // Monotonic seconds.
    using Now = std::function<double()>;
    // Runs the work on the main thread after that many seconds.
    using After = std::function<void(double seconds, std::function<void()> work)>;

    struct Input {
        Action action;
        double at = 0;  // when it was queued
    };
    struct Text {
        std::string text;
    };
    using Step = std::variant<Input, Text>;

    OrderedDeviceInput(TypeText typeText, std::function<void(std::exception_ptr)> failed, Now now, After after);

    // Around each text: the owner lifts held modifiers and presses them again.
    std::function<void()> willType;
    std::function<void()> didType;  // also after a failure
    // The text still to be typed may have changed.
    std::function<void()> onChange;

    // Carries the action out at once when nothing is queued or running;
    // else queues it, stamped with the time now.
    void submit(Action action);
    // Queues a text, joined to a text queued last, and starts the run.
    void type(const std::string& text);

    bool running() const { return running_; }
    bool idle() const { return !running_ && steps_.empty(); }
    const std::deque<Step>& steps() const { return steps_; }
    // What the device has still to receive of the composed text.
    std::string pendingText() const;

    // The longest gap kept between two replayed inputs.
    static constexpr double longestGap = 5;

  private:
    void runNext();
    void typed(std::exception_ptr error);

    TypeText typeText_;
    std::function<void(std::exception_ptr)> failed_;
    Now now_;
    After after_;
    std::deque<Step> steps_;
    bool running_ = false;
    std::optional<std::string> typing_;
    double lastAt_ = 0;
    bool afterText_ = true;
    bool gapWaited_ = false;  // the front input has waited its gap
};

}  // namespace tolvane
