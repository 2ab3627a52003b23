/*
 * Works through a queue of texts and inputs in a run that type() starts and that suspends itself
 * between steps. runNext() takes steps from the front, and typed() or the delay's callback enters
 * it again. running_ stays true across those waits, so submit() queues behind them instead of
 * acting at once.
 */
#include "mirror/OrderedDeviceInput.h"

#include <algorithm>

#include "foundation/Task.h"

namespace tolvane {

OrderedDeviceInput::OrderedDeviceInput(TypeText typeText, std::function<void(std::exception_ptr)> failed, Now now,
                                       After after)
    : typeText_(std::move(typeText)), failed_(std::move(failed)), now_(std::move(now)), after_(std::move(after)) {}

void OrderedDeviceInput::submit(Action action) {
    if (idle()) {
        action();
        return;
    }
    steps_.push_back(Input{std::move(action), now_()});
}

void OrderedDeviceInput::type(const std::string& text) {
    // Only the last step is joined: "a", a touch, then "b" stay three steps, keeping the touch
    // between the texts.
    if (!steps_.empty())
        if (auto* last = std::get_if<Text>(&steps_.back())) {
            last->text += text;
            if (onChange) onChange();
            return;
        }
    steps_.push_back(Text{text});
    if (onChange) onChange();
    if (running_) return;
    running_ = true;
    lastAt_ = 0;
    afterText_ = true;
    runNext();
}

std::string OrderedDeviceInput::pendingText() const {
    std::string pending = typing_.value_or(std::string());
    for (const auto& step : steps_)
        if (const auto* text = std::get_if<Text>(&step)) pending += text->text;
    return pending;
}

// One step at a time; a text or a gap hands the thread back and the run
// continues from its callback, so events keep arriving meanwhile and queue
// behind what runs.
void OrderedDeviceInput::runNext() {
    while (!steps_.empty()) {
        if (auto* text = std::get_if<Text>(&steps_.front())) {
            typing_ = std::move(text->text);
            steps_.pop_front();
            if (onChange) onChange();
            if (willType) willType();
            auto self = shared_from_this();  // a run keeps its queue alive
            // A copy, since typed() clears typing_ and would do so mid-call if the callback came
            // before typeText_ returned.
            const std::string typing = *typing_;
            typeText_(typing, [self](std::exception_ptr error) { self->typed(error); });
            return;
        }
        auto& input = std::get<Input>(steps_.front());
        const double at = input.at;
        // After a text, inputs stamped 10, 10.2 and 18 wait 0, 0.2 and 5 seconds. lastAt_ has not
        // moved when the callback returns, so gapWaited_ keeps the same gap from being waited
        // twice.
        if (!afterText_ && at > lastAt_ && !gapWaited_) {
            gapWaited_ = true;
            auto self = shared_from_this();
            after_(std::min(longestGap, at - lastAt_), [self] { self->runNext(); });
            return;
        }
        gapWaited_ = false;
        // Moved out first, as pop_front destroys the step that input refers to.
        Action action = std::move(input.action);
        steps_.pop_front();
        action();
        lastAt_ = at;
        afterText_ = false;
    }
    running_ = false;
}

void OrderedDeviceInput::typed(std::exception_ptr error) {
    // A failure or cancellation does not end the run; the steps behind it still follow.
    if (error && !isCancellation(error) && failed_) failed_(error);
    if (didType) didType();
    typing_.reset();
    if (onChange) onChange();
    lastAt_ = 0;
    afterText_ = true;
    runNext();
}

}  // namespace tolvane
