/*
 * Builds the engine, carries it from idle to stopped, and holds its status, its readings, the
 * hinge and crown operations and the wait for a settled screen. start() makes one bridge session,
 * keeps it in session_ and starts it; stop() moves it to closedSession_, where released() finds it
 * and waits for its handle to be freed. The two may overlap: startGeneration_ tells a start that
 * it has been overtaken, and making_ lets stop() wait until that start has dealt with its session.
 * Status and session fields are read and changed under lock_, while calls to the bridge, the
 * surface and the status callback come after the lock is let go. The stopped phase is final, and
 * the display watch and the waits for a fold reading end on it.
 */
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

// Compared against in several places because this phase is the one setStatus() doesn't leave
// again.
constexpr auto nativeStopped = EngineStatus::Phase::stopped;

// The codec assumed before the stream tells its own; the decoder is created with it and the status
// texts use it until then.
VideoCodec firstCodec(const DeviceRecord& device) { return device.isWatch() ? VideoCodec::h264 : VideoCodec::hevc; }

double longerSide(Size size) { return std::max(size.width, size.height); }

// The size turned so that its longer side lies along the longer side of `like`.
Size turnedLike(Size size, Size like) {
    // A square counts as lying, since the test is >=. For example 3×4 turned like 16×9 becomes
    // 4×3, while 4×3 stays as it is.
    if ((size.width >= size.height) != (like.width >= like.height)) return {size.height, size.width};
    return size;
}

// Asked before a size is divided by; a size with one side of zero fails it too.
bool positive(Size size) { return size.width > 0 && size.height > 0; }

// |aspect of a ÷ aspect of b − 1|, with a turned like b; both positive.
double aspectMismatch(Size a, Size b) {
    // Turning first makes a portrait size and a landscape picture of the same screen compare as
    // equal: 390×844 against 2532×1170 becomes 844×390, both have the aspect 2.164, and the
    // mismatch is 0.
    const Size turned = turnedLike(a, b);
    return std::abs((turned.width / turned.height) / (b.width / b.height) - 1);
}

// The device's point scale as the provider says it, or none when it can't.
std::optional<double> pointScaleOf(const std::function<double(const std::string&)>& provider, const std::string& udid) {
    // The provider may block or throw, so start() calls this without lock_ and treats a throw as
    // no answer rather than as a failed start.
    try {
        return provider(udid);
    } catch (...) {
        // Without an answer the display's own guess stands.
        return std::nullopt;
    }
}

}  // namespace

// ---- Creation -----------------------------------------------------------------

std::shared_ptr<NativeEngine> NativeEngine::make(const DeviceRecord& device, NativeTransport transport,
                                                 NativeQuality quality) {
    // Empty parts make the State constructor pick the real bridge, decoder check, scale provider
    // and URL opener.
    return make(device, transport, quality, Parts{});
}

std::shared_ptr<NativeEngine> NativeEngine::make(const DeviceRecord& device, NativeTransport transport,
                                                 NativeQuality quality, Parts parts) {
    // Plain new, because the constructor is private and make_shared couldn't reach it. wire() has
    // to follow as a second step: weak_from_this() gives an empty pointer until a shared_ptr owns
    // the engine, so callbacks set up in the constructor would never find it.
    std::shared_ptr<NativeEngine> engine(new NativeEngine(device, transport, quality, std::move(parts)));
    engine->wire();
    return engine;
}

// Each absent part is replaced here, so the rest of the engine calls them without testing for
// empty functions. The transport goes through nativeTransport() first, which is why transport()
// can differ from what the caller asked for. The default scale provider holds a number worked out
// now and ignores the UDID. The quality policy is only a starting value: streamProfile() replaces
// it during start().
NativeEngine::State::State(const DeviceRecord& device, NativeTransport transport, NativeQuality quality,
                           Parts parts)
    : device_(device),
      video_(std::make_shared<SampleBufferSurface>()),
      transport_(nativeTransport(device, transport)),
      quality_(quality),
      decodesFullColour_(parts.decodesFullColour
                             ? std::move(parts.decodesFullColour)
                             : std::function<bool()>([] { return VideoDecoder::canDecodeHEVC444(); })),
      bridge_(parts.bridge ? std::move(*parts.bridge) : NativeBridge::flat()),
      pointScaleProvider_(parts.pointScaleProvider ? std::move(parts.pointScaleProvider)
                                                   : std::function<double(const std::string&)>(
                                                         [scale = defaultPointScale(device)](
                                                             const std::string&) { return scale; })),
      openURLWithDeviceCtl_(
          parts.openURLWithDeviceCtl
              ? std::move(parts.openURLWithDeviceCtl)
              : std::function<void(const std::string&, const std::string&)>(DeviceCtl::openURL)),
      decoder_(std::make_shared<VideoDecoder>(firstCodec(device))),
      decodeQueue_(std::make_unique<DispatchQueue>("tolvane.native.decode")),
      remoteInput_(TVRemote::preferredInput()),
      status_(EngineStatus::idle()),
      streamCodec_(firstCodec(device)),
      qualityPolicy_(NativeQuality::high) {}

NativeEngine::State::~State() = default;

NativeEngine::NativeEngine(const DeviceRecord& device, NativeTransport transport, NativeQuality quality,
                           Parts parts)
    : state_(std::make_unique<State>(device, transport, quality, std::move(parts))) {}

// The queue has to go before the decoder is handed on, so that no decode is left to be queued
// behind the decoder's release.
NativeEngine::~NativeEngine() {
    // Decodes still queued run first; they hold the decoder, not the engine.
    state_->decodeQueue_.reset();
    // The decoder's callbacks may hold the last reference for a moment; it
    // is never destroyed on one of its own threads.
    DispatchQueue::global().async([decoder = std::move(state_->decoder_)] {});
}

const DeviceRecord& NativeEngine::device() const {
    return state_->device_;
}

const std::shared_ptr<SampleBufferSurface>& NativeEngine::video() const {
    return state_->video_;
}

NativeTransport NativeEngine::transport() const {
    return state_->transport_;
}

NativeQuality NativeEngine::quality() const {
    return state_->quality_;
}

bool NativeEngine::isTVOrWatch() const {
    return state_->device_.isTV() || state_->device_.isWatch();
}

// None of these callbacks holds the engine strongly. The engine owns the decoder and the surface,
// so a strong reference kept in them would form a cycle and the engine would never be destroyed.
void NativeEngine::wire() {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    // Frames need only the surface, so this callback holds that alone and works without reaching
    // the engine.
    state_->decoder_->setOnFrame([video = state_->video_](std::shared_ptr<const PixelBuffer> picture,
                                                          std::optional<double> timestamp, bool key) {
        video->enqueue(std::move(picture), timestamp, key);
    });
    // The time of the failure is kept for settle(), which counts a picture that couldn't be
    // decoded as a change of the screen. The key frame is asked for because later pictures build
    // on earlier ones, and decoding can only begin again at one that stands alone.
    state_->decoder_->setOnError([weak] {
        auto self = weak.lock();
        if (!self) return;
        const double now = hostMediaTime();
        self->state_->lock_.around([&] { self->state_->decodeFailedAt_ = now; });
        self->requestKeyframe();
    });
    // A new picture size often means the device turned, so the display is asked about again. That
    // request may block for up to 10 s, hence a task of its own instead of the thread that
    // reported the size.
    state_->video_->setOnFrameSizeChange([weak](Size) {
        Task<>::detached(
            [weak] {
                if (auto self = weak.lock()) self->askDisplayInfo();
            },
            "tolvane.native.display-size");
    });
}

void NativeEngine::pause(double seconds) {
    // Values out of range return at once and aren't clamped: 3601 waits no time at all, not an
    // hour. The test for finite values comes first because converting NaN or infinity to whole
    // nanoseconds is undefined.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3600) return;
    try {
        this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    } catch (const CancellationError&) {
    }
}

double NativeEngine::defaultPointScale(const DeviceRecord& device) {
    // Either field is enough to tell an iPad, and an absent product type counts as empty text.
    if (device.deviceClass == "iPad" || device.productType.value_or("").starts_with("iPad")) return 2.0;
    if (device.isWatch()) return 2.0;
    return 3.0;
}

std::string NativeEngine::logPrefix() const {
    return "[" + state_->device_.logTag() + "] ";
}

// ---- Readings -------------------------------------------------------------------

std::shared_ptr<MirrorSurface> NativeEngine::surface() const {
    return state_->video_;
}

EngineStatus NativeEngine::status() const {
    // Returns a copy made under the lock, so a caller sees one whole status and not a mix of two.
    // The other readings taken under lock_ work the same way.
    return state_->lock_.around([&] { return state_->status_; });
}

DeviceEngine::StatusCallback NativeEngine::onStatusChange() const {
    return state_->statusTeller_.callback();
}

void NativeEngine::setOnStatusChange(StatusCallback callback) {
    state_->statusTeller_.setCallback(std::move(callback));
}

std::optional<std::int64_t> NativeEngine::orientationTurns() const {
    return state_->lock_.around([&] { return state_->orientationTurns_; });
}

std::optional<std::int64_t> NativeEngine::deviceTurns() const {
    return state_->lock_.around([&] { return state_->deviceTurns_; });
}

std::optional<std::int64_t> NativeEngine::bytesPerSecond() const {
    // Read without lock_: the byte counter isn't part of what that lock is held for here.
    return state_->streamBytes_.lastSecondTotal();
}

std::string NativeEngine::currentLink() const {
    return state_->lock_.around([&] { return state_->link_; });
}

std::optional<NativeStreamInfo> NativeEngine::streamInfo() const {
    return state_->lock_.around([&] { return state_->stream_; });
}

NativeEngine::DisplayInfo NativeEngine::displayInfo() const {
    return state_->lock_.around([&] { return state_->display_; });
}

std::optional<double> NativeEngine::pointScale() const {
    // The report is copied under the lock and the picture's size is read afterwards, so the two
    // may come from moments on either side of a turn. pointScaleFor() turns the sizes alike before
    // comparing them, so a quarter turn between them does no harm.
    const DisplayInfo display = displayInfo();
    return pointScaleFor(display, state_->video_->frameSize(), state_->device_.isTV());
}

// Tries the sources in order: the picture alone for a TV, the zoomed size in points, the display's
// pixels against the picture, and last the display's own scale. The result is picture pixels per
// point, so it shrinks along with a stream that is sent smaller than the panel.
std::optional<double> NativeEngine::pointScaleFor(const DisplayInfo& display, Size picture, bool isTV) {
    const bool noPixels = display.pixels.width == 0 && display.pixels.height == 0;
    // A TV needs only a picture and anything else needs reported pixels; until then there is no
    // answer, even if a zoomed size is known.
    if (isTV ? picture.width <= 0 : noPixels) return std::nullopt;
    // A TV's screen is taken as 1920 points along its longer side, so a 3840×2160 picture gives 2
    // and a 1920×1080 one gives 1.
    if (isTV && positive(picture)) return longerSide(picture) / 1920;
    // With Display Zoom on, the points are known directly, so the scale is the picture over them.
    // Zoomed points of 320×693 and a picture of 1170×2532 differ in aspect by about 0.0007, and
    // the scale is 2532 ÷ 693, about 3.65. A mismatch of 2 % or more means the two don't describe
    // the same screen, and the next source is tried.
    if (display.zoomedPoints && positive(*display.zoomedPoints) && positive(picture) &&
        aspectMismatch(*display.zoomedPoints, picture) < 0.02)
        return longerSide(picture) / longerSide(turnedLike(*display.zoomedPoints, picture));
    // The limit is tighter here than for zoomed points. A picture whose shape differs by 0.5 % or
    // more isn't measured against these pixels and gets the display's scale unchanged.
    if (!noPixels && positive(display.pixels) && positive(picture) && aspectMismatch(display.pixels, picture) < 0.005) {
        const Size pixels = turnedLike(display.pixels, picture);
        // A picture larger than the reported pixels on both sides can't be a scaled-down copy of
        // them, so their ratio isn't used. The display's scale is rounded to a whole number of at
        // least 1 instead: 2.6 gives 3.
        if (pixels.width < picture.width && pixels.height < picture.height)
            return std::max(1.0, std::round(display.pointScale));
        // Corrects the scale for a smaller stream: 1170×2532 pixels at scale 3, shown as a picture
        // of 585×1266, give 3 × 1266 ÷ 2532 = 1.5.
        return display.pointScale * longerSide(picture) / longerSide(pixels);
    }
    return display.pointScale;
}

// ---- Status ---------------------------------------------------------------------

void NativeEngine::setStatus(EngineStatus::Phase phase, const std::string& message, std::optional<bool> inputReady,
                             std::optional<DeviceIssue> issue) {
    // Filled under the lock, sent after it. These are the fingers that were down when input was
    // lost, kept as lifts so that the device doesn't go on seeing them pressed.
    std::vector<TBContact> lift;
    const auto copy = state_->lock_.around([&]() -> std::optional<StatusTeller::Numbered> {
        // Reports of the session can still arrive while stop() runs or after it; this keeps a late
        // one from bringing a stopped engine back to life. A repeated stopped status passes.
        if (state_->status_.phase == nativeStopped && phase != nativeStopped) return std::nullopt;
        state_->status_.phase = phase;
        state_->status_.message = message;
        // Each call replaces the issue, so a caller that passes none clears the one shown before.
        state_->status_.issue = std::move(issue);
        // Has to come before fillMirrorTexts(): outside the streaming phase the quality text then
        // becomes empty and the codec text falls back to streamCodec_.
        if (phase != EngineStatus::Phase::streaming) state_->stream_.reset();
        // Cleared here because refreshSlowWiFi() changes nothing once the engine is stopped.
        if (phase == nativeStopped) state_->status_.slowWiFi = false;
        fillMirrorTexts(state_->status_);
        // Only a change of the input state has consequences. Going from not ready to ready hands
        // over the held lifts and empties their store, so they go out once; going from ready to
        // not ready with a finger down records the loss through loseInput(), which expects lock_
        // to be held.
        if (inputReady) {
            const bool wasReady = state_->status_.inputReady;
            state_->status_.inputReady = *inputReady;
            state_->inputWasReady_ |= *inputReady;
            if (!wasReady && *inputReady) {
                if (state_->heldWhenLost_) lift = std::move(*state_->heldWhenLost_);
                state_->heldWhenLost_.reset();
            } else if (wasReady && !*inputReady && state_->touching_) {
                loseInput(hostMediaTime());
            }
        }
        // Numbered in the same hold of the lock that changed the status, so the numbers follow the
        // order of the changes even though the callback is told later, outside the lock.
        return state_->statusTeller_.number(state_->status_);
    });
    if (!copy) return;
    Log::info(logPrefix() + "native " + std::string(rawValue(phase)) + ": " + message);
    if (!lift.empty()) {
        Log::info(logPrefix() + "native input: lifting " + std::to_string(lift.size()) + " finger" +
                  (lift.size() == 1 ? "" : "s") + " left down when input stopped");
        // Sent before the status callback is told, so the old fingers are let go before a listener
        // hears that input is ready.
        send(lift);
    }
    state_->statusTeller_.tell(copy);
}

// Call it under lock_, as it reads the stream and the link. With a link of "USB" the path reads
// "CoreDevice", the codec, a middle dot and "USB"; without a link it ends after the codec.
void NativeEngine::fillMirrorTexts(EngineStatus& status) const {
    std::string codec = videoCodecLabel(state_->stream_ ? state_->stream_->codec : state_->streamCodec_);
    if (state_->stream_)
        if (auto chroma = state_->stream_->chroma()) codec += " " + *chroma;
    status.mirrorPath =
        "CoreDevice " + codec + (state_->link_.empty() ? std::string() : " \u00B7 " + state_->link_);
    status.codec = codec;
    status.mirrorQuality = state_->stream_ ? state_->stream_->summary() : std::string();
}

void NativeEngine::refreshSlowWiFi() {
    state_->statusTeller_.tell(state_->lock_.around([&]() -> std::optional<StatusTeller::Numbered> {
        const bool slow = state_->qualityPolicy_.isSlowWiFi();
        // An unchanged flag leaves early, so listeners aren't told of the same status again.
        if (state_->status_.slowWiFi == slow || state_->status_.phase == nativeStopped) return std::nullopt;
        state_->status_.slowWiFi = slow;
        return state_->statusTeller_.number(state_->status_);
    }));
}

// Stamps both input times with one clock reading. settle() measures from lastInput_, so an
// operation has to call this before it settles.
void NativeEngine::markInput() {
    const double now = hostMediaTime();
    state_->lock_.around([&] {
        state_->inputBegan_ = now;
        state_->lastInput_ = now;
    });
    state_->video_->noteInput();
}

// ---- Start and stop ---------------------------------------------------------------

// How the bridge's session reaches the device: 3 for a TV, 1 over USB, 2
// over the network, 0 when it can't tell.
std::int32_t NativeEngine::sessionTransport() const {
    if (state_->device_.tv) return 3;
    if (state_->transport_ == NativeTransport::usb) return 1;
    if (state_->transport_ == NativeTransport::wifi) return 2;
    return 0;
}

// The stream's profile (0 full colour, 1 standard), as asked and as this
// computer decodes, with the quality policy it allows.
std::int32_t NativeEngine::streamProfile() {
    // Full colour needs all of it: a quality other than standard, a device that is neither a watch
    // nor a TV, and a decoder for it here. The decoder is asked only once the first two hold.
    std::int32_t profile = 1;
    if (state_->quality_ != NativeQuality::standard && !state_->device_.isWatch() && !state_->device_.isTV()) {
        if (state_->decodesFullColour_())
            profile = 0;
        else
            Log::info(logPrefix() + "no hardware HEVC 4:4:4 decoder on this computer: streaming with the standard profile");
    }
    const NativeQuality best = profile == 0 ? NativeQuality::high : NativeQuality::standard;
    // Replaced before the bridge session starts, so the policy's upper limit matches the profile
    // the stream is started with.
    state_->lock_.around([&] { state_->qualityPolicy_ = StreamQualityPolicy(best); });
    return profile;
}

// Claims the start under the lock, makes the session without it, then checks under the lock again
// whether a stop came in between. The token stays set when this returns, whether the start worked
// or failed; stop() is what clears it here.
void NativeEngine::start() {
    const Uuid generation = Uuid::random();
    const bool accepted = state_->lock_.around([&] {
        if (state_->session_ || state_->startGeneration_ || state_->status_.phase == nativeStopped)
            return false;
        state_->startGeneration_ = generation;
        return true;
    });
    if (!accepted) return;
    // Translator's note: mirror status.
    setStatus(EngineStatus::Phase::connecting, Localization::lookup("Opening CoreDevice tunnel\u2026"));

    // May block, so it runs after the connecting status is out and without the lock. A stop during
    // it is caught by the check that follows.
    const auto scale = pointScaleOf(state_->pointScaleProvider_, state_->device_.udid.text());

    // Reads startGeneration_, so call it under lock_. stop() clears the token, which makes this
    // false for the start it overtook.
    const auto current = [&] { return state_->startGeneration_ == generation && !this_task::isCancelled(); };
    // Resolved once the session made here is kept, or let go: a stop waits
    // for that, so that released() knows of the session.
    const Waiter<bool> settled;
    // Checking and storing the waiter in one hold leaves no gap: either stop() came first and this
    // start gives up before making a session, or stop() finds the waiter and waits on it.
    const bool going = state_->lock_.around([&] {
        if (!current()) return false;
        if (scale && *scale > 0) state_->display_.pointScale = *scale;
        state_->making_ = settled;
        return true;
    });
    if (!going) return;
    // The bridge is called without the engine's lock: its callbacks take it,
    // and the bridge may hold locks of its own around them.
    const auto handle =
        state_->bridge_.create(state_->device_.udid.text(), this, &NativeEngine::eventCallback,
                               &NativeEngine::videoCallback, &NativeEngine::replyCallback);
    if (!handle) {
        // Resolved before any return from here on. stop() waits on it without a time limit and
        // ignores cancellation, so a path that left it unresolved would block stop() for good.
        settled.resolve(true);
        if (!state_->lock_.around(current)) return;
        // Translator's note: mirror status.
        setStatus(EngineStatus::Phase::failed, Localization::lookup("Could not create a native session"));
        return;
    }
    // The bridge calls back with the engine's bare address. Holding the engine here keeps that
    // address valid until the handle has been freed.
    auto release = [free = state_->bridge_.free, keep = shared_from_this()](NativeBridge::Handle freed) {
        free(freed);
    };
    const auto session = std::make_shared<NativeSession>(handle, state_->bridge_.stop, std::move(release));
    // A stop (or the caller's cancel) while the session was made wins: that
    // session is let go unstarted, and released() waits for it as for one
    // stop() took.
    std::shared_ptr<NativeSession> older;
    const bool kept = state_->lock_.around([&] {
        if (!current()) {
            // The session becomes the one released() waits for. The one it replaces is carried out
            // of the lock and let go below, so that its end can't run bridge code while lock_ is
            // held.
            older = std::exchange(state_->closedSession_, session);
            return false;
        }
        state_->session_ = session;
        return true;
    });
    older.reset();
    // Closed before the waiter is resolved, so a stop() waiting on it returns only after this
    // session was told to close.
    if (!kept) session->close();
    settled.resolve(true);
    if (!kept) return;

    const std::int32_t transportCode = sessionTransport();
    const std::int32_t profile = streamProfile();

    std::int32_t started = 0;
    // Transport and profile are set before the start call, which opens the session with them. When
    // use() answers false the start ends without a failed status, leaving the status to whoever
    // closed the session.
    const bool live = session->use([&](NativeBridge::Handle handle) {
        state_->bridge_.setTransport(handle, transportCode);
        state_->bridge_.setQuality(handle, profile);
        started = state_->bridge_.start(handle);
    });
    if (!live) return;
    if (started != 0) {
        // Translator's note: mirror status.
        setStatus(EngineStatus::Phase::failed, Localization::lookup("Could not start the native session"));
        return;
    }
    watchDisplay();
}

// Asks for the display about once a second while streaming, as a turn or a zoom needn't change the
// picture's size. In other phases it only waits; a stopped or destroyed engine ends it.
void NativeEngine::watchDisplay() {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    Task<>::detached(
        [weak] {
            for (;;) {
                {
                    // The strong reference lives only inside this block. Held across the sleep, it
                    // would keep an engine nobody else uses alive.
                    auto self = weak.lock();
                    if (!self) return;
                    const auto phase = self->status().phase;
                    if (phase == nativeStopped) return;
                    if (phase == EngineStatus::Phase::streaming) self->askDisplayInfo();
                }
                this_task::sleepThroughCancellation(std::chrono::seconds(1));
            }
        },
        "tolvane.native.display-watch");
}

void NativeEngine::askDisplayInfo() {
    try {
        // Answers may come out of order: one to an older ask, applied after
        // a newer one, could tell of the display before a turn and turn the
        // picture back for a moment.
        const auto ask = state_->lock_.around([&] { return ++state_->displayAsks_; });
        auto reply = request(nlohmann::json{{"op", "display_info"}}, 10);
        if (!reply.json.is_object()) return;
        const bool newest = state_->lock_.around([&] {
            // If asks 4 and 5 are out and 5 is answered first, 5 is recorded and the answer to 4
            // is dropped, as 4 <= 5. An ask that fails or gets no object records nothing, so an
            // older answer may still be applied.
            if (ask <= state_->appliedDisplayAsk_) return false;
            state_->appliedDisplayAsk_ = ask;
            return true;
        });
        if (newest) applyDisplayReport(reply.json);
    } catch (...) {
        // The next picture change or watch round asks again.
    }
}

// Takes the session and clears the start token in one hold of the lock, so no later request finds
// the session and no start under way can keep one. The waiting, closing and failing of requests
// follow without the lock, because a start still needs it to finish.
void NativeEngine::stop() {
    std::shared_ptr<NativeSession> older;
    std::optional<Waiter<bool>> making;
    auto taken = state_->lock_.around([&] {
        auto session = std::move(state_->session_);
        state_->session_.reset();
        state_->startGeneration_.reset();
        making = std::exchange(state_->making_, std::nullopt);
        // Only a session actually taken replaces closedSession_. A second stop(), or one that met
        // a start still making its session, thereby leaves in place what released() has to wait
        // for.
        if (session) {
            older = std::move(state_->closedSession_);
            state_->closedSession_ = session;
        }
        return session;
    });
    older.reset();
    // A start still making its session sees this stop and lets the session
    // go, as a session of released(): stop() returns once it has.
    if (making) making->waitThroughCancellation();
    state_->route_.close();
    // Done before the session is closed, so callers blocked in request() get the text that the
    // session ended rather than waiting for their timeouts.
    failPending(TolvaneError::localized({"The session with %@ ended", {state_->device_.name}}));
    if (taken) taken->close();
    // Translator's note: mirror status.
    setStatus(nativeStopped, Localization::lookup("Stopped"), false);
}

bool NativeEngine::released(double within) {
    const auto closed = state_->lock_.around([&] { return state_->closedSession_; });
    // An engine that never had a session to close has nothing to wait for and answers true at
    // once.
    if (!closed) return true;
    return NativeSession::waitFreed(*closed, within);
}

// The returned pointer keeps the session object alive while the caller uses it without the lock. A
// stop may close it meanwhile, so callers go through use() to reach the handle.
std::shared_ptr<NativeSession> NativeEngine::liveSession() const {
    return state_->lock_.around([&] { return state_->session_; });
}

void NativeEngine::requestKeyframe() {
    if (auto session = liveSession())
        session->use([&](NativeBridge::Handle handle) { state_->bridge_.requestKeyframe(handle); });
}

void NativeEngine::applyQuality(NativeQuality quality) {
    const std::int32_t profile = quality == NativeQuality::standard ? 1 : 0;
    if (auto session = liveSession())
        session->use([&](NativeBridge::Handle handle) { state_->bridge_.setQuality(handle, profile); });
}

void NativeEngine::networkChanged() {
    const auto quality =
        state_->lock_.around([&] { return state_->qualityPolicy_.networkChanged(Clock::shared()->now()); });
    // No value means the policy keeps the present quality, and neither the bridge nor the status
    // is touched.
    if (!quality) return;
    Log::info(logPrefix() + "this computer's network changed: trying the high-quality stream again");
    applyQuality(*quality);
    refreshSlowWiFi();
}

// ---- Pose, fold, hinge and crown ----------------------------------------------------

std::optional<FoldPosture> NativeEngine::foldPosture() const {
    return state_->lock_.around([&]() -> std::optional<FoldPosture> {
        if (!state_->pose_) return std::nullopt;
        return state_->pose_->foldPosture();
    });
}

std::optional<DevicePose> NativeEngine::pose() const {
    return state_->lock_.around([&] { return state_->pose_; });
}

DeviceEngine::PoseCallback NativeEngine::onPoseChange() const {
    return state_->lock_.around([&] { return state_->onPoseChange_; });
}

void NativeEngine::setOnPoseChange(PoseCallback callback) {
    state_->lock_.around([&] { state_->onPoseChange_ = std::move(callback); });
}

void NativeEngine::fold(FoldPosture posture) { setHinge(hingeAngle(posture)); }

void NativeEngine::setFoldReadingWait(double seconds) {
    state_->lock_.around([&] { state_->foldReadingWait_ = seconds; });
}

// Polls every 100 ms for a sign of folding. A fold or pose already seen wins over the stopped
// phase, so a stopped engine still answers true for a known foldable. It can block its caller for
// the whole wait.
bool NativeEngine::knownToFold() {
    const double began = hostMediaTime();
    for (;;) {
        struct Reading {
            bool seen;
            std::optional<double> readyAt;
            double wait;
            bool stopped;
        };
        // Everything is read afresh each round, so a changed wait or an input that becomes ready
        // meanwhile moves the deadline. With a wait of 2 s, a call at 100 s would give up at 102
        // s, but at 103 s if input became ready at 101 s. If input was ready longer ago than the
        // wait, the answer is false at once.
        const auto reading = state_->lock_.around([&] {
            return Reading{state_->foldsSeen_ || state_->pose_.has_value(), state_->inputReadyAt_,
                           state_->foldReadingWait_, state_->status_.phase == nativeStopped};
        });
        if (reading.seen) return true;
        if (reading.stopped) return false;
        if (hostMediaTime() >= reading.readyAt.value_or(began) + reading.wait) return false;
        this_task::sleep(std::chrono::milliseconds(100));
    }
}

// Asks the device for the angle, then watches the reported pose until it arrives. May first block
// in knownToFold().
void NativeEngine::setHinge(double degrees) {
    if (!knownToFold())
        throw TolvaneError(AgentText(state_->device_.name + " doesn't fold"), ToolErrorCode::unsupported,
                           false);
    const double angle = std::clamp(degrees, 0.0, 180.0);
    request(nlohmann::json{{"op", "set_pose"}, {"hinge", angle}}, 10);
    // Recorded only after the request was answered; one that throws leaves the previous angle in
    // place.
    state_->lock_.around([&] { state_->hingeSent_ = angle; });
    markInput();
    // Gives the hinge 3 s to come within 1 degree of the angle. Missing that isn't an error: the
    // call goes on to settle() and returns normally.
    const double deadline = hostMediaTime() + 3;
    while (hostMediaTime() < deadline) {
        const bool reached = state_->lock_.around([&] {
            return state_->pose_ && state_->pose_->hingeAngle &&
                   std::abs(*state_->pose_->hingeAngle - angle) <= 1;
        });
        if (reached) break;
        this_task::sleep(std::chrono::milliseconds(50));
    }
    settle();
}

void NativeEngine::turnCrown(double amount) {
    // Tested before the amount, so a device without a crown refuses even a turn of 0.
    if (!state_->device_.isWatch())
        throw TolvaneError(AgentText(state_->device_.name + " has no Digital Crown"),
                           ToolErrorCode::unsupported, false);
    if (amount == 0 || !std::isfinite(amount)) return;
    // An amount of 10 is sent as 30, and 5000 is held to 10000 instead of 15000.
    request(nlohmann::json{{"op", "crown"}, {"delta", std::clamp(amount * 3, -10000.0, 10000.0)}}, 5);
    markInput();
}

// ---- Settling ---------------------------------------------------------------------------

void NativeEngine::settle() {
    const double input = state_->lock_.around([&] { return state_->lastInput_; });
    const double began = hostMediaTime();
    while (!this_task::isCancelled()) {
        const double now = hostMediaTime();
        if (now - input >= 3 || now - began >= 1.5) return;
        const double sinceFrame = state_->video_->secondsSinceLastFrame();
        // Before the first frame the age is infinite, and the last change is then set before any
        // input.
        double lastChange = std::isfinite(sinceFrame) ? now - sinceFrame : -INFINITY;
        const auto failedAt = state_->lock_.around([&] { return state_->decodeFailedAt_; });
        // A picture that failed to decode still changed the screen.
        if (failedAt && now - *failedAt < 4 && *failedAt > lastChange) lastChange = now;
        if (lastChange > input) {
            if (now - lastChange >= 0.3) return;
        } else if (now - input >= 0.6) {
            return;
        }
        // pause() swallows a cancellation; the loop's own condition then ends the wait without
        // throwing.
        pause(0.05);
    }
}

}  // namespace tolvane
