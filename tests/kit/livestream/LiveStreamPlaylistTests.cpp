// The read side of a live stream, fed with output as its encoders hand it
// over: the playlist text byte for byte, the store's bound and the
// initialisation segments it keeps, late output of a replaced encoder, the
// target duration, look-ups by file name, and the waits for the first
// playlist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "livestream/LiveStream.h"

namespace tolvane {

// Hands a stream pieces of output as its encoders would, and looks into its store.
struct LiveStreamTestAccess {
    static void init(LiveStream& stream, int generation, const std::string& bytes) {
        stream.collect(generation, {bytes.begin(), bytes.end()}, LiveStreamOutput::initialization, std::nullopt);
    }
    static void media(LiveStream& stream, int generation, std::optional<double> duration,
                      const std::string& bytes = "media") {
        stream.collect(generation, {bytes.begin(), bytes.end()}, LiveStreamOutput::separable, duration);
    }
    static std::vector<LiveStreamSegment> segments(const LiveStream& stream) { return stream.storedSegments(); }
    static std::size_t waiting(const LiveStream& stream) { return stream.waiting(); }
};

}  // namespace tolvane

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using LiveStreamPlaylistFeed = LiveStreamTestAccess;
using LiveStreamPlaylistBytes = std::optional<std::vector<std::uint8_t>>;

LiveStreamPlaylistBytes liveStreamPlaylistBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::unique_ptr<LiveStream> liveStreamPlaylistStream(LiveStream::Settings settings = {}) {
    return std::make_unique<LiveStream>(settings, "5f3a09c2", [] { return 0.0; });
}

// Runs a wait with a long time-out on a thread of its own; its answer, or
// nothing when it did not end within half a minute (the thread is then left
// to end on its own).
std::optional<std::optional<std::string>> liveStreamPlaylistPromptWait(const LiveStream& stream,
                                                                       std::chrono::duration<double> timeout) {
    struct Shared {
        std::atomic<bool> done{false};
        std::optional<std::string> answer;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([&stream, shared, timeout] {
        shared->answer = stream.waitForPlaylist(timeout);
        shared->done = true;
    }).detach();
    if (!waitUntil([&] { return shared->done.load(); }, std::chrono::seconds(30))) return std::nullopt;
    return shared->answer;
}

}  // namespace

TEST(LiveStreamPlaylist, TenSegmentsWithARotationListTheNewestSixByteForByte) {
    auto stream = liveStreamPlaylistStream();
    LiveStreamPlaylistFeed::init(*stream, 0, "init zero");
    for (int i = 0; i < 8; ++i) LiveStreamPlaylistFeed::media(*stream, 0, 1.0, "segment " + std::to_string(i));
    LiveStreamPlaylistFeed::init(*stream, 1, "init one");
    LiveStreamPlaylistFeed::media(*stream, 1, 1.0, "segment 8");
    LiveStreamPlaylistFeed::media(*stream, 1, 0.98, "segment 9");

    EXPECT_EQ(stream->playlist(), std::string("#EXTM3U\n"
                                              "#EXT-X-VERSION:7\n"
                                              "#EXT-X-TARGETDURATION:1\n"
                                              "#EXT-X-MEDIA-SEQUENCE:4\n"
                                              "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
                                              "#EXT-X-INDEPENDENT-SEGMENTS\n"
                                              "#EXT-X-MAP:URI=\"5f3a09c2-init-0.mp4\"\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-4.m4s\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-5.m4s\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-6.m4s\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-7.m4s\n"
                                              "#EXT-X-DISCONTINUITY\n"
                                              "#EXT-X-MAP:URI=\"5f3a09c2-init-1.mp4\"\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-8.m4s\n"
                                              "#EXTINF:0.98000,\n"
                                              "5f3a09c2-9.m4s\n"));
    const auto segments = LiveStreamPlaylistFeed::segments(*stream);
    ASSERT_EQ(segments.size(), 10u);
    EXPECT_EQ(segments[9], (LiveStreamSegment{9, 1, 1, 0.98, *liveStreamPlaylistBytes("segment 9")}));
    EXPECT_EQ(segments[7], (LiveStreamSegment{7, 0, 0, 1.0, *liveStreamPlaylistBytes("segment 7")}));

    // Every name the playlist lists is found by that name, and nothing else is.
    const std::vector<std::pair<std::string, LiveStreamPlaylistBytes>> names = {
        {"5f3a09c2-init-0.mp4", liveStreamPlaylistBytes("init zero")},
        {"5f3a09c2-init-1.mp4", liveStreamPlaylistBytes("init one")},
        {"5f3a09c2-0.m4s", liveStreamPlaylistBytes("segment 0")},
        {"5f3a09c2-9.m4s", liveStreamPlaylistBytes("segment 9")},
        {"5f3a09c2-09.m4s", liveStreamPlaylistBytes("segment 9")},
        {"5f3a09c2-10.m4s", std::nullopt},
        {"5f3a09c2-init-2.mp4", std::nullopt},
        {"5f3a09c2-init.mp4", std::nullopt},
        {"5f3a09c2-init-.mp4", std::nullopt},
        {"5f3a09c2-init-0.m4s", std::nullopt},
        {"5f3a09c2-start-0.mp4", std::nullopt},
        {"5f3a09c2-9.ts", std::nullopt},
        {"5f3a09c2-9.mp4", std::nullopt},
        {"5f3a09c2--9.m4s", std::nullopt},
        {"5f3a09c2-.m4s", std::nullopt},
        {"5f3a09c2-+9.m4s", std::nullopt},
        {"5f3a09c2-9.m4s-", std::nullopt},
        {"5f3a09c2-99999999999999999999999.m4s", std::nullopt},
        {"5f3a09c2-init-99999999999.mp4", std::nullopt},
        {"5F3A09C2-9.m4s", std::nullopt},
        {"abcd-9.m4s", std::nullopt},
        {"9.m4s", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : names) EXPECT_EQ(stream->media(name), expected) << name;
    EXPECT_EQ(stream->segment(4), liveStreamPlaylistBytes("segment 4"));
    EXPECT_EQ(stream->initSegment(1), liveStreamPlaylistBytes("init one"));
    EXPECT_EQ(stream->initSegmentName(3), "5f3a09c2-init-3.mp4");
    EXPECT_EQ(stream->segmentName(17), "5f3a09c2-17.m4s");
}

TEST(LiveStreamPlaylist, TheStoreKeepsTenSegmentsAndTheInitialisationSegmentsStillNeeded) {
    auto stream = liveStreamPlaylistStream();
    LiveStreamPlaylistFeed::init(*stream, 0, "init zero");
    for (int i = 0; i < 5; ++i) LiveStreamPlaylistFeed::media(*stream, 0, 1.0, "segment " + std::to_string(i));
    LiveStreamPlaylistFeed::init(*stream, 1, "init one");
    // A newer encoder's initialisation segment stays before its first media segment.
    LiveStreamPlaylistFeed::init(*stream, 2, "init two");
    for (int i = 5; i < 18; ++i) {
        LiveStreamPlaylistFeed::media(*stream, 1, 1.0, "segment " + std::to_string(i));
        const auto segments = LiveStreamPlaylistFeed::segments(*stream);
        ASSERT_EQ(segments.size(), std::size_t(std::min(i + 1, 10)));
        EXPECT_EQ(segments.back().sequence, i);
        // The eleventh pushes out the first.
        EXPECT_EQ(segments.front().sequence, std::max(0, i - 9));
        // Encoder 0's initialisation segment goes with the last segment that needs it.
        EXPECT_EQ(stream->initSegment(0).has_value(), i < 14) << i;
    }
    EXPECT_EQ(stream->segmentsMade(), 18);
    EXPECT_EQ(stream->media("5f3a09c2-17.m4s"), liveStreamPlaylistBytes("segment 17"));
    EXPECT_EQ(stream->media("5f3a09c2-7.m4s"), std::nullopt);
    EXPECT_EQ(stream->initSegment(1), liveStreamPlaylistBytes("init one"));
    EXPECT_EQ(stream->initSegment(2), liveStreamPlaylistBytes("init two"));
}

TEST(LiveStreamPlaylist, LateOutputOfAReplacedEncoderIsIgnored) {
    auto stream = liveStreamPlaylistStream();
    LiveStreamPlaylistFeed::init(*stream, 0, "init zero");
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    LiveStreamPlaylistFeed::init(*stream, 2, "init two");
    LiveStreamPlaylistFeed::media(*stream, 2, std::nullopt);  // no duration: the segment duration
    LiveStreamPlaylistFeed::init(*stream, 1, "init one");
    LiveStreamPlaylistFeed::media(*stream, 1, 1.0);
    LiveStreamPlaylistFeed::media(*stream, 2, 0.5);
    const auto segments = LiveStreamPlaylistFeed::segments(*stream);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], (LiveStreamSegment{0, 0, 0, 1.0, *liveStreamPlaylistBytes("media")}));
    EXPECT_EQ(segments[1], (LiveStreamSegment{1, 2, 1, 1.0, *liveStreamPlaylistBytes("media")}));
    EXPECT_EQ(segments[2], (LiveStreamSegment{2, 2, 1, 0.5, *liveStreamPlaylistBytes("media")}));
    EXPECT_EQ(stream->initSegment(1), std::nullopt);
    EXPECT_EQ(stream->playlist(), std::string("#EXTM3U\n"
                                              "#EXT-X-VERSION:7\n"
                                              "#EXT-X-TARGETDURATION:1\n"
                                              "#EXT-X-MEDIA-SEQUENCE:0\n"
                                              "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
                                              "#EXT-X-INDEPENDENT-SEGMENTS\n"
                                              "#EXT-X-MAP:URI=\"5f3a09c2-init-0.mp4\"\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-0.m4s\n"
                                              "#EXT-X-DISCONTINUITY\n"
                                              "#EXT-X-MAP:URI=\"5f3a09c2-init-2.mp4\"\n"
                                              "#EXTINF:1.00000,\n"
                                              "5f3a09c2-1.m4s\n"
                                              "#EXTINF:0.50000,\n"
                                              "5f3a09c2-2.m4s\n"));
}

TEST(LiveStreamPlaylist, TheTargetDurationRoundsAndNeverShrinks) {
    LiveStream::Settings settings;
    settings.window = 1;
    settings.minimumSegments = 1;
    auto stream = liveStreamPlaylistStream(settings);
    const auto header = [&](int target, int sequence, const std::string& duration) {
        return "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
               "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) +
               "\n#EXT-X-DISCONTINUITY-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n"
               "#EXT-X-MAP:URI=\"5f3a09c2-init-0.mp4\"\n#EXTINF:" +
               duration + ",\n5f3a09c2-" + std::to_string(sequence) + ".m4s\n";
    };
    LiveStreamPlaylistFeed::media(*stream, 0, 1.49);
    EXPECT_EQ(stream->playlist(), header(1, 0, "1.49000"));
    LiveStreamPlaylistFeed::media(*stream, 0, 1.5);
    EXPECT_EQ(stream->playlist(), header(2, 1, "1.50000"));
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    EXPECT_EQ(stream->playlist(), header(2, 2, "1.00000"));
    LiveStreamPlaylistFeed::media(*stream, 0, 0.333333);
    EXPECT_EQ(stream->playlist(), header(2, 3, "0.33333"));
}

TEST(LiveStreamPlaylist, AWaitEndsAtTheThirdSegmentAtItsTimeOutOrAtStop) {
    auto stream = liveStreamPlaylistStream();
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    EXPECT_EQ(stream->playlist(), std::nullopt);
    EXPECT_EQ(stream->waitForPlaylist(std::chrono::seconds(0)), std::nullopt);
    EXPECT_EQ(stream->waitForPlaylist(std::chrono::duration<double>(-1)), std::nullopt);
    EXPECT_EQ(stream->waitForPlaylist(std::chrono::duration<double>(std::nan(""))), std::nullopt);
    EXPECT_EQ(LiveStreamPlaylistFeed::waiting(*stream), 0u);  // the timed-out waits left nothing behind

    // The third segment answers a waiting request at once.
    std::optional<std::string> waited;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        waited = stream->waitForPlaylist(std::chrono::seconds(10));
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return LiveStreamPlaylistFeed::waiting(*stream) == 1; }));
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    waiter.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited, stream->playlist());
    EXPECT_NE(waited->find("5f3a09c2-2.m4s\n"), std::string::npos);
    EXPECT_EQ(LiveStreamPlaylistFeed::waiting(*stream), 0u);

    // A stopped stream with enough segments still gives its playlist at once.
    stream->stop();
    EXPECT_TRUE(stream->stopped());
    EXPECT_EQ(liveStreamPlaylistPromptWait(*stream, std::chrono::hours(1)),
              std::optional<std::optional<std::string>>(stream->playlist()));
}

TEST(LiveStreamPlaylist, StopReleasesEveryWaiterAndLaterPicturesHaveNoEffect) {
    auto stream = liveStreamPlaylistStream();
    LiveStreamPlaylistFeed::media(*stream, 0, 1.0);
    std::vector<std::optional<std::string>> waited(2, std::string("unset"));
    std::vector<std::thread> waiters;
    for (auto& answer : waited)
        waiters.emplace_back([&stream, &answer] { answer = stream->waitForPlaylist(std::chrono::hours(1)); });
    ASSERT_TRUE(waitUntil([&] { return LiveStreamPlaylistFeed::waiting(*stream) == 2; }));
    stream->stop();
    for (auto& thread : waiters) thread.join();  // long before the hour is up
    EXPECT_EQ(waited, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(LiveStreamPlaylistFeed::waiting(*stream), 0u);
    // Nothing waits on a stopped stream without its playlist.
    EXPECT_EQ(liveStreamPlaylistPromptWait(*stream, std::chrono::hours(1)),
              std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
    // Stored segments stay readable.
    EXPECT_EQ(stream->media("5f3a09c2-0.m4s"), liveStreamPlaylistBytes("media"));

    // A picture after the stop starts no encoder.
    auto image = std::make_shared<RGBAImage>();
    image->width = 64;
    image->height = 64;
    image->pixels.assign(64 * 64 * 4, 90);
    stream->append(MirrorFrame{std::shared_ptr<const RGBAImage>(image)});
    EXPECT_FALSE(waitUntil([&] { return stream->initSegment(0).has_value(); }, std::chrono::milliseconds(500)));
    EXPECT_EQ(stream->segmentsMade(), 1);
}
