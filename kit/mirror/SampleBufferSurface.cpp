/*
 * Takes decoded frames from an engine to the display layers. A frame passes the hold and key frame
 * checks, is turned, and is then shown at once or queued until the pacer's due time, with one
 * timer for the front of the queue. Showing it finds the crop, stores the frame as the latest,
 * runs the callbacks and frame sinks, and then feeds the main layer and the replicas; a ready
 * sample goes straight to that last stage. Where both locks are needed, pace is taken first and
 * the state lock inside it, for short reads and writes; keep that order, or two threads can block
 * each other.
 */
#include "mirror/SampleBufferSurface.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <utility>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "media/FrameCounter.h"
#include "media/FrameRotator.h"
#include "media/FrameTiming.h"
#include "media/PicturePlacement.h"
#include "mirror/PictureHistory.h"

namespace tolvane {

namespace {

// Seconds by which a frame may be shown early: one due in 0.3 ms goes out now instead of waiting
// for a timer.
constexpr double showSlack = 0.0005;
// Seconds after an input during which the pacer is told that the user is acting.
constexpr double inputWindow = 0.5;
// Shown frames between two border scans while no border has been found; the longer count below
// applies once one was. Scanning reads pixels, so it isn't done for each frame.
constexpr int recheckEvery = 30;
constexpr int recheckEverySure = 600;
// How long frames still on their way after a hold wait for a key frame.
constexpr double keyFrameWait = 1.0;

// The last crop decision and what it was made for.
struct Placement {
    Size frame;
    std::optional<Size> display;
    int turns = 0;
    std::optional<Rect> crop;
    // True when a black border was found in the pixels, false when the crop is only worked out
    // from the sizes or is none.
    bool sure = false;
    // The count of shown frames at the last scan, so a decision ages by frames and not by time: a
    // still picture never makes it stale.
    std::uint64_t checkedAt = 0;
};

// Pacing is on unless the setting says otherwise; a value that is there but can't be read as a
// boolean counts as off.
bool pacingDefault() {
    const auto defaults = UserDefaults::standard();
    if (!defaults->contains("mirrorPacing")) return true;
    return defaults->boolean("mirrorPacing").value_or(false);
}

void enqueueInto(DisplayLayer& layer, const DisplaySample& sample) {
    // A failed renderer shows nothing more until it is flushed.
    if (layer.status() == DisplayLayer::Status::failed) layer.flush(false);
    layer.enqueue(sample);
}

long long whole(double value) { return static_cast<long long>(value); }

}  // namespace

struct SampleBufferSurface::Turned {
    std::shared_ptr<const PixelBuffer> buffer;
    int turns = 0;
};

struct SampleBufferSurface::State {
    struct Callbacks {
        SizeCallback size;
        PictureCallback picture;
    };
    // A turned frame waiting for its due time, in host media time.
    struct Pending {
        double due = 0;
        Turned frame;
    };

    Protected<Callbacks> callbacks;

    // The pace lock: held while frames are shown.
    UnfairLock pace;
    // This field and those down to the timer are guarded by pace.
    bool paces = true;
    FramePacer pacer;
    // Minus infinity puts the last input infinitely long ago, so no frame counts as following an
    // input before the first one.
    double inputAt = -std::numeric_limits<double>::infinity();
    // In the order the frames came; the timer is set for the front one only.
    std::vector<Pending> pending;
    DispatchWorkItem paceTimer;
    // Runs the pace ticks and also the ends of key frame waits.
    std::unique_ptr<DispatchQueue> paceQueue;

    // The state lock.
    mutable UnfairLock lock;
    std::shared_ptr<const PixelBuffer> latest;
    Size size{0, 0};
    std::optional<Rect> crop;
    std::optional<Size> display;
    // Reused only while frame size, display size and turns are all the same as when it was made.
    std::optional<Placement> placement;
    // The turns asked for incoming frames. The field below holds those of the frame being shown,
    // which differ while older frames are still queued or when turning failed.
    int turns = 0;
    int appliedTurns = 0;
    bool held = false;
    bool droppedWhileHeld = false;
    double keyFrameAwaitedUntil = 0;  // host media time; 0 when none is
    // The newest frame dropped while a key frame is awaited: shown if none
    // comes, so a screen that then stands still isn't left turned wrong.
    std::shared_ptr<const PixelBuffer> newestAwaiting;
    std::uint64_t keyFrameWaits = 0;  // the waits begun, the newest one ending it
    std::uint64_t arrived = 0;        // frames enqueued, shown or not
    double lastArrived = 0;           // host media time of the newest of them
    double lastFrame = 0;
    double frameBefore = 0;  // when the frame before the last was shown
    // Counts shown frames; it also dates the crop decision and tells whether the last snapshot is
    // still current.
    std::uint64_t serial = 0;
    // The last snapshot and the frame it was taken of: while anyone holds
    // it, a snapshot of that frame is that image, not another copy.
    std::uint64_t snapshotSerial = 0;
    std::weak_ptr<const RGBAImage> snapshot;

    FrameCounter counter;
    FrameRotator rotator;
    std::shared_ptr<PictureHistory> history = std::make_shared<PictureHistory>();
    Protected<std::vector<std::shared_ptr<DisplayLayer>>> replicas;
};

SampleBufferSurface::SampleBufferSurface()
    : displayLayer_(std::make_shared<DisplayLayer>()), state_(std::make_unique<State>()) {
    displayLayer_->videoGravity = VideoGravity::resizeAspect;
    displayLayer_->backgroundColor = 0x000000ff;
    // The setting is read once here; later changes go through setPacesFrames().
    state_->paces = pacingDefault();
    state_->paceQueue = std::make_unique<DispatchQueue>("tolvane.mirror.pace");
    addFrameSink(state_->history);
}

SampleBufferSurface::~SampleBufferSurface() {
    // The lock is released again before the queue is torn down, because a running tick needs it to
    // finish.
    state_->pace.around([&] { state_->paceTimer.cancel(); });
    // Waits for a tick that is running; ticks not yet due are dropped.
    state_->paceQueue.reset();
}

std::optional<DisplaySample> SampleBufferSurface::displaySample(const std::shared_ptr<const PixelBuffer>& buffer) {
    if (!buffer || buffer->width < 1 || buffer->height < 1 || buffer->bytes.empty()) return std::nullopt;
    return DisplaySample{buffer, hostMediaTime(), true};
}

void SampleBufferSurface::enqueue(std::shared_ptr<const PixelBuffer> buffer, std::optional<double> timestamp,
                                  bool key) {
    if (!buffer) return;
    const double arrived = hostMediaTime();
    // Decides under the state lock whether the frame goes on, and with which turns. Turning and
    // showing come after the lock is released, as showing takes it again. A frame keeps the turns
    // read here, even if they change while it is queued.
    const auto turns = state_->lock.around([&]() -> std::optional<int> {
        // Counted before any check, so a stream whose frames are being dropped still shows as
        // alive.
        ++state_->arrived;
        state_->lastArrived = arrived;
        if (state_->held) {
            state_->droppedWhileHeld = true;
            return std::nullopt;
        }
        if (state_->keyFrameAwaitedUntil > 0) {
            // A key frame ends the wait, and so does any frame after the deadline. With a wait
            // from 5.0 to 6.0, a plain frame at 5.4 is only remembered, while one at 6.1 is shown.
            if (!key && arrived < state_->keyFrameAwaitedUntil) {
                state_->newestAwaiting = buffer;
                return std::nullopt;
            }
            state_->keyFrameAwaitedUntil = 0;
            // The remembered frame is older than the one now let through, so it must not be shown
            // after it.
            state_->newestAwaiting.reset();
        }
        return state_->turns;
    });
    if (turns) turnAndShow(std::move(buffer), *turns, timestamp);
}

void SampleBufferSurface::turnAndShow(std::shared_ptr<const PixelBuffer> buffer, int turns,
                                      std::optional<double> timestamp) {
    Turned frame{buffer, 0};
    if (turns != 0) {
        // The frame is turned before the pace lock is taken, so the work doesn't hold up a tick.
        // If turning fails the frame is shown as it came, with 0 turns noted so the crop is worked
        // out for what is really shown.
        if (auto turned = state_->rotator.rotate(buffer, turns)) frame = Turned{std::move(turned), turns};
    }
    const double now = hostMediaTime();
    std::lock_guard guard(state_->pace);
    if (!timestamp || !state_->paces) {
        // Queued frames came earlier, so they go out first even if not yet due; otherwise the
        // picture would jump back when their tick ran.
        drainPending();
        showNow(frame);
        return;
    }
    const double due = state_->pacer.step(*timestamp, now, now - state_->inputAt < inputWindow);
    if (due <= now + showSlack) {
        drainPending();
        showNow(frame);
        return;
    }
    const bool first = state_->pending.empty();
    state_->pending.push_back(State::Pending{due, std::move(frame)});
    // With others already waiting, a timer is set for the front one, and paceTick() sets the next
    // from there.
    if (first) schedulePace(due);
}

void SampleBufferSurface::enqueue(DisplaySample sample) { present(std::move(sample)); }

void SampleBufferSurface::schedulePace(double due) {
    // A due time already past gives no delay instead of a negative one.
    const double delay = std::max(due - hostMediaTime(), 0.0);
    state_->paceTimer.cancel();
    state_->paceTimer = state_->paceQueue->asyncAfter(std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9)),
                                                      [this] { paceTick(); });
}

// Shows the frames that are due and sets the timer for the first that isn't. At 10.0000 the limit
// is 10.0005: a frame due at 10.0003 is shown, and one due at 10.0160 gets a new tick. An empty
// queue, left by a drain or a flush, ends the tick with no new timer.
void SampleBufferSurface::paceTick() {
    std::lock_guard guard(state_->pace);
    const double limit = hostMediaTime() + showSlack;
    auto& pending = state_->pending;
    while (!pending.empty()) {
        if (pending.front().due > limit) {
            schedulePace(pending.front().due);
            return;
        }
        // Taken out of the queue before it is shown, so the queue holds only frames still to come.
        const Turned frame = std::move(pending.front().frame);
        pending.erase(pending.begin());
        showNow(frame);
    }
}

// Shows the queued frames in order, whatever their due times. The caller holds pace. The timer is
// left alone: its tick finds the queue empty or looks at the new front.
void SampleBufferSurface::drainPending() {
    auto pending = std::move(state_->pending);
    // A moved-from vector is only promised to be valid, so it is emptied explicitly.
    state_->pending.clear();
    for (const auto& entry : pending) showNow(entry.frame);
}

void SampleBufferSurface::showNow(const Turned& frame) {
    // Set before present(), because contentCrop() reads the turns from the state while the frame
    // is being shown.
    state_->lock.around([&] { state_->appliedTurns = frame.turns; });
    auto sample = displaySample(frame.buffer);
    if (!sample) return;
    sample->displayImmediately = false;  // present() marks it
    present(std::move(*sample));
}

void SampleBufferSurface::present(DisplaySample sample) {
    sample.displayImmediately = true;
    if (sample.buffer) {
        const auto crop = noteShown(sample.buffer);
        // Sinks get the buffer whole, with its crop beside it.
        sendFrame(MirrorFrame{MirrorFrame::Buffer{sample.buffer, crop}});
    }
    enqueueInto(*displayLayer_, sample);
    // A copy of the list, so makeReplica() and removeReplica() needn't wait while the layers are
    // fed.
    const auto replicas = state_->replicas.get();
    for (const auto& replica : replicas) enqueueInto(*replica, sample);
    state_->counter.record(1);
}

// Stores the frame as the latest and tells the listeners what changed. The state is written first
// and the lock released before the callbacks run, so a callback may call frameSize() or
// contentRect() and gets the new values.
std::optional<Rect> SampleBufferSurface::noteShown(const std::shared_ptr<const PixelBuffer>& buffer) {
    const double W = buffer->width;
    const double H = buffer->height;
    const auto crop = contentCrop(buffer, W, H);
    const double now = hostMediaTime();

    bool changed = false;
    Size oldShown, newShown;
    {
        std::lock_guard guard(state_->lock);
        auto& s = *state_;
        s.latest = buffer;
        s.frameBefore = s.lastFrame;
        s.lastFrame = now;
        ++s.serial;
        const Size size{W, H};
        // Both or neither having a crop isn't enough; two crops are also compared by value.
        changed = size != s.size || s.crop.has_value() != crop.has_value() || (crop && s.crop && *crop != *s.crop);
        oldShown = s.crop ? s.crop->size : s.size;
        newShown = crop ? crop->size : size;
        s.size = size;
        s.crop = crop;
    }
    // Compares the visible sizes. A crop that moves from x 100 to x 110 at the same size runs only
    // the picture callback, and so does a larger frame whose crop stays the same size.
    if (newShown != oldShown) {
        if (auto callback = onFrameSizeChange()) callback(newShown);
    }
    if (changed) {
        if (auto callback = onPictureChange()) callback();
    }
    return crop;
}

// Finds the part of the buffer that is the device screen, or none to show it whole. A recent
// decision for the same sizes and turns is reused; otherwise the pixels are scanned for a black
// border, and the crop worked out from the sizes is the fallback.
std::optional<Rect> SampleBufferSurface::contentCrop(const std::shared_ptr<const PixelBuffer>& buffer, double W,
                                                     double H) {
    std::optional<Size> display;
    int turns = 0;
    std::uint64_t serial = 0;
    std::optional<Placement> reusable;
    state_->lock.around([&] {
        display = state_->display;
        turns = state_->appliedTurns;
        serial = state_->serial;
        const auto& placement = state_->placement;
        if (placement && placement->frame == Size{W, H} && placement->display == display && placement->turns == turns)
            reusable = placement;
    });
    if (!display) return std::nullopt;

    const auto expected = marginCrop(display, turns, W, H);
    // The shapes agree and no margin is expected, so there is nothing to scan for.
    if (!expected && aspectMismatch(W, H, display->width, display->height) <= 0.001) return std::nullopt;
    // A decision without a border made at count 90 serves counts 91 to 119, and the frame at 120
    // is scanned again. One with a border would last until 690.
    if (reusable && serial - reusable->checkedAt < std::uint64_t(reusable->sure ? recheckEverySure : recheckEvery))
        return reusable->crop;

    std::optional<Rect> crop;
    bool sure = false;
    if (const auto found = blackBorderCrop(buffer, *display)) {
        sure = true;
        // A scanned edge may be up to 2 pixels off. If all four edges are that close, the
        // calculated crop is taken, which keeps the picture from jittering: 101 against 100 gives
        // 100, while 103 makes the scanned crop win.
        const auto near = [](double a, double b) { return std::fabs(a - b) <= 2; };
        if (!expected)
            crop = found;
        else if (near(found->minX(), expected->minX()) && near(found->minY(), expected->minY()) &&
                 near(found->maxX(), expected->maxX()) && near(found->maxY(), expected->maxY()))
            crop = expected;
        else
            crop = found;
    } else if (reusable && reusable->sure && reusable->crop) {
        // A scan that finds no border doesn't undo one found earlier for the same sizes and turns.
        crop = reusable->crop;
        sure = true;
    } else {
        crop = expected;
    }
    // Stored even when the crop is unchanged, to restart the count to the next scan.
    state_->lock.around([&] { state_->placement = Placement{Size{W, H}, display, turns, crop, sure, serial}; });

    // Logs only a first or a changed decision, not each rescan.
    if (!reusable || reusable->crop != crop) {
        Log::info(fmt::format("mirror: {}×{} frames for a {}×{} screen (turned {}): {}{}", whole(W), whole(H),
                              whole(display->width), whole(display->height), turns,
                              crop ? cropDescription(*crop) : std::string("shown whole"),
                              sure ? "" : " (no black border to go by yet)"));
    }
    return crop;
}

void SampleBufferSurface::flush() {
    state_->pace.around([&] {
        // The timer may stay set, since a tick with nothing queued does nothing.
        state_->pending.clear();
        state_->pacer.reset();
    });
    displayLayer_->flush(true);
}

bool SampleBufferSurface::pacesFrames() const {
    return state_->pace.around([&] { return state_->paces; });
}

void SampleBufferSurface::setPacesFrames(bool paces) {
    std::lock_guard guard(state_->pace);
    state_->paces = paces;
    // Drained under the same hold of the lock as the switch, so no new frame can overtake the
    // queued ones.
    if (!paces) drainPending();
}

void SampleBufferSurface::noteInput() {
    const double now = hostMediaTime();
    state_->pace.around([&] { state_->inputAt = now; });
}

int SampleBufferSurface::quarterTurns() const {
    return state_->lock.around([&] { return state_->turns; });
}

void SampleBufferSurface::setQuarterTurns(int turns) {
    // Keeps the two low bits, which also brings negative turns into 0 to 3: 5 becomes 1 and -1
    // becomes 3.
    state_->lock.around([&] { state_->turns = turns & 3; });
}

int SampleBufferSurface::frameTurns() const {
    return state_->lock.around([&] { return state_->appliedTurns; });
}

std::uint64_t SampleBufferSurface::framesArrived() const {
    return state_->lock.around([&] { return state_->arrived; });
}

double SampleBufferSurface::secondsSinceLastArrival() const {
    const double last = state_->lock.around([&] { return state_->lastArrived; });
    return last > 0 ? hostMediaTime() - last : std::numeric_limits<double>::infinity();
}

void SampleBufferSurface::holdFrames() {
    state_->lock.around([&] { state_->held = true; });
}

bool SampleBufferSurface::letGoOfFrames(bool untilKeyFrame) {
    const double now = hostMediaTime();
    std::uint64_t wait = 0;
    const bool dropped = state_->lock.around([&] {
        state_->held = false;
        if (untilKeyFrame) {
            // Set in the same step that ends the hold, so no frame can slip through between the
            // two.
            state_->keyFrameAwaitedUntil = now + keyFrameWait;
            wait = ++state_->keyFrameWaits;
        }
        // Read and cleared together, so the next hold starts with nothing dropped.
        return std::exchange(state_->droppedWhileHeld, false);
    });
    if (untilKeyFrame)
        state_->paceQueue->asyncAfter(std::chrono::nanoseconds(static_cast<std::int64_t>(keyFrameWait * 1e9)),
                                      [this, wait] { endKeyFrameWait(wait); });
    return dropped || untilKeyFrame;
}

void SampleBufferSurface::endKeyFrameWait(std::uint64_t wait) {
    int turns = 0;
    auto newest = state_->lock.around([&]() -> std::shared_ptr<const PixelBuffer> {
        // A key frame may have ended the wait, or a newer one may have begun. If wait 1 starts at
        // 0 s and wait 2 at 0.5 s, the timer at 1 s carries 1, sees 2 and leaves the newer wait
        // alone.
        if (state_->keyFrameAwaitedUntil == 0 || wait != state_->keyFrameWaits) return nullptr;
        state_->keyFrameAwaitedUntil = 0;
        turns = state_->turns;
        return std::exchange(state_->newestAwaiting, nullptr);
    });
    // Uses the turns asked for now and no timestamp, so it is shown without pacing.
    if (newest) turnAndShow(std::move(newest), turns, std::nullopt);
}

std::optional<Size> SampleBufferSurface::displayPixels() const {
    return state_->lock.around([&] { return state_->display; });
}

void SampleBufferSurface::setDisplayPixels(std::optional<Size> pixels) {
    state_->lock.around([&] { state_->display = pixels; });
}

std::uint64_t SampleBufferSurface::frameSerial() const {
    return state_->lock.around([&] { return state_->serial; });
}

double SampleBufferSurface::secondsSinceLastFrame() const {
    const double last = lastFrame();
    if (last == 0) return std::numeric_limits<double>::infinity();
    return hostMediaTime() - last;
}

double SampleBufferSurface::lastFrame() const {
    return state_->lock.around([&] { return state_->lastFrame; });
}

double SampleBufferSurface::frameBeforeLast() const {
    return state_->lock.around([&] { return state_->frameBefore; });
}

std::shared_ptr<const PixelBuffer> SampleBufferSurface::latest() const {
    return state_->lock.around([&] { return state_->latest; });
}

Size SampleBufferSurface::frameSize() const {
    return state_->lock.around([&] { return state_->crop ? state_->crop->size : state_->size; });
}

Rect SampleBufferSurface::contentRect() const {
    return state_->lock.around([&] {
        const auto& crop = state_->crop;
        const Size size = state_->size;
        // Without a crop, or before the first frame, the whole unit square is the answer, which
        // also avoids dividing by zero. A 1000×1000 crop at x 500 of a 2000×1000 frame gives x
        // 0.25, y 0, width 0.5, height 1.
        if (!crop || size.width <= 0 || size.height <= 0) return unitRect;
        return Rect(crop->origin.x / size.width, crop->origin.y / size.height, crop->size.width / size.width,
                    crop->size.height / size.height);
    });
}

int SampleBufferSurface::framesPerSecond() const { return static_cast<int>(state_->counter.lastSecondTotal()); }

MirrorSurface::SizeCallback SampleBufferSurface::onFrameSizeChange() const {
    return state_->callbacks.read([](const State::Callbacks& c) { return c.size; });
}

void SampleBufferSurface::setOnFrameSizeChange(SizeCallback callback) {
    state_->callbacks.write([&](State::Callbacks& c) { c.size = std::move(callback); });
}

MirrorSurface::PictureCallback SampleBufferSurface::onPictureChange() const {
    return state_->callbacks.read([](const State::Callbacks& c) { return c.picture; });
}

void SampleBufferSurface::setOnPictureChange(PictureCallback callback) {
    state_->callbacks.write([&](State::Callbacks& c) { c.picture = std::move(callback); });
}

std::shared_ptr<const RGBAImage> SampleBufferSurface::snapshot() {
    std::shared_ptr<const PixelBuffer> buffer;
    std::optional<Rect> crop;
    std::uint64_t serial = 0;
    std::shared_ptr<const RGBAImage> taken;
    state_->lock.around([&] {
        buffer = state_->latest;
        crop = state_->crop;
        serial = state_->serial;
        // Empty when nobody holds the last image any more, and then a new one is made.
        if (state_->snapshotSerial == serial) taken = state_->snapshot.lock();
    });
    if (!buffer) return nullptr;
    if (taken) return taken;
    // The image is made outside the lock, so frames can go on. If one is shown meanwhile, the
    // older count stored below no longer matches and the next call makes a new image.
    auto image = croppedImage(*buffer, crop);
    if (image) {
        state_->lock.around([&] {
            state_->snapshotSerial = serial;
            state_->snapshot = image;
        });
    }
    return image;
}

std::shared_ptr<DisplayLayer> SampleBufferSurface::makeReplica() {
    auto replica = std::make_shared<DisplayLayer>();
    replica->videoGravity = displayLayer_->videoGravity;
    replica->backgroundColor = displayLayer_->backgroundColor;
    // Listed before the latest picture is put in, so a frame shown between the two steps still
    // reaches it. On a still screen that picture may be all it gets for long.
    state_->replicas.write([&](auto& list) { list.push_back(replica); });
    if (const auto sample = displaySample(latest())) enqueueInto(*replica, *sample);
    return replica;
}

void SampleBufferSurface::removeReplica(const std::shared_ptr<DisplayLayer>& replica) {
    state_->replicas.write([&](auto& list) { std::erase(list, replica); });
    if (replica) replica->flush(true);
}

std::optional<PictureGrid> SampleBufferSurface::pictureGrid() const { return PictureHistory::gridOf(latest()); }

PictureCheck SampleBufferSurface::checkPicture(double since) const {
    // The grid is read anew each time the check asks, so the second reading sees frames shown
    // since the first.
    return state_->history->check(since, [this] { return pictureGrid(); });
}

std::optional<std::vector<bool>> SampleBufferSurface::drawsInk(const std::vector<Rect>& places, Size screen) const {
    std::shared_ptr<const PixelBuffer> buffer;
    std::optional<Rect> crop;
    // Buffer and crop are read in one step, so they belong to the same frame.
    state_->lock.around([&] {
        buffer = state_->latest;
        crop = state_->crop;
    });
    if (!buffer || screen.width <= 0 || screen.height <= 0) return std::nullopt;
    const auto reader = LumaReader::open(buffer);
    if (!reader) return std::nullopt;
    const Rect area = crop.value_or(Rect(0, 0, buffer->width, buffer->height));
    if (area.size.width <= 0 || area.size.height <= 0) return std::nullopt;
    // Orientation is compared by width over height, so a square counts as upright.
    if ((screen.width > screen.height) != (area.size.width > area.size.height)) return std::nullopt;
    // Scales screen points to buffer pixels. For a 400×800 screen in an 800×1600 area starting at
    // x 100, the place (10, 20) sized 30×40 is read at (120, 40) sized 60×80.
    const double sx = area.size.width / screen.width;
    const double sy = area.size.height / screen.height;
    std::vector<bool> inked;
    inked.reserve(places.size());
    for (const auto& p : places)
        inked.push_back(reader->showsInk(
            Rect(area.origin.x + p.origin.x * sx, area.origin.y + p.origin.y * sy, p.size.width * sx, p.size.height * sy)));
    return inked;
}

bool SampleBufferSurface::hides(const AccessibilityTree& tree, Size screen, const std::string& logTag,
                                const std::function<Rect(const Rect&)>& place) const {
    const auto probes = tree.inkProbes(screen, 40, place);
    const auto inked = drawsInk(probes, screen);
    // No usable picture or too few probes means no verdict, which is answered as not hidden.
    if (!inked || inked->size() < 2) return false;
    const auto trues = std::count(inked->begin(), inked->end(), true);
    // Multiplying avoids rounding in a division: with 40 probes, 10 showing ink still count as
    // hidden and 11 don't.
    if (4 * static_cast<std::size_t>(trues) > inked->size()) return false;
    Log::info(fmt::format("[{}] tree {}: the picture draws {} of {} elements' places: something is drawn over them",
                          logTag, tree.generation, trues, inked->size()));
    return true;
}

}  // namespace tolvane
