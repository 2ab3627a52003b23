// The clipboard: replacing its text, copying the selection and pasting the
// Mac's text, the paste permission a simulator can't ask the user for, and
// the task that gives back the text a paste replaced.
#include <algorithm>
#include <chrono>
#include <string>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorBackend.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

// The C key of a US keyboard.
constexpr std::uint16_t usC = 6;
// How old a keyboard read may be to find the C key.
constexpr double copyRouteReuse = 5;
constexpr std::chrono::milliseconds restoreWaitStep{20};

}  // namespace

void SimulatorEngine::requireClipboard() const {
    if (platform_ == SimulatorPlatform::tvOS)
        throw TolvaneError(device_.name + " is an Apple TV: tvOS has no clipboard to read or set here. type_text "
                                          "types into the focused field.",
                           ToolErrorCode::unsupported, false);
}

void SimulatorEngine::setPasteboard(const std::string& text) {
    requireClipboard();
    Simctl::setPasteboard(device_.udid.text(), text);
}

// ---- The paste permission -------------------------------------------------------------

void SimulatorEngine::allowPasting() {
    if (platform_ != SimulatorPlatform::iOS) return;
    try {
        const auto granted = backend_->allowFrontmostPasting(device_.udid.text());
        if (!granted) return;
        lock_.around([&] { pastingApp_ = *granted; });
        Log::info(tag() + " " + *granted + " may now paste from other apps (a simulator can't ask \"Allow Paste?\")");
    } catch (const std::exception& error) {
        Log::info(tag() + " paste permission: " + displayDescription(error));
    }
}

bool SimulatorEngine::grantRefusedPastes(Clock::WallTime since) {
    if (platform_ != SimulatorPlatform::iOS) return false;
    sleep(refusalWait_);
    const auto asking = lock_.around([&] { return pastingApp_; });
    if (!asking) return false;
    try {
        const auto apps = backend_->allowRefusedPasting(since, device_.udid.text(), *asking);
        if (apps.empty()) return false;
        std::string joined;
        for (const auto& app : apps) joined += (joined.empty() ? "" : ", ") + app;
        Log::info(tag() + " " + joined + " refused a paste: may now paste from other apps");
        return true;
    } catch (const std::exception& error) {
        Log::info(tag() + " paste refusals: " + displayDescription(error));
        return false;
    }
}

// ---- Giving the earlier text back ---------------------------------------------------

void SimulatorEngine::restorePasteboard(const std::weak_ptr<SimulatorEngine>& engine, const std::string& text,
                                        const Uuid& id, double delay) {
    sleep(std::max(delay, 0.0));
    if (this_task::isCancelled()) return;
    const auto self = engine.lock();
    if (!self) return;
    try {
        Simctl::setPasteboard(self->device_.udid.text(), text);
    } catch (const std::exception& error) {
        Log::info(self->tag() + " clipboard not given back: " + displayDescription(error));
    }
    self->lock_.around([&] { self->forgetClipboardBefore(id); });
}

void SimulatorEngine::forgetClipboardBefore(const Uuid& id) {
    if (clipboardBefore_ && clipboardBefore_->id == id) clipboardBefore_.reset();
}

void SimulatorEngine::waitForPendingRestore() {
    const auto restore = lock_.around([&]() -> std::optional<Task<>> {
        if (!clipboardBefore_) return std::nullopt;
        return clipboardBefore_->restore;
    });
    if (!restore) return;
    // The restore ends within its delay and one clipboard command; a
    // cancelled caller stops waiting sooner.
    while (!restore->waitFor(restoreWaitStep)) this_task::checkCancellation();
}

void SimulatorEngine::awaitClipboardGivenBack() { waitForPendingRestore(); }

// ---- Moving text between the Mac and the simulator ----------------------------------

std::optional<std::string> SimulatorEngine::copySelection() {
    requireInput();
    requireClipboard();
    waitForPendingRestore();
    releaseModifiers();
    std::uint16_t cKey = usC;
    const auto route = keyboardRoute(copyRouteReuse);
    if (route && route->keys()) cKey = route->keys()->layout.shortcutKey("c").value_or(usC);
    press(HIDStroke{cKey, false, false}, true);
    sleep(copySettle_);
    auto copied = Simctl::pasteboard(device_.udid.text());
    if (copied.empty()) return std::nullopt;
    return copied;
}

void SimulatorEngine::pasteFromMac(const std::string& text) {
    if (platform_ != SimulatorPlatform::iOS) return type(text);
    if (text.empty()) return;
    requireInput();
    waitForPendingRestore();
    releaseModifiers();
    paste(text, false, std::nullopt);
}

}  // namespace tolvane
