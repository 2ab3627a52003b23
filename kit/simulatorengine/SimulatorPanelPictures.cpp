/*
 * Takes the pictures of a device's two panels and feeds them to the display layers that mirror
 * each one, smoothing over the moments when the panels change. After markChange, receive holds
 * back the newest picture of a panel until check finds that it has settled, or until noteInput
 * ends the wait. Outside such a change, a panel that lights up tells the app first and shows its
 * picture afterwards, and one that goes dark shows it after a fade. The panels' state is guarded
 * by one lock: update and show expect it to be held, while handlers are called on the main queue
 * without it. Work put off to a queue holds a weak pointer and checks the state again when it
 * runs, as a newer picture may have replaced what it waited for.
 */
#include "simulatorengine/SimulatorPanelPictures.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"
#include "private/SimPlatform.h"
#include "simulator/SimDisplay.h"

namespace tolvane {

namespace {

// So far in the past that the time since the change exceeds any normal limit, which lets the
// comparisons do without a separate flag.
constexpr double noChangeGoingOn = std::numeric_limits<double>::lowest();

// A time already past becomes a delay of zero instead of a negative one.
std::chrono::nanoseconds delayOf(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(value, 0.0)));
}

// A decoded picture read the way a framebuffer surface is, so the one
// blank-screen test of the simulator's surfaces serves it too.
class PictureAsSurface final : public priv::Surface {
public:
    // Keeps a reference, not a copy, so the buffer has to outlive this object.
    explicit PictureAsSurface(const PixelBuffer& buffer) : buffer_(buffer) {}
    int width() const override { return buffer_.width; }
    int height() const override { return buffer_.height; }
    std::size_t bytesPerRow() const override { return buffer_.bytesPerRow; }
    int bytesPerElement() const override {
        if (buffer_.pixelFormat == pixelFormatBGRA) return 4;
        if (isPlanarPixelFormat(buffer_.pixelFormat)) return 1;  // the luma plane
        return buffer_.width > 0
                   ? static_cast<int>(buffer_.bytesPerRow / static_cast<std::size_t>(buffer_.width))
                   : 0;
    }
    std::uint32_t pixelFormat() const override { return buffer_.pixelFormat; }
    const std::uint8_t* lockReadOnly() override {
        // Hands out no pointer if the bytes don't cover all the rows, so a reader that trusts
        // height and row length can't run past the end.
        const std::size_t needed =
            buffer_.bytesPerRow * static_cast<std::size_t>(std::max(buffer_.height, 0));
        return buffer_.bytes.size() >= needed && needed > 0 ? buffer_.bytes.data() : nullptr;
    }
    void unlockReadOnly() override {}
    std::uint64_t seed() const override { return 0; }

private:
    const PixelBuffer& buffer_;
};

void feedLayers(const std::vector<std::shared_ptr<DisplayLayer>>& layers, const DisplaySample& picture) {
    for (const auto& layer : layers) layer->enqueue(picture);
}

}  // namespace

std::shared_ptr<SimulatorPanelPictures> SimulatorPanelPictures::make(DeviceModel::PixelSize innerPixels,
                                                                     Settle settle) {
    // Has to be owned by a shared_ptr: the delayed steps use weak_from_this, which would be empty
    // otherwise, and they would then do nothing.
    return std::shared_ptr<SimulatorPanelPictures>(new SimulatorPanelPictures(innerPixels, settle));
}

SimulatorPanelPictures::SimulatorPanelPictures(DeviceModel::PixelSize innerPixels, Settle settle)
    : changedAt_(noChangeGoingOn),
      innerPixels_(innerPixels),
      settle_(settle),
      queue_(std::make_shared<DispatchQueue>("com.vantorel.tolvane.panel-pictures")) {}

SimulatorPanelPictures::~SimulatorPanelPictures() = default;

// ---- The app's side ----------------------------------------------------------------

SimulatorPanelPictures::SettledPictureHandler SimulatorPanelPictures::onSettledPicture() const {
    return lock_.around([&] { return settledPictureHandler_; });
}

void SimulatorPanelPictures::setOnSettledPicture(SettledPictureHandler handler) {
    lock_.around([&] { settledPictureHandler_ = std::move(handler); });
}

SimulatorPanelPictures::DarkHandler SimulatorPanelPictures::onDark() const {
    return lock_.around([&] { return darkHandler_; });
}

void SimulatorPanelPictures::setOnDark(DarkHandler handler) {
    lock_.around([&] { darkHandler_ = std::move(handler); });
}

bool SimulatorPanelPictures::isInner(Size size) const {
    const double shorter = static_cast<double>(std::min(innerPixels_.width, innerPixels_.height));
    const double longer = static_cast<double>(std::max(innerPixels_.width, innerPixels_.height));
    // Compares the shorter and the longer sides, so the inner panel is recognised in either
    // orientation: 1800 by 2000 matches 2000 by 1800.
    return std::min(size.width, size.height) == shorter && std::max(size.width, size.height) == longer;
}

std::shared_ptr<DisplayLayer> SimulatorPanelPictures::makeReplica(bool inner) {
    auto layer = std::make_shared<DisplayLayer>();
    layer->videoGravity = VideoGravity::resizeAspectFill;
    lock_.around([&] {
        auto& panel = panels_[inner ? 1 : 0];
        panel.layers.push_back(layer);
        // The latest picture is given under the same lock that adds the layer, so the new layer
        // neither starts empty nor gets an older picture after a newer one.
        if (panel.latest) layer->enqueue(*panel.latest);
    });
    return layer;
}

void SimulatorPanelPictures::removeReplica(const std::shared_ptr<DisplayLayer>& layer) {
    lock_.around([&] {
        for (auto& panel : panels_) std::erase(panel.layers, layer);
    });
    // Flushed after the removal, when show and feedLayers can no longer put a new picture into it.
    if (layer) layer->flush(true);
}

// ---- Pictures ---------------------------------------------------------------------

void SimulatorPanelPictures::receive(std::shared_ptr<const PixelBuffer> buffer, bool inner) {
    const auto picture = SampleBufferSurface::displaySample(buffer);
    // A buffer that can't be made into a sample is dropped before it touches the panel's state.
    if (!picture) return;
    const bool lit = !isDarkPicture(buffer);
    const double now = hostMediaTime();
    const int index = inner ? 1 : 0;
    const auto answer = lock_.around([&] { return update(index, lit, *picture, now); });
    std::weak_ptr<SimulatorPanelPictures> weak = weak_from_this();
    if (!answer.stored) {
        if (answer.wakes) {
            // The picture waits in the panel until the app's handler has run on the main queue;
            // finishWaking then shows the newest one that arrived by that time.
            deliverSettled(index, nullptr, [weak, index] {
                if (auto self = weak.lock()) self->finishWaking(index);
            });
        } else {
            if (auto handler = onDark()) MainQueue::post([handler, inner] { handler(inner); });
            // The fade counts from the arrival of the picture, so time spent since then is taken
            // off. The number passed along tells finishFade which darkening it belongs to.
            queue_->asyncAfter(delayOf(now + fade - hostMediaTime()), [weak, index, n = answer.darkenings] {
                if (auto self = weak.lock()) self->finishFade(index, n);
            });
        }
    }
    if (answer.wantsCheck) scheduleCheck();
}

// Decides, with the lock held, what becomes of a picture. stored means nothing is left to do but
// perhaps a check; otherwise receive either starts a waking or tells of the dark.
SimulatorPanelPictures::Update SimulatorPanelPictures::update(int index, bool lit,
                                                              const DisplaySample& picture, double now) {
    Update answer;
    auto& panel = panels_[index];
    const bool wasLit = panel.lit;
    panel.lit = lit;
    // During a change the newest picture replaces the held one and restarts its quiet time. The
    // layers keep what they show.
    if (now - changedAt_ < settle_.longest) {
        panel.held = picture;
        panel.heldAt = now;
        answer.stored = true;
        // One check at a time: the flag stays set until check finds no panel waiting.
        answer.wantsCheck = !checkScheduled_;
        checkScheduled_ = true;
        return answer;
    }
    // A picture held from the change is older than this one, so it must not be shown later.
    panel.held.reset();
    if (panel.waking) {
        // The handler hasn't answered yet, so the picture it will reveal is replaced and no second
        // waking begins.
        panel.waking = picture;
        answer.stored = true;
    } else if (lit || !panel.darkening) {
        panel.darkening.reset();
        // Without a handler there is nobody to prepare, and the picture is shown at once.
        if (lit && !wasLit && settledPictureHandler_) {
            panel.waking = picture;
            answer.wakes = true;
        } else if (!lit && wasLit && darkHandler_) {
            // Recorded as the latest already, so a replica made during the fade starts dark, while
            // the existing layers keep the lit picture until finishFade.
            panel.latest = picture;
            panel.darkening = picture;
            answer.darkenings = ++panel.darkenings;
        } else {
            show(index, picture);
            answer.stored = true;
        }
    } else {
        // Dark again while fading out: the fade's end shows the newest.
        panel.darkening = picture;
        panel.latest = picture;
        answer.stored = true;
    }
    return answer;
}

std::shared_ptr<const PixelBuffer> SimulatorPanelPictures::show(int index, const DisplaySample& picture) {
    auto& panel = panels_[index];
    // Taken before it is overwritten: the app's handler gets the picture that the settled one
    // replaced, or null if there was none.
    auto previous = panel.latest ? panel.latest->buffer : nullptr;
    panel.latest = picture;
    feedLayers(panel.layers, picture);
    return previous;
}

void SimulatorPanelPictures::scheduleCheck() {
    std::weak_ptr<SimulatorPanelPictures> weak = weak_from_this();
    // Looks three times per quiet period, so with a quiet time of 0.3 s the settling is noticed
    // about 0.1 s late at most, apart from delays of the queue.
    queue_->asyncAfter(delayOf(settle_.quiet / 3), [weak] {
        if (auto self = weak.lock()) self->check(false);
    });
}

void SimulatorPanelPictures::check(bool force) {
    const double now = hostMediaTime();
    std::vector<Shown> shown;
    bool pending = false;
    lock_.around([&] {
        // After the longest time the held picture is shown even if new ones keep coming, so an
        // animation that doesn't stop can't freeze the panel.
        const bool forced = force || now - changedAt_ >= settle_.longest;
        for (int index = 0; index < static_cast<int>(panels_.size()); ++index) {
            auto& panel = panels_[index];
            if (!panel.held) continue;
            // Both must hold: no new picture for the quiet time, and the shortest time since the
            // change, because a pause right at its start isn't the end of it.
            const bool ready =
                forced || (now - panel.heldAt >= settle_.quiet && now - changedAt_ >= settle_.shortest);
            if (!ready) {
                pending = true;
                continue;
            }
            const DisplaySample picture = *panel.held;
            panel.held.reset();
            // The held picture is newer than one waiting to wake or fade, so those are dropped and
            // their delayed steps find nothing.
            panel.waking.reset();
            panel.darkening.reset();
            shown.push_back({index, show(index, picture)});
        }
        checkScheduled_ = pending;
    });
    // Done after the lock is released, since deliverSettled takes it again to read the handler.
    for (auto& each : shown) deliverSettled(each.index, std::move(each.previous), nullptr);
    if (pending) scheduleCheck();
}

void SimulatorPanelPictures::deliverSettled(int index, std::shared_ptr<const PixelBuffer> previous,
                                            std::function<void()> after) {
    auto handler = onSettledPicture();
    MainQueue::post(
        [handler = std::move(handler), index, previous = std::move(previous), after = std::move(after)] {
            if (handler) handler(index == 1, previous);
            // Runs after the handler, and also without one, so a waking picture is shown even if
            // the handler was removed meanwhile.
            if (after) after();
        });
}

void SimulatorPanelPictures::finishWaking(int index) {
    lock_.around([&] {
        auto& panel = panels_[index];
        // Empty if a settled picture or a reset came first.
        if (!panel.waking) return;
        const DisplaySample picture = *panel.waking;
        panel.waking.reset();
        show(index, picture);
    });
}

void SimulatorPanelPictures::finishFade(int index, int darkenings) {
    lock_.around([&] {
        auto& panel = panels_[index];
        // A panel that went dark, lit up and went dark again has count 2, so the timer of
        // darkening 1 leaves the second fade alone.
        if (panel.darkenings != darkenings || !panel.darkening) return;
        const DisplaySample picture = *panel.darkening;
        panel.darkening.reset();
        // Feeds the layers directly, because latest was already set when the darkening began.
        feedLayers(panel.layers, picture);
    });
}

// ---- The engine's notices ------------------------------------------------------------

void SimulatorPanelPictures::noteInput() {
    const bool holding = lock_.around([&] {
        if (changedAt_ > noChangeGoingOn) changedAt_ = noChangeGoingOn;
        return std::any_of(panels_.begin(), panels_.end(),
                           [](const Panel& panel) { return panel.held.has_value(); });
    });
    // Called outside the lock, which check takes itself.
    if (holding) check(true);
}

void SimulatorPanelPictures::markChange() {
    const double now = hostMediaTime();
    lock_.around([&] { changedAt_ = now; });
}

// Forgets the pictures but keeps layers and handlers. The darkening counts also stay, so the timer
// of an old fade can't match a new one.
void SimulatorPanelPictures::reset() {
    lock_.around([&] {
        for (auto& panel : panels_) {
            panel.latest.reset();
            panel.held.reset();
            panel.waking.reset();
            panel.darkening.reset();
            panel.lit = false;
        }
        changedAt_ = noChangeGoingOn;
    });
}

// Tells whether a picture is dark throughout. One that is missing or can't be read counts as lit,
// so a failed read doesn't start a fade.
bool SimulatorPanelPictures::isDarkPicture(const std::shared_ptr<const PixelBuffer>& buffer) {
    if (!buffer) return false;
    PictureAsSurface surface(*buffer);
    if (surfaceShowsContent(surface)) return false;
    const auto reader = LumaReader::open(buffer);
    if (!reader) return false;
    const auto cells = reader->grid(2, 2);
    // The brightest of the cells decides: 3, 5, 2 and 9 isn't dark, because one cell reaches 8.
    return !cells.empty() && *std::max_element(cells.begin(), cells.end()) < 8;
}

}  // namespace tolvane
