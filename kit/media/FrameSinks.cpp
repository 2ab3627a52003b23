#include "media/FrameSinks.h"

#include <algorithm>

#include "media/FrameSink.h"

namespace tolvane {

// A held sink and the lock its calls run under: removing the sink takes the
// lock, so no call is under way once it is marked gone. The lock is
// recursive so that a sink may remove itself from within its own append.
struct FrameSinks::Entry {
    std::recursive_mutex calling;
    std::shared_ptr<FrameSink> sink;  // none once removed

    // A send holds the list it took, so it may reach an entry removed since
    // (by another thread, or by an earlier sink of this very send): the
    // entry's own call is the only way to its sink, and finds it gone.
    void deliver(const MirrorFrame& frame) {
        std::lock_guard guard(calling);
        if (sink) sink->append(frame);
    }
};

FrameSinks::FrameSinks() : entries_(std::make_shared<const Entries>()) {}

FrameSinks::~FrameSinks() = default;

std::shared_ptr<const FrameSinks::Entries> FrameSinks::entries() const {
    std::lock_guard guard(mutex_);
    return entries_;
}

void FrameSinks::add(std::shared_ptr<FrameSink> sink) {
    if (!sink) return;
    auto entry = std::make_shared<Entry>();
    entry->sink = std::move(sink);
    std::lock_guard guard(mutex_);
    const bool held = std::any_of(entries_->begin(), entries_->end(),
                                  [&](const std::shared_ptr<Entry>& e) { return e->sink == entry->sink; });
    if (held) return;
    auto next = std::make_shared<Entries>(*entries_);
    next->push_back(std::move(entry));
    entries_ = std::move(next);
}

void FrameSinks::remove(const std::shared_ptr<FrameSink>& sink) {
    if (!sink) return;
    std::shared_ptr<Entry> gone;
    {
        std::lock_guard guard(mutex_);
        const auto found = std::find_if(entries_->begin(), entries_->end(),
                                        [&](const std::shared_ptr<Entry>& e) { return e->sink == sink; });
        if (found == entries_->end()) return;
        gone = *found;
        auto next = std::make_shared<Entries>();
        next->reserve(entries_->size() - 1);
        for (const auto& e : *entries_)
            if (e != gone) next->push_back(e);
        entries_ = std::move(next);
    }
    // A send that took the list before the change may still reach the
    // entry: it finds the sink gone.
    std::shared_ptr<FrameSink> released;
    {
        std::lock_guard calling(gone->calling);
        released = std::move(gone->sink);
    }
}

std::vector<std::shared_ptr<FrameSink>> FrameSinks::sinks() const {
    // Read under the list's lock: only an entry taken out of the list has
    // its sink let go.
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<FrameSink>> list;
    list.reserve(entries_->size());
    for (const auto& entry : *entries_) list.push_back(entry->sink);
    return list;
}

void FrameSinks::send(const MirrorFrame& frame) const {
    const auto held = entries();
    for (const auto& entry : *held) entry->deliver(frame);
}

}  // namespace tolvane
