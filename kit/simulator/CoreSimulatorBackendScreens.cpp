// The screen feed of the back end: the displays' callbacks, copies on their
// way to the engine, which display is mirrored, and following the panel a
// foldable simulator turns on.
#include <chrono>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/HingeDriver.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimDisplay.h"
#include "simulator/SimulatorFramebuffer.h"
#include "simulator/SimulatorHIDConnection.h"

namespace tolvane {

int quarterTurnsOfScreenOrientation(int orientation) {
    switch (orientation) {
        case 2: return 2;
        case 3: return 1;
        case 4: return 3;
        default: return 0;
    }
}

std::shared_ptr<CoreSimulatorBackend::ScreenFeed> CoreSimulatorBackend::feedOf(
    const std::shared_ptr<SimDisplay>& display) const {
    for (const auto& feed : screens_)
        if (feed->display == display) return feed;
    return nullptr;
}

int CoreSimulatorBackend::watchScreens(const std::vector<std::shared_ptr<SimDisplay>>& displays,
                                       const std::shared_ptr<SimDisplay>& active) {
    std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
    auto feeds = offload([&] {
        std::vector<std::shared_ptr<ScreenFeed>> made;
        for (const auto& display : displays) {
            auto feed = std::make_shared<ScreenFeed>();
            feed->display = display;
            const auto properties = display->readScreenProperties();
            feed->turns = properties ? quarterTurnsOfScreenOrientation(properties->orientation) : 0;
            feed->framebuffer = SimulatorFramebuffer::make(
                [weak, display](std::shared_ptr<const PixelBuffer> buffer, std::optional<double> drawnAt) {
                    if (auto self = weak.lock()) self->deliver(std::move(buffer), drawnAt, display);
                });
            made.push_back(std::move(feed));
        }
        return made;
    });
    lock_.around([&] { screens_ = feeds; });
    offload([&] { registerCallbacks(feeds); });
    for (const auto& feed : feeds)
        if (feed->display == active) return feed->turns;
    return 0;
}

void CoreSimulatorBackend::registerCallbacks(const std::vector<std::shared_ptr<ScreenFeed>>& feeds) {
    auto unregister = [this](const std::vector<std::shared_ptr<ScreenFeed>>& registered) {
        for (const auto& feed : registered) {
            try {
                CoreSimulator::catchingExceptions("stop watching the screen",
                                               [&] { feed->display->stopWatchingScreen(token_); });
            } catch (const std::exception&) {
            }
        }
    };
    std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
    std::vector<std::shared_ptr<ScreenFeed>> registered;
    for (const auto& feed : feeds) {
        auto display = feed->display;
        try {
            display->watchScreen(
                token_, callbackQueue_,
                [weak, display] {
                    if (auto self = weak.lock()) self->screenDrew(display);
                },
                [weak, display](std::shared_ptr<priv::Surface> surface) {
                    if (auto self = weak.lock()) self->surfaceChanged(display, std::move(surface));
                },
                [weak, display](const SimScreenProperties& properties) {
                    if (auto self = weak.lock()) self->propertiesChanged(display, properties.orientation);
                });
        } catch (...) {
            unregister(registered);
            throw;
        }
        registered.push_back(feed);
    }
    // stop() ran meanwhile: nothing is left to feed.
    if (!lock_.around([&] { return device_ != nullptr; })) unregister(registered);
}

void CoreSimulatorBackend::screenDrew(const std::shared_ptr<SimDisplay>& display) {
    bool otherDrew = false;
    auto framebuffer = lock_.around([&]() -> std::shared_ptr<SimulatorFramebuffer> {
        if (!display_ || display != display_) {
            otherDrewAt_ = hostMediaTime();
            otherDrew = true;
        }
        auto feed = feedOf(display);
        return feed ? feed->framebuffer : nullptr;
    });
    if (framebuffer) framebuffer->frameArrived(true);
    if (otherDrew) scheduleCheck();
}

void CoreSimulatorBackend::surfaceChanged(const std::shared_ptr<SimDisplay>& display,
                                          std::shared_ptr<priv::Surface> surface) {
    auto framebuffer = lock_.around([&]() -> std::shared_ptr<SimulatorFramebuffer> {
        auto feed = feedOf(display);
        if (!feed) return nullptr;
        feed->surface = surface;
        return feed->framebuffer;
    });
    if (framebuffer) framebuffer->replaceSurface(std::move(surface));
}

void CoreSimulatorBackend::propertiesChanged(const std::shared_ptr<SimDisplay>& display, int orientation) {
    const int turns = quarterTurnsOfScreenOrientation(orientation);
    auto handler = lock_.around([&]() -> std::function<void(int)> {
        auto feed = feedOf(display);
        if (!feed || feed->turns == turns) return nullptr;
        feed->turns = turns;
        if (display == display_ && events_) return events_->orientation;
        return nullptr;
    });
    if (handler) handler(turns);
}

void CoreSimulatorBackend::deliver(std::shared_ptr<const PixelBuffer> buffer, std::optional<double> drawnAt,
                                   const std::shared_ptr<SimDisplay>& display) {
    std::optional<SimulatorScreenEvents> events;
    std::shared_ptr<SimDisplay> inner;
    lock_.around([&] {
        events = events_;
        if (foldable_) inner = foldable_->inner;
    });
    if (!events) return;
    if (inner && events->panel) events->panel(buffer, display == inner);
    mirror_.around([&] {
        if (lock_.around([&] { return display == display_; }) && events->frame) events->frame(buffer, drawnAt);
    });
}

void CoreSimulatorBackend::redraw() {
    auto framebuffer = lock_.around([&]() -> std::shared_ptr<SimulatorFramebuffer> {
        auto feed = display_ ? feedOf(display_) : nullptr;
        return feed ? feed->framebuffer : nullptr;
    });
    if (framebuffer) framebuffer->frameArrived(false);
}

std::optional<FoldableScreens> CoreSimulatorBackend::foldableScreens() const {
    return lock_.around([&] { return foldable_; });
}

bool CoreSimulatorBackend::showsInner() const {
    return lock_.around([&] { return showsInner_; });
}

bool CoreSimulatorBackend::show(bool inner, const FoldableScreens& foldable, bool followed) {
    bool shown = false;
    callbackQueue_->sync([&] {
        std::function<void(int)> orientation;
        int turns = 0;
        std::shared_ptr<SimulatorFramebuffer> switchedTo;
        std::shared_ptr<HingeDriver> placed;
        mirror_.around([&] {
            const bool skipped = lock_.around([&] {
                if (followed && ((hinge_ && hinge_->isMoving()) || inner == showsInner_ || !foldable_)) return true;
                // Following the simulator leaves the hinge alone for a while
                // after the back end moved it.
                if (followed && hinge_ && (!lastHingeInput_ || hostMediaTime() - *lastHingeInput_ >= 2))
                    placed = hinge_;
                showsInner_ = inner;
                if (hid_) hid_->target.set(inner && foldable.innerScreenID ? *foldable.innerScreenID : 0);
                const auto& wanted = inner ? foldable.inner : foldable.cover;
                if (wanted != display_) {
                    display_ = wanted;
                    otherDrewAt_ = 0;
                    if (auto feed = feedOf(wanted)) {
                        switchedTo = feed->framebuffer;
                        turns = feed->turns;
                    }
                    if (events_) orientation = events_->orientation;
                }
                return false;
            });
            shown = !skipped;
            if (switchedTo && orientation) orientation(turns);
        });
        if (placed) placed->reset(inner ? 180.0 : 0.0, false);
        if (switchedTo) switchedTo->frameArrived(false);
    });
    return shown;
}

SimulatorDisplayInfo CoreSimulatorBackend::displayInfo() {
    auto device = lock_.around([&] { return device_; });
    if (!device) throw TolvaneError("Not connected to the simulator");
    return SimulatorDisplayInfo::read(*device);
}

void CoreSimulatorBackend::scheduleCheck() {
    const bool schedule = lock_.around([&] {
        if (!following_.valid() || checkSoon_) return false;
        checkSoon_ = true;
        return true;
    });
    if (!schedule) return;
    std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
    Task<>::spawn(
        [weak] {
            this_task::sleep(std::chrono::milliseconds(300));
            auto self = weak.lock();
            if (!self) return;
            self->lock_.around([&] { self->checkSoon_ = false; });
            self->checkPanels();
        },
        "tolvane.simulator.check");
}

void CoreSimulatorBackend::startFollowing() {
    std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
    auto loop = Task<>::spawn(
        [weak] {
            for (;;) {
                this_task::sleep(std::chrono::seconds(1));
                auto self = weak.lock();
                if (!self) return;
                self->checkPanels();
            }
        },
        "tolvane.simulator.follow");
    const bool stopped = lock_.around([&] {
        if (!device_) return true;
        following_ = loop;
        return false;
    });
    if (stopped) loop.cancel();
}

void CoreSimulatorBackend::checkPanels() {
    std::shared_ptr<SimDevice> device;
    std::optional<FoldableScreens> foldable;
    std::shared_ptr<priv::Surface> activeSurface, otherSurface;
    double otherDrewAt = 0;
    bool showsInner = false;
    const bool go = lock_.around([&] {
        if (!device_ || !foldable_ || checking_ || (hinge_ && hinge_->isMoving())) return false;
        checking_ = true;
        device = device_;
        foldable = foldable_;
        showsInner = showsInner_;
        auto active = feedOf(showsInner_ ? foldable_->inner : foldable_->cover);
        auto other = feedOf(showsInner_ ? foldable_->cover : foldable_->inner);
        activeSurface = active ? active->surface : nullptr;
        otherSurface = other ? other->surface : nullptr;
        otherDrewAt = otherDrewAt_;
        return true;
    });
    if (!go) return;
    struct Finish {
        CoreSimulatorBackend& backend;
        ~Finish() {
            backend.lock_.around([&] { backend.checking_ = false; });
        }
    } finish{*this};
    auto follow = [&](bool inner) {
        if (show(inner, *foldable, true))
            Log::info(inner ? "simulator: its inner screen turned on: following it"
                            : "simulator: its cover screen turned on: following it");
    };
    if (!otherSurface || !surfaceShowsContent(*otherSurface)) return;
    if (!activeSurface || !surfaceShowsContent(*activeSurface)) {
        follow(!showsInner);
        return;
    }
    if (hostMediaTime() - otherDrewAt >= 3) return;
    try {
        if (auto id = SimulatorDisplayInfo::read(*device).activeDisplayID) {
            const bool simulatorShowsInner =
                foldable->innerScreenID && static_cast<std::int64_t>(*foldable->innerScreenID) == *id;
            if (simulatorShowsInner != showsInner) follow(simulatorShowsInner);
        }
    } catch (const std::exception&) {
        // A failed query changes nothing.
    }
}

}  // namespace tolvane
