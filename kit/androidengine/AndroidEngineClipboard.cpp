// The device's clipboard, read and set over the mirror's control channel:
// a read waits for the device's clipboard message, a write for the
// acknowledgement of its sequence number.
#include <chrono>

#include "android/AndroidBackend.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

// The largest text a set-clipboard message may carry is one byte shorter.
constexpr std::size_t clipboardLimit = 262'130;
constexpr double writeWait = 5.0;
// From this API level on the device pastes a clipboard it was given.
constexpr std::int64_t pastesFromLevel = 24;

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// Removes the entry under `id` under the engine's lock; the caller resumes
// what it took, outside the lock. Whoever takes an entry resumes it: every
// later taker finds nothing.
template <class T>
std::optional<Waiter<T>> take(UnfairLock& lock, std::map<std::uint64_t, Waiter<T>>& table, std::uint64_t id) {
    return lock.around([&]() -> std::optional<Waiter<T>> {
        auto entry = table.find(id);
        if (entry == table.end()) return std::nullopt;
        auto waiter = std::move(entry->second);
        table.erase(entry);
        return waiter;
    });
}

}  // namespace

void AndroidEngine::checkClipboardSize(const std::string& text) {
    if (text.size() >= clipboardLimit)
        throw TolvaneError::localized(LocalizedString("That's too much text for the clipboard"), std::nullopt, false);
}

PasteboardContents AndroidEngine::readClipboard(bool copyKey) {
    requireInputReady();
    const Waiter<std::string> reader;
    const double wait = lock_.around([&] { return clipboardWait_; });
    const std::uint64_t id = lock_.around([&] {
        const std::uint64_t number = ++clipboardReads_;
        clipboardReaders_.emplace(number, reader);
        return number;
    });
    try {
        backend_->send(ScrcpyProtocol::getClipboard(copyKey ? 1 : 0));
    } catch (...) {
        // Answered meanwhile (or failed by the connection's end): that stands.
        if (take(lock_, clipboardReaders_, id)) throw;
        return PasteboardContents{nonEmpty(reader.wait()), std::nullopt, std::nullopt};
    }
    // A device that doesn't answer leaves the clipboard without text.
    Task<>::detached(
        [engine = weak_from_this(), id, wait] {
            this_task::sleep(seconds(wait));
            auto self = engine.lock();
            if (!self) return;
            if (auto pending = take(self->lock_, self->clipboardReaders_, id)) pending->resolve("");
        },
        "tolvane.android.clipboard");
    return PasteboardContents{nonEmpty(reader.wait()), std::nullopt, std::nullopt};
}

std::optional<std::string> AndroidEngine::nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

void AndroidEngine::setClipboard(const std::string& text, bool paste) {
    requireInputReady();
    checkClipboardSize(text);
    const std::uint64_t sequence = lock_.around([&] { return ++clipboardSequence_; });
    const Waiter<bool> writer;
    lock_.around([&] { clipboardWaiters_.emplace(sequence, writer); });
    try {
        backend_->send(ScrcpyProtocol::setClipboard(sequence, paste, text));
    } catch (...) {
        if (take(lock_, clipboardWaiters_, sequence)) throw;
        writer.wait();
        return;
    }
    Task<>::detached(
        [engine = weak_from_this(), sequence] {
            this_task::sleep(seconds(writeWait));
            auto self = engine.lock();
            if (!self) return;
            if (auto pending = take(self->lock_, self->clipboardWaiters_, sequence))
                pending->fail(std::make_exception_ptr(TolvaneError::localized(
                    LocalizedString("%@ didn't answer about its clipboard", {self->device_.name}))));
        },
        "tolvane.android.clipboard");
    writer.wait();
}

PasteboardContents AndroidEngine::pasteboard() {
    return readClipboard(false);
}

void AndroidEngine::setPasteboard(const std::string& text) {
    setClipboard(text, false);
}

std::optional<std::string> AndroidEngine::copySelection() {
    noteInput();
    // The copy key makes the device copy its selection before it answers.
    return readClipboard(true).text;
}

void AndroidEngine::pasteFromMac(const std::string& text) {
    if (text.empty()) return;
    requireInputReady();
    checkClipboardSize(text);
    wakePhone();
    noteInput();
    const auto level = sdkLevel();
    if (!level || *level >= pastesFromLevel) {
        setClipboard(text, true);
        noteInput();
        return;
    }
    setClipboard(text, false);
    type(text);
}

}  // namespace tolvane
