/*
 * Keeps one process-wide pasteboard behind a mutex, making an in-memory one when it is asked for
 * and none is installed, and implements that in-memory kind. Each in-memory pasteboard guards its
 * contents with a mutex of its own. Writing a picture drops the text and the other way round, so
 * at most one of the two is held.
 */
#include "appmodel/HostPasteboard.h"

namespace tolvane {
namespace {

std::mutex& hostPasteboardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<HostPasteboard>& hostPasteboardInstalled() {
    static std::shared_ptr<HostPasteboard> installed;
    return installed;
}

}  // namespace

std::shared_ptr<HostPasteboard> HostPasteboard::general() {
    std::lock_guard lock(hostPasteboardMutex());
    auto& installed = hostPasteboardInstalled();
    // Also taken after setGeneral(nullptr), so the next caller gets a fresh, empty pasteboard.
    if (!installed) installed = std::make_shared<MemoryPasteboard>();
    return installed;
}

void HostPasteboard::setGeneral(std::shared_ptr<HostPasteboard> pasteboard) {
    std::lock_guard lock(hostPasteboardMutex());
    hostPasteboardInstalled() = std::move(pasteboard);
}

void MemoryPasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    image_.reset();
    string_.reset();
    // Counts even when nothing was held; the writes replace contents without counting.
    ++clears_;
}

void MemoryPasteboard::writeImage(std::shared_ptr<const RGBAImage> image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    string_.reset();
}

void MemoryPasteboard::writeString(const std::string& text) {
    std::lock_guard lock(mutex_);
    string_ = text;
    image_.reset();
}

std::shared_ptr<const RGBAImage> MemoryPasteboard::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::optional<std::string> MemoryPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return string_;
}

int MemoryPasteboard::clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

}  // namespace tolvane
