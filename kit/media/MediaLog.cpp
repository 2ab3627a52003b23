#include "media/MediaLog.h"

#include <mutex>

namespace tolvane::MediaLog {

namespace {
std::mutex mediaLogLock;
// Lives for the whole process, so lines reported while it ends still land.
std::function<void(std::string_view)>& mediaLogReceiver() {
    static auto* receiver = new std::function<void(std::string_view)>;
    return *receiver;
}
}  // namespace

void error(std::string_view line) {
    std::function<void(std::string_view)> receiver;
    {
        std::lock_guard guard(mediaLogLock);
        receiver = mediaLogReceiver();
    }
    if (receiver) receiver(line);
}

void setErrorReceiver(std::function<void(std::string_view)> receiver) {
    std::lock_guard guard(mediaLogLock);
    mediaLogReceiver() = std::move(receiver);
}

}  // namespace tolvane::MediaLog
