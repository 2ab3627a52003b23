// The screen stream through the bridge's C interface against the virtual
// iPhone: the session negotiates with the device's display service, goes
// live with video whose access units libavcodec decodes to the device's
// picture, reports the stream and the device's clock, falls back where the
// device refuses, and releases the device's stream when it stops.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Displays.h"
#include "PhonePictures.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "media/ImageEncoding.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::VirtualIPhone;
using Clock = std::chrono::steady_clock;

// One callback's worth of video, copied out of the bridge's buffer. A codec of 1 is HEVC and 2 is
// H.264.
struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    std::uint32_t timestamp = 0;
    std::uint32_t codec = 0;
};

struct Event {
    std::uint32_t kind;
    std::int64_t code;
    std::string text;
};

// What the session's callbacks deliver, kept for the test's thread.
class StreamRecorder {
  public:
    // Static because the C interface takes a plain function pointer; ctx carries the recorder. The
    // text is copied into a string, so it must not be null, and it isn't needed after the call
    // returns.
    static void onEvent(void* ctx, std::uint32_t kind, std::int64_t code, const char* text) {
        auto* self = static_cast<StreamRecorder*>(ctx);
        std::lock_guard lock(self->mutex_);
        self->events_.push_back({kind, code, text});
        self->changed_.notify_all();
    }
    static void onVideo(void* ctx, const unsigned char* bytes, std::uint64_t length, std::uint32_t timestamp,
                        std::uint32_t codec) {
        auto* self = static_cast<StreamRecorder*>(ctx);
        std::lock_guard lock(self->mutex_);
        // Keeps the first 600 units and drops later ones, which bounds memory on a long run. The
        // start of the stream is what matters, since decoding has to begin there. A wait for more
        // than 600 would run out its time.
        if (self->units_.size() < 600) self->units_.push_back({{bytes, bytes + length}, timestamp, codec});
        self->changed_.notify_all();
    }

    // The first event of that kind (and code, unless -1) within the time.
    std::optional<Event> waitEvent(std::uint32_t kind, std::int64_t code, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        // The whole history is searched on each wake-up, so an event that came before the call
        // counts too. The match is copied out while the lock is held, and on a timeout found stays
        // empty.
        changed_.wait_for(lock, limit, [&] {
            for (const auto& event : events_)
                if (event.kind == kind && (code < 0 || event.code == code)) return (found = event).has_value();
            return false;
        });
        return found;
    }
    // The whole text must match, not a part of it; for a partial match, search the text from
    // shown().
    bool waitLog(const std::string& text, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& event : events_)
                if (event.kind == TB_EVENT_LOG && event.text == text) return true;
            return false;
        });
    }
    bool waitUnits(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return units_.size() >= count; });
    }
    // Returns a copy, because callbacks may add units while the test reads them.
    std::vector<AccessUnit> units() {
        std::lock_guard lock(mutex_);
        return units_;
    }
    // All events so far, one per line as kind, code and text, printed when a check fails.
    std::string shown() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& event : events_)
            text += std::to_string(event.kind) + " " + std::to_string(event.code) + " " + event.text + "\n";
        return text;
    }

private:
    // Guards both lists; callbacks and waiting tests take it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<AccessUnit> units_;
};

// One virtual phone with a session on it. The order of members matters: the phone comes first
// because the socket variable takes its path, and both variables must be set before a session
// starts. The destructor's body runs before any member goes, so the session is freed while the
// recorder it calls and the phone it talks to still exist.
struct StreamSession {
    VirtualIPhone phone;
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    StreamRecorder recorder;
    TBSession* session = nullptr;

    // Transport and quality are set before the start. Quality 0 asks for the high profile and 1
    // for the standard one. The ASSERT leaves only this function, so after a failed start the test
    // goes on and fails at its next wait.
    void start(int quality = 0) {
        session = tb_session_new(phone.udid().c_str(), &recorder, &StreamRecorder::onEvent,
                                 &StreamRecorder::onVideo, nullptr);
        tb_session_set_transport(session, 1);
        tb_session_set_quality(session, quality);
        ASSERT_EQ(tb_session_start(session), 0);
    }
    ~StreamSession() {
        // A test that frees the session itself must set the pointer to null, or it would be freed
        // twice.
        if (session) tb_session_free(session);
    }
    // The phone's own view of its running streams. The reply is "ok " and then JSON, so three
    // characters are cut: "ok []" becomes "[]".
    nlohmann::json streams() const { return nlohmann::json::parse(phone.control("streams").substr(3)); }
    // The stream information event, parsed.
    nlohmann::json info(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto event = recorder.waitEvent(TB_EVENT_STREAM_INFO, -1, limit);
        // Becomes a JSON null, which callers test with is_null() before reading fields.
        if (!event) return nullptr;
        auto parsed = nlohmann::json::parse(event->text);
        // The event's numeric code is added to the parsed object, so one value holds all that a
        // test checks.
        parsed["eventCode"] = event->code;
        return parsed;
    }
};

// The first picture libavcodec makes of the access units, as RGBA.
std::optional<RGBAImage> firstPicture(const std::vector<AccessUnit>& units) {
    if (units.empty()) return std::nullopt;
    // The first unit's codec decides for all of them; a list that mixes codecs isn't handled.
    const AVCodec* codec = avcodec_find_decoder(units.front().codec == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return std::nullopt;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    std::optional<RGBAImage> out;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (const auto& unit : units) {
            // libavcodec may read past the end of the data, so each unit is copied into a buffer
            // with zeroed padding behind it. The packet's size leaves the padding out.
            std::vector<std::uint8_t> padded(unit.bytes);
            padded.resize(unit.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            packet->data = padded.data();
            packet->size = static_cast<int>(unit.bytes.size());
            // A unit the decoder rejects is passed over, and the next one may still give a
            // picture.
            if (avcodec_send_packet(context, packet) < 0) continue;
            // Asking once per unit is enough, as the loop ends at the first picture.
            if (avcodec_receive_frame(context, frame) == 0) {
                RGBAImage image;
                image.width = frame->width;
                image.height = frame->height;
                // The scaler writes whole vector widths: rows of an aligned
                // stride, and a spare row, in a buffer of its own.
                std::size_t stride = (image.bytesPerRow() + 63) / 64 * 64;
                // The stride is rounded up to a multiple of 64: a row of 2360 bytes gets 2368.
                std::vector<std::uint8_t> scaled(stride * static_cast<std::size_t>(image.height + 1));
                SwsContext* scale = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                   frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                                   nullptr, nullptr);
                std::uint8_t* planes[1] = {scaled.data()};
                int strides[1] = {static_cast<int>(stride)};
                sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
                sws_freeContext(scale);
                image.pixels.resize(image.bytesPerRow() * static_cast<std::size_t>(image.height));
                // Copies row by row to drop the bytes added to each stride, because the returned
                // image has its rows packed without gaps.
                for (int row = 0; row < image.height; ++row)
                    std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(stride * row), image.bytesPerRow(),
                                image.pixels.begin() + static_cast<std::ptrdiff_t>(image.bytesPerRow() * row));
                out = std::move(image);
                // Leaves the loop rather than the function, so the frame, the packet and the
                // context are still freed below.
                break;
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return out;
}

TEST(ScreenStreamEndToEnd, ASessionGoesLiveWithTheDevicesPictureAndReleasesTheStream) {
    StreamSession s;
    s.start();
    // Waits up to a minute for the negotiation; the checks that follow read the agreed values from
    // this event.
    nlohmann::json info = s.info();
    ASSERT_FALSE(info.is_null()) << s.recorder.shown();
    // The event's code repeats the mode checked below: 7 here, 5 for the standard profile in the
    // fallback test.
    EXPECT_EQ(info["eventCode"], 7);
    EXPECT_EQ(info["codec"], "hevc");
    EXPECT_EQ(info["quality"], "high");
    EXPECT_EQ(info["mode"], 7);
    EXPECT_EQ(info["displayId"], 1);
    EXPECT_EQ(info["payloadType"], 100);
    EXPECT_EQ(info["pixelFormat"], "420v");
    EXPECT_GT(info["width"].get<int>(), 0);
    EXPECT_TRUE(s.recorder.waitEvent(TB_EVENT_STATE, TB_STATE_STREAMING, std::chrono::seconds(30))) << s.recorder.shown();
    // The device-info service's display, read before the start, is the one streamed.
    auto displaysEvent = s.recorder.waitEvent(TB_EVENT_DISPLAYS, 0, std::chrono::seconds(1));
    ASSERT_TRUE(displaysEvent) << s.recorder.shown();
    nlohmann::json displayInfo = nlohmann::json::parse(displaysEvent->text);
    std::optional<displays::Shown> shown = displays::shown(displayInfo);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->displayId, 1);
    EXPECT_EQ(shown->candidates, 1u);
    EXPECT_EQ(displays::orientation(displayInfo), "rot0");
    // The stream's width is the native width with its lowest bit cleared, so an odd 1179 would
    // become 1178.
    EXPECT_EQ(displayInfo["displays"][0]["nativeSize"][0].get<int>() & ~1, info["width"].get<int>());

    // Asks the phone as well, so the bridge's report is checked against what the device believes
    // it is sending.
    nlohmann::json streams = s.streams();
    ASSERT_EQ(streams.size(), 1u) << streams;
    EXPECT_EQ(streams[0]["type"], "video");
    EXPECT_EQ(streams[0]["codec"], "hevc");
    EXPECT_EQ(streams[0]["width"], info["width"]);

    ASSERT_TRUE(s.recorder.waitUnits(1, std::chrono::seconds(30))) << s.recorder.shown();
    TempDir folder;
    // Taken before any app is launched, so it shows what the first picture of the stream shows.
    const auto still = tolvane::testing::phoneScreenshot(s.phone, folder);
    // The screen stands still, so the device sends a picture only when it
    // changes: an app comes to the front, then another.
    ASSERT_EQ(s.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
    // Waiting after each launch makes sure that each change produced a unit of its own. The extra
    // units also give the decoder more input in case the first one alone yields no picture.
    ASSERT_TRUE(s.recorder.waitUnits(2, std::chrono::seconds(30))) << s.recorder.shown();
    ASSERT_EQ(s.phone.control("launch com.apple.Preferences").rfind("ok", 0), 0u);
    ASSERT_TRUE(s.recorder.waitUnits(3, std::chrono::seconds(30))) << s.recorder.shown();
    std::vector<AccessUnit> units = s.recorder.units();
    for (const auto& unit : units) EXPECT_EQ(unit.codec, 1u);
    // The earliest picture, from before the launches, which is why it can be compared with the
    // still.
    std::optional<RGBAImage> picture = firstPicture(units);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, info["width"].get<int>());
    EXPECT_EQ(picture->height, info["height"].get<int>());
    // A limit rather than equality, because the stream is lossy and the screenshot isn't.
    EXPECT_LT(tolvane::testing::blockDifference(*picture, still), 12.0);

    auto clock = s.recorder.waitEvent(TB_EVENT_DEVICE_CLOCK, -1, std::chrono::seconds(30));
    ASSERT_TRUE(clock) << s.recorder.shown();
    EXPECT_EQ(clock->code, 90000);

    tb_session_stop(s.session);
    // The session is freed only after this message, so the release on the device has been reported
    // before the phone is asked for its streams.
    EXPECT_TRUE(s.recorder.waitLog("screen stream released on the device", std::chrono::seconds(20))) << s.recorder.shown();
    tb_session_free(s.session);
    // Keeps the fixture's destructor from freeing the session again.
    s.session = nullptr;
    EXPECT_EQ(s.streams(), nlohmann::json::array());
}

TEST(ScreenStreamEndToEnd, FallsBackWhereTheDeviceRefuses) {
    // Each case makes the first attempt fail in another way, and the second must then succeed.
    struct Case {
        const char* what;
        const char* codec;    // TOLVANE_CODEC
        const char* refusal;  // the device's stream-refuse setting
        int quality;
        const char* log;      // the fallback event
        const char* streamCodec;
        std::size_t deviceStreams;  // video, and audio with the audio leg
    };
    // The first case ends its expected text at a colon, because what follows there isn't checked;
    // the texts are searched for, not compared whole.
    const Case cases[] = {
        {"H.264 only", "h264", "none", 0,
         "high-quality stream refused (the device answered the high-quality profile with H.264: ", "h264", 1},
        {"no high quality", nullptr, "high", 0,
         "high-quality stream refused (The high-quality stream isn't available now.); using the standard profile",
         "hevc", 1},
        {"video only with audio", nullptr, "video-alone", 1,
         "the video stream alone was refused (The video stream needs its audio stream.); asking with the system-audio leg",
         "hevc", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round and declared before the session, so the variable outlasts the
        // session that reads it. Two emplace calls are needed because a string and nullptr have
        // different types.
        std::optional<ScopedEnv> codec;
        if (c.codec)
            codec.emplace("TOLVANE_CODEC", std::string(c.codec));
        else
            codec.emplace("TOLVANE_CODEC", nullptr);
        // A new phone for each case, so neither a refusal setting nor the list of starts carries
        // over.
        StreamSession s;
        // Has to be set before the start, or the first attempt could go through.
        ASSERT_EQ(s.phone.control(std::string("stream-refuse ") + c.refusal), "ok");
        s.start(c.quality);
        nlohmann::json info = s.info();
        ASSERT_FALSE(info.is_null()) << s.recorder.shown();
        EXPECT_EQ(info["eventCode"], 5);
        EXPECT_EQ(info["quality"], "standard");
        EXPECT_EQ(info["codec"], c.streamCodec);
        // Read without a further wait, so this relies on the fallback being logged before the
        // stream information arrives.
        std::string shown = s.recorder.shown();
        EXPECT_NE(shown.find(c.log), std::string::npos) << shown;
        EXPECT_EQ(s.streams().size(), c.deviceStreams) << s.streams();
        // Each attempt binds a socket of its own; the SSRC and the session stay.
        nlohmann::json starts = nlohmann::json::parse(s.phone.control("stream-starts").substr(3));
        // Two starts, the refused one and the one that went live; a third would mean an extra
        // retry.
        ASSERT_EQ(starts.size(), 2u) << starts;
        EXPECT_NE(starts[0]["receiverPort"], starts[1]["receiverPort"]);
        EXPECT_EQ(starts[0]["ssrc"], starts[1]["ssrc"]);
        EXPECT_EQ(starts[0]["session"], starts[1]["session"]);
        // With quality 1 the session begins at the standard profile, so both attempts use mode 5
        // and only the audio leg is added. The other cases step down from 7 to 5.
        EXPECT_EQ(starts[0]["mode"], c.quality == 1 ? 5 : 7);
        EXPECT_EQ(starts[1]["mode"], 5);
        // Only the H.264 case is decoded here; the HEVC path is covered by the first test.
        if (std::string(c.streamCodec) == "h264") {
            ASSERT_TRUE(s.recorder.waitUnits(2, std::chrono::seconds(30))) << s.recorder.shown();
            std::vector<AccessUnit> units = s.recorder.units();
            EXPECT_EQ(units.front().codec, 2u);
            EXPECT_TRUE(firstPicture(units));
        }
    }
}

TEST(ScreenStreamEndToEnd, AStreamOfAnotherAppIsTakenOverAndABusyDeviceWaits) {
    StreamSession s;
    // The foreign stream must be running before the session starts, so that the session finds it
    // there.
    ASSERT_EQ(s.phone.control("stream-foreign"), "ok");
    s.start();
    ASSERT_FALSE(s.info().is_null()) << s.recorder.shown();
    // A second is enough, because the stream is already live and the takeover comes before that.
    EXPECT_TRUE(s.recorder.waitLog("a stream was still running on the device (another app's, or ours from before a "
                                   "reconnect); stopped it to start ours",
                                   std::chrono::seconds(1)))
        << s.recorder.shown();
    nlohmann::json streams = s.streams();
    ASSERT_EQ(streams.size(), 1u) << streams;
    // One stream is left and it isn't the foreign one, so the old stream was stopped, not joined.
    EXPECT_EQ(streams[0]["foreign"], false);

    // A second phone with a session of its own. It is destroyed before s, so the environment
    // variables are put back in the reverse of the order they were set.
    StreamSession busy;
    ASSERT_EQ(busy.phone.control("stream-refuse busy"), "ok");
    busy.start();
    // A busy device ends in an error event with its own code, not in a fallback to another
    // profile.
    auto failure = busy.recorder.waitEvent(TB_EVENT_ERROR, TB_FAILURE_BUSY, std::chrono::seconds(60));
    ASSERT_TRUE(failure) << busy.recorder.shown();
    EXPECT_EQ(busy.streams(), nlohmann::json::array()) << "nothing was started on a busy device";
}

}  // namespace
}  // namespace tolvane::bridge
