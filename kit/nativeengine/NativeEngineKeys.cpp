// Keys and hardware buttons: the Mac's keys passed on live, held key
// presses, and the device's buttons pressed for as long as their own press
// lasts.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"
#include "typing/HIDButtons.h"
#include "typing/HIDKeyMap.h"

namespace tolvane {

// Sends keys and buttons to the device by two routes: a live one that passes on each down or up as
// it comes, and a timed one where a single call does the down, the wait and the up. The live route
// drops input when there is no session or the key code has no usage; the timed one starts from a
// ready session and throws once that is lost. Where the remote takes button input, a usage that
// TVRemote maps goes out as a button instead of a key. Both record the input's time under the
// lock, then notify the picture surface after releasing it.
void NativeEngine::key(const KeyInput& input) {
    auto session = liveSession();
    if (!session) return;
    const auto usage = HIDKeyMap::usageForMacKeyCode(input.keyCode);
    if (!usage) return;
    const double now = hostMediaTime();
    state_->lock_.around([&] {
        if (input.isDown) state_->inputBegan_ = now;
        state_->lastInput_ = now;
    });
    state_->video_->noteInput();
    const auto remote = state_->device_.isTV() && state_->remoteInput_ == TVRemote::Input::buttons
                            ? TVRemote::remoteUsage(*usage)
                            : std::nullopt;
    session->use([&](NativeBridge::Handle handle) {
        if (remote)
            state_->bridge_.button(handle, remote->first, remote->second, input.isDown);
        else
            state_->bridge_.key(handle, *usage, input.isDown);
    });
}

void NativeEngine::pressFor(NativeSession& session, double seconds,
                            const std::function<void(NativeBridge::Handle, bool)>& put) {
    // A false result from use means put never ran, so either edge of the press can end it with an
    // error.
    auto putOn = [&](bool down) {
        // The session went away under the press.
        if (!session.use([&](NativeBridge::Handle handle) { put(handle, down); })) throw CancellationError();
    };
    markInput();
    putOn(true);
    pause(seconds);
    putOn(false);
    // The press ends: the last input is now, and the picture is told.
    const double now = hostMediaTime();
    state_->lock_.around([&] { state_->lastInput_ = now; });
    state_->video_->noteInput();
    requireLink();
}

void NativeEngine::press(std::uint32_t keyUsage, double seconds) {
    auto session = readySession();
    const auto remote =
        state_->remoteInput_ == TVRemote::Input::buttons ? TVRemote::remoteUsage(keyUsage) : std::nullopt;
    pressFor(*session, seconds, [&](NativeBridge::Handle handle, bool down) {
        if (remote)
            state_->bridge_.button(handle, remote->first, remote->second, down);
        else
            state_->bridge_.key(handle, keyUsage, down);
    });
}

void NativeEngine::press(HardwareButton button) {
    if (state_->device_.isTV()) return pressRemoteButton(button);
    auto session = readySession();
    const auto pressed = HIDButtons::usage(button, state_->device_.isWatch());
    // The cast keeps the fraction: 150 ms gives 0.15 s, where a whole-number division would give
    // 0.
    pressFor(*session, static_cast<double>(pressed.holdMilliseconds) / 1000,
             [&](NativeBridge::Handle handle, bool down) {
                 state_->bridge_.button(handle, pressed.usagePage, pressed.usage, down);
             });
}

}  // namespace tolvane
