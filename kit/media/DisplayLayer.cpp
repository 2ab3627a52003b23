#include "media/DisplayLayer.h"

namespace tolvane {

void DisplayLayer::enqueue(const DisplaySample& sample) {
    {
        std::lock_guard guard(mutex_);
        if (status_ == Status::failed) return;
        status_ = Status::rendering;
        shown_ = sample;
        ++samplesShown_;
    }
    shownChanged.emit();
}

void DisplayLayer::flush(bool removingImage) {
    bool blanked = false;
    {
        std::lock_guard guard(mutex_);
        if (status_ == Status::failed) status_ = Status::unknown;
        if (removingImage && shown_) {
            shown_.reset();
            blanked = true;
        }
        ++flushes_;
    }
    if (blanked) shownChanged.emit();
}

DisplayLayer::Status DisplayLayer::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

void DisplayLayer::fail() {
    std::lock_guard guard(mutex_);
    status_ = Status::failed;
}

std::optional<DisplaySample> DisplayLayer::shown() const {
    std::lock_guard guard(mutex_);
    return shown_;
}

std::uint64_t DisplayLayer::samplesShown() const {
    std::lock_guard guard(mutex_);
    return samplesShown_;
}

std::uint64_t DisplayLayer::flushes() const {
    std::lock_guard guard(mutex_);
    return flushes_;
}

}  // namespace tolvane
