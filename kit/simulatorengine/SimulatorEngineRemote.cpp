// An Apple TV simulator has no touchscreen: taps become focus walks that end
// with select, swipes and the mirror's drags and scroll steps become presses
// of the remote's arrows (TVRemote holds the rules; this is how the engine
// presses and waits).
#include <cmath>

#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

constexpr double betweenSwipePresses = 0.12;
// A touch that ends closer than this (in screen fractions) to where it
// began is a click.
constexpr double clickRadius = 0.03;

}  // namespace

void SimulatorEngine::moveTVFocus(NormalizedPoint to, double selectHold, bool click) {
    // The walk reads the screen, presses keys as the remote's and waits for
    // the screen to settle after each arrow.
    class Driver : public TVRemote::Driver {
    public:
        explicit Driver(SimulatorEngine& engine) : engine_(engine) {}
        AccessibilityTree currentTree() override { return engine_.accessibilityTree(true); }
        void press(std::uint32_t keyUsage, double seconds) override { engine_.remoteKeyPress(keyUsage, seconds); }
        void settle() override { engine_.settle(); }

    private:
        SimulatorEngine& engine_;
    } driver(*this);
    TVRemote::moveFocus(device_, to, driver, screenPointSize(), selectHold, click);
}

void SimulatorEngine::tvSwipe(const std::vector<NormalizedPoint>& path) {
    const auto presses = TVRemote::arrowPresses(path);
    if (!presses) return;
    for (int press = 0; press < presses->count; ++press) {
        if (press > 0) sleep(betweenSwipePresses);
        remoteKeyPress(TVRemote::usage(presses->arrow));
    }
}

void SimulatorEngine::remoteTouch(TouchPhase phase, NormalizedPoint at) {
    switch (phase) {
        case TouchPhase::began: lock_.around([&] { remoteTouchStart_ = at; }); return;
        case TouchPhase::moved: return;
        case TouchPhase::cancelled: lock_.around([&] { remoteTouchStart_.reset(); }); return;
        case TouchPhase::ended: break;
    }
    const auto start = lock_.around([&] { return std::exchange(remoteTouchStart_, std::nullopt); });
    if (!start) return;
    if (std::hypot(at.x - start->x, at.y - start->y) < clickRadius) {
        enqueueInput([at](SimulatorEngine& engine) { engine.remoteClick(at); });
        return;
    }
    if (const auto presses = TVRemote::arrowPresses(*start, at)) {
        const std::vector<RemoteArrow> arrows(std::size_t(presses->count), presses->arrow);
        enqueueInput([arrows](SimulatorEngine& engine) { engine.pressArrows(arrows); });
    }
}

void SimulatorEngine::remoteScroll(Vector delta, ScrollPhase phase) {
    const auto arrows = lock_.around([&] { return TVRemote::arrowPresses(delta, phase, remoteScroll_); });
    if (!arrows.empty()) enqueueInput([arrows](SimulatorEngine& engine) { engine.pressArrows(arrows); });
}

}  // namespace tolvane
