/*
 * Two halves meet in the private state: a thread that paces pictures into an encoder, and a store
 * of finished segments that callers read. append() leaves a picture in the inbox and wakes the
 * thread, which runs drain(), then hold() or encode(), then appendBuffer(). The encoder calls
 * collect() on that same thread when a piece is ready, and collect() fills the store and answers
 * callers blocked in waitForPlaylist(). The inbox and the store have a mutex each, and the two are
 * not held together. Encoding runs with neither held, so append() and the readers don't wait for
 * it.
 */
#include "livestream/LiveStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/DispatchQueue.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

using LiveStreamSteady = std::chrono::steady_clock;

// After an encoder failed to start, no other is tried for this long (seconds).
constexpr double liveStreamRetryDelay = 2.0;

// Turns seconds into a clock duration, with negative values taken as zero, so an overdue picture
// is due at once.
LiveStreamSteady::duration liveStreamDelay(double seconds) {
    return std::chrono::duration_cast<LiveStreamSteady::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// A non-empty run of decimal digits as a number; nothing for anything else
// or a number too large.
std::optional<std::int64_t> liveStreamDecimal(std::string_view text) {
    // The digit test also keeps out a minus sign, which from_chars would accept. The empty text
    // needs its own test because all_of is true for it.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The fields fall into three groups: those of the stream's thread, which need no lock, the inbox
// under `inboxMutex`, and the store under `storeMutex`. A field used from another thread has to
// belong to one of the two locked groups.
struct LiveStream::State {
    // The running encoder and what it was made for.
    struct Encoder {
        std::unique_ptr<LiveStreamEncoder> writer;
        int sourceWidth = 0;
        int sourceHeight = 0;
        double start = 0;  // the time of the picture that started it
        // Starts below every possible tick, so that the first picture, at tick 0, counts as later
        // than the last.
        std::int64_t lastTime = std::numeric_limits<std::int64_t>::min();  // ticks of its last picture
    };

    explicit State(LiveStream& stream) : stream(stream) {}

    LiveStream& stream;

    // The stream's thread alone touches these.
    std::optional<Encoder> encoder;
    // Raised before each attempt, so the first encoder is number 0.
    int generation = -1;
    std::optional<MirrorFrame> lastFrame;
    std::shared_ptr<AVFrame> lastBuffer;
    // Clock seconds of the last picture the current encoder took; empty after a new start, so the
    // next picture isn't held back.
    std::optional<double> lastAppend;
    std::optional<MirrorFrame> pending;
    // True from hold() until firePending(), even if `pending` was encoded or dropped in between.
    bool pendingScheduled = false;
    std::optional<LiveStreamSteady::time_point> pendingDue;  // the delayed encode of `pending`
    std::optional<LiveStreamSteady::time_point> nextTick;    // the repeat timer, once started
    bool stopped = false;
    std::optional<double> failedAt;

    // The inbox and what wakes the thread.
    std::mutex inboxMutex;
    std::condition_variable wake;
    std::optional<std::pair<MirrorFrame, double>> inbox;  // the newest picture and when it came
    bool drainScheduled = false;
    bool stopScheduled = false;
    bool ending = false;  // the stream goes

    // The store.
    mutable std::mutex storeMutex;
    std::deque<LiveStreamSegment> segments;
    std::map<int, std::vector<std::uint8_t>> initSegments;
    std::int64_t nextSequence = 0;
    std::int64_t discontinuity = 0;
    // The encoder of the newest media segment. An initialisation segment alone doesn't change it.
    std::optional<int> lastGeneration;
    long targetDuration = 1;
    std::uint64_t nextWaiter = 0;
    std::map<std::uint64_t, Waiter<bool>> waiters;
    bool storeStopped = false;

    OwnThread thread;

    void run();
    void drain();
    void hold(const MirrorFrame& frame, double arrival);
    void firePending();
    void tick();
    void encode(const MirrorFrame& frame, double time);
    void startEncoder(int width, int height, double time);
    bool appendBuffer(const std::shared_ptr<AVFrame>& buffer, double time);
    void stopEncoding();
};

// Sleeps until a picture, a stop, the end or the earlier of the two timers. Each round handles the
// stop, the inbox, the delayed picture and the repeat tick, in that order.
void LiveStream::State::run() {
    setCurrentThreadName("tolvane.livestream");
    std::unique_lock lock(inboxMutex);
    for (;;) {
        std::optional<LiveStreamSteady::time_point> due = pendingDue;
        if (nextTick && (!due || *nextTick < *due)) due = nextTick;
        const auto ready = [&] { return drainScheduled || stopScheduled || ending; };
        if (due)
            wake.wait_until(lock, *due, ready);
        else
            wake.wait(lock, ready);
        // Leaves without draining, so a picture still in the inbox is dropped.
        if (ending) return;
        const bool stopNow = std::exchange(stopScheduled, false);
        // Only read here: drain() clears the flag in the same locked step that empties the inbox.
        // A picture arriving before that step replaces the one in the inbox and is taken with it,
        // without another wake-up.
        const bool drainNow = drainScheduled;
        lock.unlock();
        // A stop runs first, so that nothing handed over after it is encoded.
        if (stopNow) stopEncoding();
        if (drainNow) drain();
        const auto now = LiveStreamSteady::now();
        if (pendingDue && now >= *pendingDue) {
            pendingDue.reset();
            firePending();
        }
        if (nextTick && now >= *nextTick) {
            // The floor of one millisecond keeps the catch-up loop below finite when the interval
            // is zero or negative. With 0.25 s, a tick due at 10.00 and handled at 10.60 moves on
            // to 10.75 and runs once.
            const auto period = std::max(liveStreamDelay(stream.settings_.repeatInterval),
                                         LiveStreamSteady::duration(std::chrono::milliseconds(1)));
            // Ticks missed in a stall fold into this one.
            while (*nextTick <= now) *nextTick += period;
            tick();
        }
        lock.lock();
    }
}

void LiveStream::State::drain() {
    std::optional<std::pair<MirrorFrame, double>> taken;
    {
        std::lock_guard guard(inboxMutex);
        taken = std::exchange(inbox, std::nullopt);
        drainScheduled = false;
    }
    if (!taken || stopped) return;
    const auto& [frame, arrival] = *taken;
    // The factor 0.9 lets a slightly early picture through. At 30 pictures a second the limit is
    // 30 ms: one that comes 31 ms after the last is encoded now, one after 20 ms is held.
    if (lastAppend && 0.9 / stream.settings_.frameRate > arrival - *lastAppend)
        hold(frame, arrival);
    else
        encode(frame, arrival);
}

// A picture that came too early waits for its turn; a newer one takes its place.
void LiveStream::State::hold(const MirrorFrame& frame, double arrival) {
    if (stopped) return;
    pending = frame;
    // The timer already set stays as it is. Restarting it for each newer picture could postpone
    // encoding without end while pictures come quickly.
    if (pendingScheduled) return;
    pendingScheduled = true;
    // The rest of one picture interval since the last append: at 30 a second and 20 ms after it,
    // about 13.3 ms.
    const double delay = 1.0 / stream.settings_.frameRate + lastAppend.value_or(arrival) - arrival;
    pendingDue = LiveStreamSteady::now() + liveStreamDelay(delay);
}

// Finds nothing if the held picture was replaced by a direct encode or dropped by a stop in the
// meantime.
void LiveStream::State::firePending() {
    pendingScheduled = false;
    if (!pending) return;
    // A copy, because encode() empties `pending` before it uses the picture.
    const MirrorFrame frame = *pending;
    encode(frame, stream.clock_());
}

// While nothing new comes, the last picture goes to the encoder again.
void LiveStream::State::tick() {
    if (stopped) return;
    const double now = stream.clock_();
    // Skips the repeat if a picture was encoded recently: with 0.25 s, less than 0.1875 s ago. A
    // waiting picture goes before a repeat, and this is also how one left behind by a failed
    // encoder is tried again.
    if (lastAppend && stream.settings_.repeatInterval * 0.75 > now - *lastAppend) return;
    if (pending) {
        const MirrorFrame frame = *pending;
        encode(frame, now);
    } else if (encoder && lastBuffer) {
        appendBuffer(lastBuffer, now);
    }
}

// Sends one picture to the encoder, starting one if none runs or the source size changed. Where
// the encoder or the converted picture can't be had, the picture goes back to `pending` for a
// later tick.
void LiveStream::State::encode(const MirrorFrame& frame, double time) {
    if (stopped) return;
    pending.reset();
    // Started before the checks below, since the retries after a failure depend on this timer.
    if (!nextTick) nextTick = LiveStreamSteady::now() + liveStreamDelay(stream.settings_.repeatInterval);
    const auto image = frame.croppedImage();
    if (!image || !image->isValid() || image->width < 2 || image->height < 2) return;
    // Compares the source size, not the encoded one, which may be scaled down and rounded.
    if (!encoder || encoder->sourceWidth != image->width || encoder->sourceHeight != image->height) {
        // After a failure at 10.0 s, a picture at 11.9 s only waits, while one at 12.0 s starts a
        // new attempt.
        if (failedAt && time - *failedAt < liveStreamRetryDelay) {
            pending = frame;
            return;
        }
        startEncoder(image->width, image->height, time);
        if (!encoder) {
            failedAt = time;
            pending = frame;
            return;
        }
        failedAt.reset();
    }
    auto buffer = encoder->writer->picture(*image);
    if (!buffer) {
        pending = frame;
        return;
    }
    if (appendBuffer(buffer, time)) lastFrame = frame;
}

// Replaces the encoder; on failure `encoder` stays empty, which is how encode() notices. The old
// one goes first, and its unfinished segment with it.
void LiveStream::State::startEncoder(int width, int height, double time) {
    encoder.reset();
    lastBuffer.reset();
    lastAppend.reset();
    // Every attempt takes a number, also one that fails.
    const int g = ++generation;
    const auto& settings = stream.settings_;
    // With a limit of 1920, a 1170x2532 source gets the scale 0.758: the width rounds to 887 and
    // drops to the even 886, the height becomes 1920.
    const double scale = std::min(double(settings.maxLongSide) / std::max(width, height), 1.0);
    // Even sides for 4:2:0, and two pixels at least.
    const int encodedWidth = std::max(int(std::lround(width * scale)) & ~1, 2);
    const int encodedHeight = std::max(int(std::lround(height * scale)) & ~1, 2);
    std::string failure;
    // The header is written while the encoder is being made, so collect() gets the initialisation
    // segment before this call returns. The number is captured by value, so output keeps the
    // number of the encoder that made it.
    auto writer = LiveStreamEncoder::make(
        encodedWidth, encodedHeight, {settings.segmentDuration, settings.frameRate},
        [this, g](std::vector<std::uint8_t> bytes, LiveStreamOutput type, std::optional<double> duration) {
            stream.collect(g, std::move(bytes), type, duration);
        },
        failure);
    if (!writer) {
        Log::error(failure);
        return;
    }
    encoder = Encoder{std::move(writer), width, height, time};
    Log::info(fmt::format("live stream: encoding {}x{} (encoder {})", encodedWidth, encodedHeight, g));
}

// Needs a running encoder. Gives true only if the encoder took the picture; on failure it drops
// the encoder, and the next encode() starts another without the retry delay.
bool LiveStream::State::appendBuffer(const std::shared_ptr<AVFrame>& buffer, double time) {
    // Ticks count from the picture that started this encoder, so each encoder's timeline begins at
    // 0.
    const auto ticks = std::llround(std::max(time - encoder->start, 0.0) * LiveStreamEncoder::timescale);
    // Timestamps must rise strictly; a picture on the same or an earlier tick is skipped, and the
    // encoder keeps running.
    if (ticks <= encoder->lastTime) return false;
    if (encoder->writer->append(*buffer, ticks)) {
        encoder->lastTime = ticks;
        lastBuffer = buffer;
        lastAppend = time;
        return true;
    }
    Log::error(fmt::format("live stream: the encoder failed ({}); starting another", encoder->writer->failure()));
    encoder.reset();
    // The last good picture goes to the next encoder.
    if (!pending && lastFrame) pending = lastFrame;
    return false;
}

// `stopped` stays set, and encode() checks it before anything else, so neither timer nor encoder
// can start again. A delayed encode still due finds no picture.
void LiveStream::State::stopEncoding() {
    stopped = true;
    nextTick.reset();
    encoder.reset();
    pending.reset();
    lastFrame.reset();
    lastBuffer.reset();
}

LiveStream::LiveStream(Settings settings, std::string id, std::function<double()> clock)
    : settings_(settings), id_(std::move(id)), clock_(std::move(clock)), state_(std::make_unique<State>(*this)) {
    // Started last, once `state_` is set, because the thread reaches the settings, the clock and
    // collect() through the stream.
    state_->thread = OwnThread([state = state_.get()] { state->run(); });
}

LiveStream::~LiveStream() {
    {
        std::lock_guard guard(state_->inboxMutex);
        state_->ending = true;
    }
    state_->wake.notify_one();
    // The thread uses the state and the stream's members, so it must finish before they are
    // destroyed.
    if (state_->thread.joinable()) state_->thread.join();
}

void LiveStream::append(const MirrorFrame& frame) {
    const double now = clock_();
    std::optional<std::pair<MirrorFrame, double>> replaced;  // let go outside the lock
    bool scheduled;
    {
        std::lock_guard guard(state_->inboxMutex);
        replaced = std::exchange(state_->inbox, std::make_pair(frame, now));
        // Only the first picture since the last drain wakes the thread. If three come during one
        // encode, the thread later finds just the third.
        scheduled = std::exchange(state_->drainScheduled, true);
    }
    if (!scheduled) state_->wake.notify_one();
}

// Returns without waiting for the thread, so a picture being encoded at that moment may still add
// a segment.
void LiveStream::stop() {
    {
        std::lock_guard guard(state_->inboxMutex);
        state_->stopScheduled = true;
    }
    state_->wake.notify_one();
    std::vector<Waiter<bool>> released;
    {
        std::lock_guard guard(state_->storeMutex);
        // Set under the same lock as the waiters are collected: a caller in waitForPlaylist() is
        // either in the map by now or sees the flag and doesn't register.
        state_->storeStopped = true;
        for (auto& entry : state_->waiters) released.push_back(entry.second);
        state_->waiters.clear();
    }
    for (const auto& waiter : released) waiter.resolve(false);
}

bool LiveStream::stopped() const {
    std::lock_guard guard(state_->storeMutex);
    return state_->storeStopped;
}

// At least one, which also lets playlist() rely on a first entry.
std::size_t LiveStream::readyCount() const { return std::size_t(std::max(settings_.minimumSegments, 1)); }

std::size_t LiveStream::listedCount() const {
    // Never fewer than readyCount(): a window of 2 with a minimum of 3 lists 3.
    return std::size_t(std::max({settings_.window, settings_.minimumSegments, 1}));
}

void LiveStream::collect(int generation, std::vector<std::uint8_t> bytes, LiveStreamOutput type,
                         std::optional<double> duration) {
    auto& s = *state_;
    std::vector<Waiter<bool>> ready;
    {
        std::lock_guard guard(s.storeMutex);
        // Output of an encoder that has been replaced.
        if (s.lastGeneration && generation < *s.lastGeneration) return;
        if (type == LiveStreamOutput::initialization) {
            s.initSegments[generation] = std::move(bytes);
            return;
        }
        if (type != LiveStreamOutput::separable) return;
        // Counts changes between stored media segments, not encoder numbers: segments from
        // encoders 0, 0 and 2 get 0, 0 and 1.
        if (s.lastGeneration && *s.lastGeneration != generation) ++s.discontinuity;
        s.lastGeneration = generation;
        const double seconds = duration.value_or(settings_.segmentDuration);
        // Only grows, so one long segment keeps the target up even after it has left the store.
        s.targetDuration = std::max(s.targetDuration, std::lround(seconds));
        s.segments.push_back(LiveStreamSegment{s.nextSequence++, generation, s.discontinuity, seconds, std::move(bytes)});
        // Players that read an earlier playlist may still ask for a few that left it.
        const std::size_t kept = std::size_t(std::max({settings_.window, settings_.minimumSegments, 0})) + 4;
        while (s.segments.size() > kept) s.segments.pop_front();
        // Drops the initialisation segments of earlier encoders with no media segment left in the
        // store, including those that never made one.
        std::erase_if(s.initSegments, [&](const auto& entry) {
            return entry.first < generation &&
                   std::none_of(s.segments.begin(), s.segments.end(),
                                [&](const LiveStreamSegment& stored) { return stored.generation == entry.first; });
        });
        if (s.segments.size() >= readyCount()) {
            for (auto& entry : s.waiters) ready.push_back(entry.second);
            s.waiters.clear();
        }
    }
    // Answered after the lock is released, because a woken caller takes it again in playlist().
    for (const auto& waiter : ready) waiter.resolve(true);
}

std::optional<std::string> LiveStream::playlist() const {
    struct Listed {
        std::int64_t sequence;
        int generation;
        std::int64_t discontinuity;
        double duration;
    };
    // Only the figures are copied under the lock, not the media bytes; the text is put together
    // after it is released.
    std::vector<Listed> listed;
    long targetDuration = 1;
    {
        std::lock_guard guard(state_->storeMutex);
        const auto& segments = state_->segments;
        if (segments.size() < readyCount()) return std::nullopt;
        const std::size_t first = segments.size() - std::min(segments.size(), listedCount());
        for (std::size_t i = first; i < segments.size(); ++i)
            listed.push_back({segments[i].sequence, segments[i].generation, segments[i].discontinuity,
                              segments[i].duration});
        targetDuration = state_->targetDuration;
    }
    double longest = 0;
    for (const auto& segment : listed) longest = std::max(longest, segment.duration);
    // Rounds to whole seconds: 1.4 gives 1 and 1.5 gives 2, with 1 as the least.
    const long target = std::max({std::lround(longest), targetDuration, 1L});
    std::string text = fmt::format(
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:{}\n"
        "#EXT-X-DISCONTINUITY-SEQUENCE:{}\n#EXT-X-INDEPENDENT-SEGMENTS\n",
        target, listed.front().sequence, listed.front().discontinuity);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& segment = listed[i];
        // For the first entry the header's discontinuity sequence already says this. The map line,
        // however, is needed there too, since a player may begin with this playlist.
        if (i > 0 && segment.discontinuity != listed[i - 1].discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        if (i == 0 || segment.generation != listed[i - 1].generation)
            text += "#EXT-X-MAP:URI=\"" + initSegmentName(segment.generation) + "\"\n";
        text += fmt::format("#EXTINF:{:.5f},\n", segment.duration);
        text += segmentName(segment.sequence) + "\n";
    }
    return text;
}

// Registers a waiter unless enough segments are stored, then blocks outside the lock. A stopped
// stream with enough segments still gives its playlist.
std::optional<std::string> LiveStream::waitForPlaylist(std::chrono::duration<double> timeout) const {
    auto& s = *state_;
    Waiter<bool> waiter;
    std::uint64_t id = 0;
    bool enough = false;
    {
        std::lock_guard guard(s.storeMutex);
        enough = s.segments.size() >= readyCount();
        if (!enough && s.storeStopped) return std::nullopt;
        // Checked and registered under one lock, so a segment can't arrive unnoticed in between.
        if (!enough) {
            id = s.nextWaiter++;
            s.waiters.emplace(id, waiter);
        }
    }
    if (enough) return playlist();
    // Whoever takes the waiter out of the map answers it: the store, stop(),
    // or the time-out here.
    const auto takeOut = [&] {
        std::lock_guard guard(s.storeMutex);
        return s.waiters.erase(id) > 0;
    };
    std::optional<bool> answer;
    try {
        // NaN and negative time-outs wait not at all.
        answer = waiter.waitFor(std::chrono::duration<double>(timeout.count() > 0 ? timeout.count() : 0.0));
        // If the waiter was still in the map at the time-out, nobody else will answer it and the
        // result is false. If it was gone, the store or stop() has taken it and is about to
        // answer, so that answer is waited for.
        if (!answer) answer = takeOut() ? false : waiter.wait();
    } catch (...) {
        // Leaves no entry behind for a caller that is gone.
        takeOut();
        throw;
    }
    if (!*answer) return std::nullopt;
    return playlist();
}

// Gives a copy made under the lock, so the bytes outlast the segment's removal from the store.
std::optional<std::vector<std::uint8_t>> LiveStream::segment(std::int64_t sequence) const {
    std::lock_guard guard(state_->storeMutex);
    for (const auto& stored : state_->segments)
        if (stored.sequence == sequence) return stored.data;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> LiveStream::initSegment(int generation) const {
    std::lock_guard guard(state_->storeMutex);
    const auto found = state_->initSegments.find(generation);
    if (found == state_->initSegments.end()) return std::nullopt;
    return found->second;
}

// Cuts the name at each dash and takes exactly the two forms that initSegmentName() and
// segmentName() make; anything else gives nothing.
std::optional<std::vector<std::uint8_t>> LiveStream::media(std::string_view name) const {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto dash = name.find('-', start);
        pieces.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (pieces.front() != id_) return std::nullopt;
    if (pieces.size() == 3) {
        if (pieces[1] != "init" || !pieces[2].ends_with(".mp4")) return std::nullopt;
        // The suffix was checked above, so taking off its four characters can't underflow. A bare
        // ".mp4" leaves an empty text, which is no number.
        const auto generation = liveStreamDecimal(pieces[2].substr(0, pieces[2].size() - 4));
        // Checked before narrowing, as a number too large for int could otherwise turn into that
        // of another encoder.
        if (!generation || *generation > std::numeric_limits<int>::max()) return std::nullopt;
        return initSegment(int(*generation));
    }
    if (pieces.size() == 2) {
        if (!pieces[1].ends_with(".m4s")) return std::nullopt;
        const auto sequence = liveStreamDecimal(pieces[1].substr(0, pieces[1].size() - 4));
        if (!sequence) return std::nullopt;
        return segment(*sequence);
    }
    return std::nullopt;
}

std::string LiveStream::initSegmentName(int generation) const {
    return id_ + "-init-" + std::to_string(generation) + ".mp4";
}

std::string LiveStream::segmentName(std::int64_t sequence) const {
    return id_ + "-" + std::to_string(sequence) + ".m4s";
}

std::int64_t LiveStream::segmentsMade() const {
    std::lock_guard guard(state_->storeMutex);
    // Numbers start at 0 and rise by one per stored segment, so the next number is also the count.
    return state_->nextSequence;
}

std::vector<LiveStreamSegment> LiveStream::storedSegments() const {
    std::lock_guard guard(state_->storeMutex);
    return {state_->segments.begin(), state_->segments.end()};
}

std::size_t LiveStream::waiting() const {
    std::lock_guard guard(state_->storeMutex);
    return state_->waiters.size();
}

}  // namespace tolvane
