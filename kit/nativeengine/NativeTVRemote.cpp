// An Apple TV has no touchscreen: the mirror's clicks, swipes and scrolls
// and the tools' gestures become presses of the remote's buttons. What the
// mirror asks for is queued and played one action after another; a click
// walks the focus onto the element under the pointer when the accessibility
// tree can be read, and is a plain select when it can't.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

// How long each of the remote's presses is held.
constexpr double remotePressHold = 0.06;
// Pauses after each press of a run: one arrow pressed several times, a
// scroll's arrows, and the presses of a tool's swipe.
constexpr double remoteRepeatGap = 0.08;
constexpr double remoteScrollGap = 0.05;
constexpr double remoteSwipeGap = 0.12;
// A touch that ends closer than this (in picture fractions) to where it
// began is a click.
constexpr double remoteClickRadius = 0.03;
// How long a click waits for a first tree, and for how long after a miss
// clicks don't wait again.
constexpr auto remoteTreeWait = std::chrono::milliseconds(2500);
constexpr double remoteTreeQuiet = 30;

constexpr std::uint32_t remoteConsumerPage = 0x0C;

}  // namespace

void NativeEngine::enqueueRemoteAction(std::function<void(NativeEngine&)> action) {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    // Taking the last action and putting the new one in its place is one
    // step, so actions queued from two threads still run in queue order.
    state_->lock_.around([&] {
        Task<> before = std::move(state_->remote_.chain);
        state_->remote_.chain = Task<>::spawn(
            [weak, before, action = std::move(action)]() mutable {
                before.wait();
                before = Task<>();
                auto self = weak.lock();
                if (!self) return;
                try {
                    action(*self);
                } catch (const std::exception& error) {
                    Log::info(self->logPrefix() + "remote: " + displayDescription(error));
                }
            },
            "tolvane.native.remote");
    });
}

void NativeEngine::click(NormalizedPoint at) {
    try {
        if (hasTreeForClicks())
            moveRemoteFocus(at, remotePressHold, true);
        else
            press(TVRemote::selectKey, remotePressHold);
    } catch (const std::exception& error) {
        Log::info(logPrefix() + "click: " + displayDescription(error));
    }
}

bool NativeEngine::hasTreeForClicks() {
    const double now = hostMediaTime();
    const auto [cached, missedAt] = state_->lock_.around(
        [&] { return std::pair(state_->accessibility_.has_value(), state_->remote_.treeMissedAt); });
    if (cached) return true;
    if (missedAt && now - *missedAt < remoteTreeQuiet) return false;

    // A tree asked for now, or none after the wait; whichever comes first
    // counts. The request isn't cancelled: a late tree still fills the cache.
    Waiter<bool> answer;
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    Task<>::detached(
        [weak, answer] {
            bool got = false;
            if (auto self = weak.lock()) {
                try {
                    self->accessibilityTree(false);
                    got = true;
                } catch (const std::exception&) {
                }
            }
            answer.resolve(got);
        },
        "tolvane.native.remote-tree");
    const auto got = answer.waitFor(remoteTreeWait);
    if (got && *got) return true;
    state_->lock_.around([&] { state_->remote_.treeMissedAt = now; });
    Log::info(logPrefix() +
              "no accessibility tree from the Apple TV yet: a click is the remote's Select; the arrow keys move the "
              "focus");
    return false;
}

void NativeEngine::pressArrow(TVRemote::Arrow arrow, int times) {
    for (int i = 0; i < times; ++i) {
        try {
            press(TVRemote::usage(arrow), remotePressHold);
        } catch (const std::exception&) {
            // The next press may still go out.
        }
        pause(remoteRepeatGap);
    }
}

void NativeEngine::pressArrows(const std::vector<TVRemote::Arrow>& arrows) {
    for (const auto arrow : arrows) {
        try {
            press(TVRemote::usage(arrow), remotePressHold);
        } catch (const std::exception&) {
        }
        pause(remoteScrollGap);
    }
}

void NativeEngine::remoteTouch(TouchPhase phase, NormalizedPoint at) {
    switch (phase) {
        case TouchPhase::began:
            state_->lock_.around([&] { state_->remote_.touchStart = at; });
            return;
        case TouchPhase::moved: return;
        case TouchPhase::cancelled:
            state_->lock_.around([&] { state_->remote_.touchStart.reset(); });
            return;
        case TouchPhase::ended: break;
    }
    const auto start =
        state_->lock_.around([&] { return std::exchange(state_->remote_.touchStart, std::nullopt); });
    if (!start) return;
    if (std::hypot(at.x - start->x, at.y - start->y) < remoteClickRadius) {
        enqueueRemoteAction([at](NativeEngine& engine) { engine.click(at); });
        return;
    }
    if (const auto presses = TVRemote::arrowPresses(*start, at)) {
        const auto arrow = presses->arrow;
        const int count = presses->count;
        enqueueRemoteAction([arrow, count](NativeEngine& engine) { engine.pressArrow(arrow, count); });
    }
}

void NativeEngine::remoteScroll(Vector delta, ScrollPhase phase) {
    const auto arrows =
        state_->lock_.around([&] { return TVRemote::arrowPresses(delta, phase, state_->remote_.scroll); });
    if (!arrows.empty()) enqueueRemoteAction([arrows](NativeEngine& engine) { engine.pressArrows(arrows); });
}

void NativeEngine::moveRemoteFocus(NormalizedPoint to, double selectHold, bool clicked) {
    // The walk reads current trees, presses keys as the remote's (its
    // buttons when the engine sends those) and waits for the screen to
    // settle after each arrow.
    class Driver : public TVRemote::Driver {
    public:
        explicit Driver(NativeEngine& engine) : engine_(engine) {}
        AccessibilityTree currentTree() override { return engine_.accessibilityTree(true); }
        void press(std::uint32_t keyUsage, double seconds) override { engine_.press(keyUsage, seconds); }
        void settle() override { engine_.settle(); }

    private:
        NativeEngine& engine_;
    } driver(*this);
    TVRemote::moveFocus(state_->device_, to, driver, screenPoints(), selectHold, clicked);
}

void NativeEngine::remoteSwipe(const std::vector<NormalizedPoint>& path) {
    const auto presses = TVRemote::arrowPresses(path);
    if (!presses || presses->count <= 0) return;
    for (int i = 0; i < presses->count; ++i) {
        if (i > 0) pause(remoteSwipeGap);
        press(TVRemote::usage(presses->arrow), remotePressHold);
    }
}

void NativeEngine::pressRemoteButton(HardwareButton button) {
    auto session = readySession();
    std::uint32_t usage = 0;
    double hold = 0.08;
    switch (button) {
        // Select and menu are keys the remote's buttons stand for.
        case HardwareButton::select: return press(TVRemote::selectKey, remotePressHold);
        case HardwareButton::menu: return press(TVRemote::menuKey, remotePressHold);
        case HardwareButton::lock:
            throw TolvaneError(AgentText(std::string(
                "Apple TV's remote has no Lock button: home is the TV button, select and menu click and go back")));
        case HardwareButton::home: usage = 0x40; break;
        case HardwareButton::volumeUp: usage = 0xE9; break;
        case HardwareButton::volumeDown: usage = 0xEA; break;
        case HardwareButton::mute: usage = 0xE2; break;
        case HardwareButton::siri: usage = 0xCF; hold = 1.2; break;
        case HardwareButton::playPause: usage = 0xCD; break;
    }
    pressFor(*session, hold, [&](NativeBridge::Handle handle, bool down) {
        state_->bridge_.button(handle, remoteConsumerPage, usage, down);
    });
}

}  // namespace tolvane
