// Keys and hardware buttons: the Mac's keys passed on live, held key
// presses, and the device's buttons pressed for as long as their own press
// lasts.
#include "nativeengine/NativeEngine.h"

#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"
#include "typing/HIDButtons.h"
#include "typing/HIDKeyMap.h"

namespace tolvane {

namespace {

// A press ends: the last input is now, and the picture is told.
void endOfPress(UnfairLock& lock, double& lastInput, SampleBufferSurface& video) {
    const double now = hostMediaTime();
    lock.around([&] { lastInput = now; });
    video.noteInput();
}

}  // namespace

void NativeEngine::key(const KeyInput& input) {
    auto session = liveSession();
    if (!session) return;
    const auto usage = HIDKeyMap::usageForMacKeyCode(input.keyCode);
    if (!usage) return;
    const double now = hostMediaTime();
    lock_.around([&] {
        if (input.isDown) inputBegan_ = now;
        lastInput_ = now;
    });
    video_->noteInput();
    const auto remote = device_.isTV() && remoteInput_ == TVRemote::Input::buttons ? TVRemote::remoteUsage(*usage)
                                                                                  : std::nullopt;
    session->use([&](NativeBridge::Handle handle) {
        if (remote)
            bridge_.button(handle, remote->first, remote->second, input.isDown);
        else
            bridge_.key(handle, *usage, input.isDown);
    });
}

void NativeEngine::press(std::uint32_t keyUsage, double seconds) {
    auto session = readySession();
    const auto remote = remoteInput_ == TVRemote::Input::buttons ? TVRemote::remoteUsage(keyUsage) : std::nullopt;
    auto put = [&](bool down) {
        const bool live = session->use([&](NativeBridge::Handle handle) {
            if (remote)
                bridge_.button(handle, remote->first, remote->second, down);
            else
                bridge_.key(handle, keyUsage, down);
        });
        // The session went away under the press.
        if (!live) throw CancellationError();
    };
    markInput();
    put(true);
    pause(seconds);
    put(false);
    endOfPress(lock_, lastInput_, *video_);
}

void NativeEngine::press(HardwareButton button) {
    if (device_.isTV()) notBuiltYet("Pressing the remote's buttons");
    auto session = readySession();
    const auto pressed = HIDButtons::usage(button, device_.isWatch());
    auto put = [&](bool down) {
        if (!session->use([&](NativeBridge::Handle handle) {
                bridge_.button(handle, pressed.usagePage, pressed.usage, down);
            }))
            throw CancellationError();
    };
    markInput();
    put(true);
    pause(static_cast<double>(pressed.holdMilliseconds) / 1000);
    put(false);
    endOfPress(lock_, lastInput_, *video_);
}

}  // namespace tolvane
