// The virtual phone plays the mirroring server: launched through the real
// adb with app_process, reached through adb forward, speaking the server's
// bytes: the greeting, the name and codec, H.264 that decodes to what the
// phone shows, and control messages that change the phone.
#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OnlineAndroidPhone.h"
#include "TestApk.h"
#include "PngPixels.h"
#include "screens/Screens.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

const std::string serverPath = "/data/local/tmp/tolvane-0badc0de.jar";
const std::string app = "com.vantorel.tolvane.testapp";

std::uint64_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v << 8 | bytes[at + i];
    return v;
}
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A touch message (type 2) at a position in a 1080 x 2424 frame.
std::vector<std::uint8_t> touchMessage(int action, std::uint64_t pointer, int x, int y) {
    std::vector<std::uint8_t> touch{2, std::uint8_t(action)};
    put(touch, pointer, 8);
    put(touch, std::uint32_t(x), 4);
    put(touch, std::uint32_t(y), 4);
    put(touch, 1080, 2);
    put(touch, 2424, 2);
    put(touch, 0xFFFF, 2);
    put(touch, 0, 8);  // action button and buttons
    return touch;
}

// One loopback connection to the forwarded port, with time-outs so that a
// broken server fails the test instead of hanging it.
class Socket {
public:
    explicit Socket(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        readsEndAfter(fd_);
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~Socket() { ::close(fd_); }
    bool connected() const { return connected_; }
    std::optional<std::vector<std::uint8_t>> read(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::recv(fd_, out.data() + done, count - done, 0);
            if (n <= 0) return std::nullopt;
            done += std::size_t(n);
        }
        return out;
    }
    // Whether nothing comes to read for that long.
    bool quietFor(std::chrono::milliseconds time) {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, int(time.count())) == 0;
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// What comes on the video socket after the codec id: a size or a packet.
struct VideoItem {
    bool size = false;
    std::uint32_t width = 0, height = 0;
    std::uint64_t presentation = 0;
    std::vector<std::uint8_t> payload;
};

std::optional<VideoItem> readVideo(Socket& video) {
    auto header = video.read(12);
    if (!header) return std::nullopt;
    VideoItem item;
    const auto first = bigEndian(*header, 0, 8);
    if (first >> 63) {
        item.size = true;
        item.width = std::uint32_t(bigEndian(*header, 4, 4));
        item.height = std::uint32_t(bigEndian(*header, 8, 4));
        return item;
    }
    item.presentation = first;
    const auto length = bigEndian(*header, 8, 4);
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, 67108863u);
    auto payload = video.read(std::size_t(length));
    if (!payload) return std::nullopt;
    item.payload = std::move(*payload);
    return item;
}

// The packets decoded with libavcodec's H.264 decoder into BGR0 pixels.
class Decoder {
public:
    Decoder() {
        context_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        EXPECT_EQ(avcodec_open2(context_, nullptr, nullptr), 0);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // The picture this packet completes, if it completes one. The stream's
    // configuration (parameter sets, no presentation time) goes in with the
    // packet after it, as FFmpeg's decoder wants it.
    std::optional<std::vector<std::uint8_t>> decode(const VideoItem& item) {
        if (item.presentation >> 62 & 1) {
            configuration_ = item.payload;
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes = std::exchange(configuration_, {});
        bytes.insert(bytes.end(), item.payload.begin(), item.payload.end());
        EXPECT_EQ(av_new_packet(packet_, int(bytes.size())), 0);
        std::memcpy(packet_->data, bytes.data(), bytes.size());
        EXPECT_EQ(avcodec_send_packet(context_, packet_), 0);
        av_packet_unref(packet_);
        if (avcodec_receive_frame(context_, frame_) != 0) return std::nullopt;
        width = frame_->width;
        height = frame_->height;
        // swscale writes whole blocks of pixels, past the last one of a row.
        std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height + 1) * 4);
        auto* scaler = sws_getContext(width, height, AVPixelFormat(frame_->format), width, height, AV_PIX_FMT_BGR0,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* to[4] = {out.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler, frame_->data, frame_->linesize, 0, height, to, stride);
        sws_freeContext(scaler);
        out.resize(std::size_t(width) * std::size_t(height) * 4);
        return out;
    }
    int width = 0, height = 0;

private:
    std::vector<std::uint8_t> configuration_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// The mean difference per colour channel of two pictures of one size.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) total += std::abs(int(a[i]) - int(b[i]));
    return total / double(a.size() / 4 * 3);
}

// A phone whose status bar shows a fixed time: its clock would change the
// screen by itself at each whole minute, and the tests count on a screen
// that stays still until they change it.
VirtualAndroidPhone::Options phoneWithAStillClock(const std::filesystem::path& home) {
    auto screens = nlohmann::json::parse(screens::seedScreensJson(screens::androidProductType));
    screens["statusBar"]["time"] = "12:00";
    std::filesystem::create_directories(screens::screensFile(home).parent_path());
    writeFile(screens::screensFile(home), screens.dump());
    VirtualAndroidPhone::Options options;
    options.home = home;
    return options;
}

class MirrorServerThroughAdb : public ::testing::Test {
protected:
  TempDir phoneHome;
  OnlineAndroidPhone online{phoneWithAStillClock(phoneHome.path())};
  const AdbServerProcess& adb = online.adb;
  const VirtualAndroidPhone& phone = online.phone;
  TempDir local;
  TempDir outputs;
  std::unique_ptr<ChildProcess> server;

  void SetUp() override {
      // The server file the computer pushes; the phone wants it present.
      std::ofstream(local / "server.jar", std::ios::binary) << std::string("PK\x03\x04placeholder", 15);
      ASSERT_EQ(adb.run({"-s", phone.serial(), "push", (local / "server.jar").string(), serverPath}).status,
                0);
    }

    std::vector<std::string> launchLine(const std::string& version, const std::vector<std::string>& options) {
        std::vector<std::string> line{"-s", phone.serial(), "shell", "CLASSPATH=" + serverPath, "app_process", "/",
                                      "com.genymobile.scrcpy.Server", version};
        line.insert(line.end(), options.begin(), options.end());
        return line;
    }

    // Starts the server as the engine does (with any further options) and
    // forwards a port to it.
    std::uint16_t launch(const std::string& scid, bool video, const std::vector<std::string>& more = {}) {
        std::vector<std::string> options{"log_level=info", "audio=false", "control=true"};
        if (video) options.insert(options.end(), {"video_codec=h264", "max_fps=60"});
        else options.push_back("video=false");
        options.insert(options.end(), {"clipboard_autosync=false", "keep_active=true"});
        options.insert(options.end(), more.begin(), more.end());
        return launchWith(scid, options);
    }

    // Starts the server with only these options besides its id and the
    // forward tunnel, and forwards a port to it.
    std::uint16_t launchWith(const std::string& scid, std::vector<std::string> options) {
        options.insert(options.begin(), {"scid=" + scid, "tunnel_forward=true"});
        auto args = launchLine("5.0.1", options);
        args.insert(args.begin(), {"adb", "-P", std::to_string(adb.port())});
        server = std::make_unique<ChildProcess>("/usr/bin/adb", args, outputs.path());
        const auto forwarded = adb.run({"-s", phone.serial(), "forward", "tcp:0", "localabstract:scrcpy_" + scid});
        EXPECT_EQ(forwarded.status, 0) << forwarded.err;
        return std::uint16_t(std::stoi(forwarded.out));
    }

    // The first socket once the server answers it with its greeting byte:
    // before the server listens, adb takes the connection and closes it.
    std::unique_ptr<Socket> firstSocket(std::uint16_t port) {
        std::unique_ptr<Socket> socket;
        const bool answered = waitUntil(
            [&] {
                socket = std::make_unique<Socket>(port);
                return socket->connected() && socket->read(1).has_value();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(answered) << server->standardError();
        return socket;
    }

    // A touch down and up through the control socket, in the middle of the
    // node the phone's dump names so, in the display's pixels.
    void tapThrough(Socket& control, const std::string& id) {
        int x1, y1, x2, y2;
        ASSERT_EQ(std::sscanf(online.screen()[id]["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
        for (int action : {0, 1}) control.write(touchMessage(action, 0xFFFFFFFFFFFFFFFFULL, (x1 + x2) / 2, (y1 + y2) / 2));
    }

    // A text message on the control socket.
    static void sendText(Socket& control, const std::string& piece) {
        std::vector<std::uint8_t> message{1};
        put(message, piece.size(), 4);
        message.insert(message.end(), piece.begin(), piece.end());
        control.write(message);
    }

    // Once the phone answers a clipboard request sent after them, it has
    // acted on every message before it, as it takes them one by one: what
    // they did shows by then, or never.
    static bool actedOnAll(Socket& control) {
        control.write({8, 0});
        // It answers in moments; one that holds a message back never does.
        if (control.quietFor(std::chrono::seconds(5))) return false;
        const auto answer = control.read(5);
        return answer && (*answer)[0] == 0 && control.read(std::size_t(bigEndian(*answer, 1, 4))).has_value();
    }
};

TEST_F(MirrorServerThroughAdb, VideoIsTheScreenAndATouchChangesIt) {
    ASSERT_EQ(online.shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto port = launch("0badc0de", true);
    auto video = firstSocket(port);
    Socket control(port);
    ASSERT_TRUE(control.connected());

    auto meta = video->read(68);
    ASSERT_TRUE(meta);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta->data())), "Pixel 9");
    EXPECT_EQ(bigEndian(*meta, 64, 4), 0x68323634u);

    auto size = readVideo(*video);
    ASSERT_TRUE(size && size->size);
    EXPECT_EQ(size->width, 1080u);
    EXPECT_EQ(size->height, 2424u);
    auto config = readVideo(*video);
    ASSERT_TRUE(config && !config->size);
    EXPECT_TRUE(config->presentation >> 62 & 1) << "the parameter sets carry no presentation time";

    Decoder decoder;
    EXPECT_FALSE(decoder.decode(*config));
    auto firstFrame = readVideo(*video);
    ASSERT_TRUE(firstFrame && !firstFrame->size);
    EXPECT_FALSE(firstFrame->presentation >> 62 & 1);
    auto picture = decoder.decode(*firstFrame);
    ASSERT_TRUE(picture);
    ASSERT_EQ(decoder.width, 1080);
    ASSERT_EQ(decoder.height, 2424);
    int w = 0, h = 0;
    const auto screencap = pngPixels(online.execOut("screencap -p").out, w, h);
    ASSERT_EQ(w, 1080);
    EXPECT_LT(meanDifference(*picture, screencap), 4.0);

    // A tap on the counter: a touch down and up at its middle in the video's pixels.
    auto screen = online.screen();
    const auto counter = app + ":id/counter";
    ASSERT_EQ(screen[counter]["text"], "Count 0");
    int x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(screen[counter]["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
    for (int action : {0, 1}) {
        const auto touch = touchMessage(action, 0xFFFFFFFFFFFFFFFEULL, (x1 + x2) / 2, (y1 + y2) / 2);
        ASSERT_EQ(touch.size(), 32u);
        control.write(touch);
    }
    ASSERT_TRUE(actedOnAll(control)) << server->standardError();
    EXPECT_EQ(online.screen()[counter]["text"], "Count 1");

    // The video follows: the next picture is the changed screen.
    auto next = readVideo(*video);
    ASSERT_TRUE(next && !next->size);
    // Microseconds, with the key-frame flag (bit 61) on the first picture only.
    constexpr std::uint64_t flags = 7ULL << 61;
    EXPECT_TRUE(firstFrame->presentation >> 61 & 1);
    EXPECT_FALSE(next->presentation >> 61 & 1);
    EXPECT_GT(next->presentation & ~flags, firstFrame->presentation & ~flags);
    auto changed = decoder.decode(*next);
    ASSERT_TRUE(changed);
    const auto after = pngPixels(online.execOut("screencap -p").out, w, h);
    EXPECT_LT(meanDifference(*changed, after), 4.0);
    EXPECT_GT(meanDifference(*picture, after), meanDifference(*changed, after));
}

// Every kind of control message a computer sends is taken and acted on as
// a phone acts on it, and the control socket goes on serving after each:
// the clipboard request sent after it is answered.
TEST_F(MirrorServerThroughAdb, EveryKindOfControlMessageIsTakenAndActedOn) {
    const auto port = launch("00000c0e", false);
    auto control = firstSocket(port);
    ASSERT_TRUE(control->read(64));
    auto inFront = [&](const std::string& package) {
        return online.shell("dumpsys window").out.find("mCurrentFocus=Window{1a2b3c u0 " + package + "/") !=
               std::string::npos;
    };
    // The line of the window in front, as dumpsys shows it.
    auto focused = [&] {
        const auto dump = online.shell("dumpsys window").out;
        const auto at = dump.find("mCurrentFocus=");
        return at == std::string::npos ? std::string("none") : dump.substr(at, dump.find('\n', at) - at);
    };
    auto setting = [&](const std::string& key) { return online.shell("settings get system " + key).out; };
    auto named = [](std::uint8_t type, const std::string& name) {
        std::vector<std::uint8_t> m{type, std::uint8_t(name.size())};
        m.insert(m.end(), name.begin(), name.end());
        return m;
    };
    // A wheel's turn (a whole one either way is 0x7FFF; negative is down,
    // and left) at the middle of the display, in its pixels.
    auto scroll = [](std::uint16_t horizontal, std::uint16_t vertical) {
        std::vector<std::uint8_t> m{3};
        put(m, 540, 4);
        put(m, 1212, 4);
        put(m, 1080, 2);
        put(m, 2424, 2);
        put(m, horizontal, 2);
        put(m, vertical, 2);
        put(m, 0, 4);
        return m;
    };
    constexpr std::uint16_t wholeTurn = 0x7FFF, wholeTurnBack = 0x8001;
    // The list's first row the phone shows, with where its top is.
    auto firstRow = [&] {
        const auto dump = online.execOut("uiautomator dump /dev/tty").out;
        const auto row = dump.find("text=\"Row ");
        const auto bounds = dump.find("bounds=\"", row);
        if (row == std::string::npos || bounds == std::string::npos) return std::string("no row");
        int x1, y1, x2, y2;
        if (std::sscanf(dump.c_str() + bounds, "bounds=\"[%d,%d][%d,%d]", &x1, &y1, &x2, &y2) != 4)
            return std::string("no row's bounds");
        return dump.substr(row + 6, dump.find('"', row + 6) - row - 6) + " at " + std::to_string(y1);
    };
    std::string listTop, scrolled;
    auto openTheList = [&] {
        int x1, y1, x2, y2;
        const auto button = online.screen()[app + ":id/list"]["bounds"];
        ASSERT_EQ(std::sscanf(button.c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
        ASSERT_EQ(online.shell(fmt::format("input tap {} {}", (x1 + x2) / 2, (y1 + y2) / 2)).status, 0);
        listTop = firstRow();
        ASSERT_EQ(listTop.rfind("Row 1 at ", 0), 0u) << listTop;
    };
    // A HID keyboard: made with its report descriptor, one report, gone.
    std::vector<std::uint8_t> hid{12};
    put(hid, 2, 2);
    put(hid, 0x18d1, 2);
    put(hid, 0x4ee7, 2);
    hid.push_back(8);
    for (char c : std::string("Keyboard")) hid.push_back(std::uint8_t(c));
    put(hid, 4, 2);
    hid.insert(hid.end(), {0x05, 0x01, 0x09, 0x06});
    hid.insert(hid.end(), {13});
    put(hid, 2, 2);
    put(hid, 8, 2);
    hid.insert(hid.end(), {0, 0, 0x04, 0, 0, 0, 0, 0});
    hid.insert(hid.end(), {14, 0, 2});

    const std::string launcher = "com.google.android.apps.nexuslauncher";
    struct Case {
        std::string what;
        std::function<void()> before;
        std::vector<std::uint8_t> message;
        // Looked at once the clipboard is answered: the server acts on a
        // message before it reads the next, so what it did is settled by then
        // and not waited for.
        std::function<bool()> holds;
    };
    const std::vector<Case> cases = {
        {"start an app by its package", {}, named(16, app), [&] { return inFront(app); }},
        {"back, with the screen on", {}, {4, 0, 4, 1}, [&] { return inFront(launcher); }},
        {"start an app by its label", {}, named(16, "?tolvane t"), [&] { return inFront(app); }},
        {"the keyboard settings", {}, {15}, [&] { return inFront("com.android.settings"); }},
        {"start an app stopped first", {}, named(16, "+" + app), [&] { return inFront(app); }},
        {"rotate to landscape", {}, {11},
         [&] {
             return setting("user_rotation") == "1\n" && setting("accelerometer_rotation") == "0\n" &&
                    online.shell("dumpsys display").out.find("orientation=1,") != std::string::npos;
         }},
        {"rotate back", {}, {11}, [&] { return setting("user_rotation") == "0\n"; }},
        // The list under the wheel moves up and down with it and stays where
        // it is for a sideways turn.
        {"a wheel's turn down over the list", openTheList, scroll(0, wholeTurnBack),
         [&] { return firstRow().rfind("Row 1 at ", 0) != 0; }},
        {"a sideways turn over the list", [&] { scrolled = firstRow(); }, scroll(wholeTurnBack, 0),
         [&] { return firstRow() == scrolled; }},
        {"a wheel's turn up over the list", {}, scroll(0, wholeTurn),
         [&] { return firstRow() == listTop; }},
        {"the panels", {}, {5, 6, 7}, [&] { return inFront(app); }},
        {"the display's power off and on", {}, {10, 0, 10, 1}, [&] { return inFront(app); }},
        {"a HID keyboard", {}, hid, [&] { return inFront(app); }},
        {"the screen on, when it is off",
         [&] { ASSERT_EQ(online.shell("input keyevent KEYCODE_SLEEP").status, 0); }, {4, 0, 4, 1},
         [&] { return online.shell("dumpsys power").out.find("mWakefulness=Awake") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        control->write(c.message);
        ASSERT_TRUE(actedOnAll(*control)) << "the control socket closed or held a message back: "
                                         << server->standardError();
        EXPECT_TRUE(c.holds()) << "in front: " << focused() << "; the list's first row: " << firstRow();
    }
}

// Asked for audio it can't capture, or left to its default (on), as
// clients that send only the options that differ from the defaults do, the
// server opens the audio socket and says there that audio is disabled (the
// codec id 0) and in its log, and streams the video.
TEST_F(MirrorServerThroughAdb, AudioItCannotCaptureIsDisabledAndTheVideoGoesOn) {
    const struct {
        std::string scid;
        std::vector<std::string> options;
    } cases[] = {
        {"0000a0d1", {"audio=true", "audio_codec=opus", "audio_bit_rate=128000"}},
        {"0000a0d2", {"clipboard_autosync=false"}},
        {"0000a0d3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scid);
        const auto port = launchWith(c.scid, c.options);
        auto video = firstSocket(port);
        ASSERT_TRUE(video);
        Socket audio(port);
        Socket control(port);
        ASSERT_TRUE(audio.connected() && control.connected());
        auto meta = video->read(68);
        ASSERT_TRUE(meta);
        EXPECT_EQ(bigEndian(*meta, 64, 4), 0x68323634u);
        // The server writes the codec id on the audio socket before its
        // warning and before the video's first packet, and adb hands each
        // socket's bytes on in the order they came: the warning or the video
        // without the codec id is a codec id sent elsewhere, or none.
        const std::string disabled = "[server] WARN: Audio disabled: this device can't capture its audio\n";
        ASSERT_TRUE(waitUnless([&] { return !audio.quietFor(std::chrono::milliseconds(0)); },
                               "the server said the audio is disabled, or began the video, and sent no codec id "
                               "on the audio socket",
                               [&] {
                                   return server->standardError().find(disabled) != std::string::npos ||
                                          !video->quietFor(std::chrono::milliseconds(0));
                               }))
            << server->standardError();
        auto codec = audio.read(4);
        ASSERT_TRUE(codec);
        EXPECT_EQ(bigEndian(*codec, 0, 4), 0u);
        auto size = readVideo(*video);
        ASSERT_TRUE(size && size->size);
        EXPECT_EQ(size->width, 1080u);
        auto config = readVideo(*video);
        ASSERT_TRUE(config);
        auto frame = readVideo(*video);
        ASSERT_TRUE(frame && !frame->size && !frame->payload.empty());
        control.write({8, 0});
        EXPECT_TRUE(control.read(5));
        EXPECT_TRUE(waitUntil([&] { return server->standardError().find(disabled) != std::string::npos; },
                              std::chrono::seconds(20)))
            << server->standardError();
    }
}

// The encoders and displays the server lists, each in its own message after
// the device line.
TEST_F(MirrorServerThroughAdb, TheServerListsItsEncodersAndDisplays) {
    const auto run = adb.run(launchLine("5.0.1", {"list_encoders=true", "list_displays=true"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "[server] INFO: Device: [Google] google Pixel 9 (Android 15)\n"
              "[server] INFO: List of video encoders:\n"
              "    --video-codec=h264 --video-encoder=c2.android.avc.encoder           (sw)\n"
              "    --video-codec=h264 --video-encoder=OMX.google.h264.encoder          (sw)\n"
              "[server] INFO: List of audio encoders:\n"
              "[server] INFO: List of displays:\n"
              "    --display-id=0    (1080x2424)\n");
    // A named encoder is one of those.
    const auto named = adb.run(launchLine("5.0.1", {"video_encoder=OMX.google.h264.encoder", "list_displays=true"}));
    EXPECT_EQ(named.status, 0) << named.err;
}

TEST_F(MirrorServerThroughAdb, ResetAndRotationBeginANewStreamWithItsSize) {
    const auto port = launch("00000a11", true);
    auto video = firstSocket(port);
    Socket control(port);
    ASSERT_TRUE(video->read(68));
    // Size, parameter sets, key frame: the start of every stream.
    auto streamStart = [&](std::uint32_t width, std::uint32_t height) {
        std::optional<VideoItem> item;
        do item = readVideo(*video);
        while (item && !item->size);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->width, width);
        EXPECT_EQ(item->height, height);
        auto config = readVideo(*video);
        ASSERT_TRUE(config && (config->presentation >> 62 & 1));
        auto key = readVideo(*video);
        ASSERT_TRUE(key && !key->size);
        Decoder decoder;
        decoder.decode(*config);
        ASSERT_TRUE(decoder.decode(*key)) << "a new stream decodes from its first picture on";
        EXPECT_EQ(decoder.width, int(width));
        EXPECT_EQ(decoder.height, int(height));
    };
    streamStart(1080, 2424);
    control.write({17});
    streamStart(1080, 2424);
    ASSERT_EQ(online.shell("settings put system accelerometer_rotation 0; settings put system user_rotation 1")
                  .status,
              0);
    streamStart(2424, 1080);
}

// The animated screen: without any input the stream carries a new picture
// for each of the screen's frames, never two in one frame's time, and the
// screen stands still again once the animation is off.
TEST_F(MirrorServerThroughAdb, AnAnimatedScreenStreamsAPictureForEachOfItsFrames) {
    const auto port = launch("0000a11e", true);
    auto video = firstSocket(port);
    Socket control(port);
    ASSERT_TRUE(video->read(68));
    auto size = readVideo(*video);
    ASSERT_TRUE(size && size->size);
    auto config = readVideo(*video);
    ASSERT_TRUE(config);
    Decoder decoder;
    decoder.decode(*config);
    auto first = readVideo(*video);
    ASSERT_TRUE(first);
    auto still = decoder.decode(*first);
    ASSERT_TRUE(still);
    int w = 0, h = 0;
    EXPECT_LT(meanDifference(*still, pngPixels(online.execOut("screencap -p").out, w, h)), 4.0);
    EXPECT_TRUE(video->quietFor(std::chrono::milliseconds(500))) << "a still screen sends nothing more";

    // 20 frames a second: a frame each 50 ms of the steady clock.
    ASSERT_EQ(online.shell("setprop debug.tolvane.screen.animate 20").status, 0);
    constexpr std::uint64_t flags = 7ULL << 61;
    std::vector<std::uint64_t> times;
    auto previous = *still;
    // (A loaded machine may still send the still screen once before the
    // band starts to move.)
    {
        bool moving = false;
        const auto startsBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!moving && std::chrono::steady_clock::now() < startsBy) {
            auto item = readVideo(*video);
            ASSERT_TRUE(item && !item->size);
            auto picture = decoder.decode(*item);
            if (!picture || meanDifference(*picture, *still) <= 4.0) continue;
            moving = true;
            previous = std::move(*picture);
            times.push_back(item->presentation & ~flags);
        }
        ASSERT_TRUE(moving) << "the band never moved";
    }
    for (int i = 1; i < 12; ++i) {
        auto item = readVideo(*video);
        ASSERT_TRUE(item && !item->size) << "frame " << i;
        auto picture = decoder.decode(*item);
        ASSERT_TRUE(picture) << "frame " << i;
        EXPECT_GT(meanDifference(*picture, previous), 4.0) << "frame " << i << " shows the band moved on";
        previous = std::move(*picture);
        times.push_back(item->presentation & ~flags);
    }
    // Each picture is drawn in a frame of its own and sent before the next
    // is drawn, so twelve pictures span at least nine whole frames after
    // the one of the second.
    EXPECT_GT(times.back() - times.front(), 9 * 50'000u);

    ASSERT_EQ(online.shell("setprop debug.tolvane.screen.animate 0").status, 0);
    const auto stopped = pngPixels(online.execOut("screencap -p").out, w, h);
    EXPECT_LT(meanDifference(*still, stopped), 1.0) << "the band is gone from the screen";
    // The frames drawn before the stop may still be on their way: read on
    // until the still screen comes back (a loaded machine queues more).
    bool settled = false;
    const auto givesUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!settled && std::chrono::steady_clock::now() < givesUp) {
        auto item = readVideo(*video);
        ASSERT_TRUE(item && !item->size);
        if (auto picture = decoder.decode(*item)) settled = meanDifference(*picture, stopped) < 4.0;
    }
    ASSERT_TRUE(settled) << "the stream shows the still screen again";
    // Then the stream falls quiet; what a loaded machine still had on its
    // way shows the still screen too.
    bool quiet = false;
    while (!quiet && std::chrono::steady_clock::now() < givesUp) {
        quiet = video->quietFor(std::chrono::milliseconds(500));
        if (quiet) break;
        auto item = readVideo(*video);
        ASSERT_TRUE(item && !item->size);
        if (auto picture = decoder.decode(*item)) {
            EXPECT_LT(meanDifference(*picture, stopped), 4.0);
        }
    }
    EXPECT_TRUE(quiet) << "a still screen sends nothing more";
}

TEST_F(MirrorServerThroughAdb, ClipboardAndTextOverTheOneControlSocket) {
    ASSERT_EQ(online.shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto port = launch("7fffffff", false);
    auto control = firstSocket(port);
    auto meta = control->read(64);
    ASSERT_TRUE(meta);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta->data())), "Pixel 9");

    const std::string text = "héllo ✓ 😀";
    std::vector<std::uint8_t> set{9};
    put(set, 0x0102030405060708ULL, 8);
    set.push_back(0);
    put(set, text.size(), 4);
    set.insert(set.end(), text.begin(), text.end());
    control->write(set);
    auto ack = control->read(9);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[0], 1);
    EXPECT_EQ(bigEndian(*ack, 1, 8), 0x0102030405060708ULL);

    control->write({8, 0});
    auto reply = control->read(5);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0);
    auto body = control->read(std::size_t(bigEndian(*reply, 1, 4)));
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), text);

    const auto actedOn = [&] { return actedOnAll(*control); };

    // Positions without video are the display's pixels; text goes to the field.
    auto screen = online.screen();
    const auto name = app + ":id/name";
    int x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(screen[name]["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
    for (int action : {0, 1}) control->write(touchMessage(action, 0xFFFFFFFFFFFFFFFFULL, (x1 + x2) / 2, (y1 + y2) / 2));
    std::vector<std::uint8_t> typed{1};
    put(typed, 4, 4);
    typed.insert(typed.end(), {'A', 'n', 'n', ' '});
    control->write(typed);
    std::vector<std::uint8_t> backspace{0, 0};
    put(backspace, 67, 4);
    put(backspace, 0, 8);
    control->write(backspace);
    backspace[1] = 1;
    control->write(backspace);
    ASSERT_TRUE(actedOn()) << server->standardError();
    EXPECT_EQ(online.screen()[name]["text"], "Ann");

    // Ctrl+A selects the field's text, as in an EditText: text, a paste or a
    // delete then replaces it, and a key that moves the caret unselects it.
    // Ctrl+V pastes, as an EditText does with a hardware keyboard.
    auto key = [&](int code, int metaState) {
        for (int action : {0, 1}) {
            std::vector<std::uint8_t> message{0, std::uint8_t(action)};
            put(message, std::uint64_t(code), 4);
            put(message, 0, 4);
            put(message, std::uint64_t(metaState), 4);
            control->write(message);
        }
    };
    auto typeText = [&](const std::string& piece) { sendText(*control, piece); };
    constexpr int keyA = 29, keyV = 50, ctrl = 0x3000, del = 67, right = 22;
    struct Step {
        std::function<void()> send;
        std::string shows;
    };
    const Step steps[] = {
        {[&] { key(keyA, ctrl), typeText("Zo\xC3\xAB"); }, "Zo\xC3\xAB"},
        {[&] { key(keyA, 0); }, "Zo\xC3\xAB" "a"},
        {[&] { key(keyA, ctrl), key(right, 0), typeText("!"); }, "Zo\xC3\xAB" "a!"},
        {[&] { key(keyA, ctrl), key(del, 0); }, "Your name"},
        {[&] { typeText("Ada"), key(keyA, ctrl), key(62, 0); }, " "},
        // Ctrl+V pastes the clipboard at the caret, or over the selection;
        // V alone types a v.
        {[&] { key(keyV, ctrl); }, " " + text},
        {[&] { key(keyA, ctrl), key(keyV, ctrl); }, text},
        {[&] { key(keyV, 0); }, text + "v"},
    };
    for (const auto& step : steps) {
        step.send();
        ASSERT_TRUE(actedOn()) << server->standardError();
        EXPECT_EQ(online.screen()[name]["text"], step.shows);
    }

    // The power key puts the screen out; the server ends with its computer.
    std::vector<std::uint8_t> power{0, 0};
    put(power, 26, 4);
    put(power, 0, 8);
    control->write(power);
    ASSERT_TRUE(actedOn()) << server->standardError();
    EXPECT_NE(online.shell("dumpsys display").out.find("state OFF"), std::string::npos);
    control.reset();
    EXPECT_EQ(server->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(0)) << server->standardError();
}

// Text the phone's text helper inserts lands after the keys the mirror sent
// before it, though the phone takes its time over each control message:
// on a phone the helper's runtime starts long after the keys are injected.
TEST_F(MirrorServerThroughAdb, TextAHelperInsertsLandsAfterTheKeysSentBeforeIt) {
    ASSERT_EQ(online.shell("am start -n " + app + "/.MainActivity").status, 0);
    const std::string helper = "/data/local/tmp/tolvane-hierarchy-1.jar";
    const auto jar = (binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar").string();
    ASSERT_EQ(adb.run({"-s", phone.serial(), "push", jar, helper}).status, 0);
    const auto port = launch("7ffffffe", false);
    auto control = firstSocket(port);
    ASSERT_TRUE(control->read(64));

    const auto name = app + ":id/name";
    tapThrough(*control, name);
    ASSERT_TRUE(actedOnAll(*control)) << server->standardError();
    ASSERT_EQ(online.screen()[name]["focused"], "true");

    ASSERT_EQ(online.shell("setprop debug.tolvane.mirror.input_delay 400").status, 0);
    constexpr int keyO = 43;
    for (int action : {0, 1}) {
        std::vector<std::uint8_t> message{0, std::uint8_t(action)};
        put(message, keyO, 4);
        put(message, 0, 8);
        control->write(message);
    }
    const std::string accented = "\xC3\xAB";
    const auto inserted = adb.run({"-s", phone.serial(), "shell", "-T",
                                   "CLASSPATH=/system/framework/uiautomator.jar:" + helper +
                                       " app_process / com.vantorel.tolvane.InsertText 2"},
                                  30, accented);
    EXPECT_EQ(inserted.out, "INSERTED");
    EXPECT_EQ(online.screen()[name]["text"], "o" + accented);
    ASSERT_EQ(online.shell("setprop debug.tolvane.mirror.input_delay 0").status, 0);
}

// The mirror types a line break as the Enter key, as a phone's input
// injection does: a field here, one line high, keeps no newline but runs
// its editor action; its keyboard closes and it lets the focus go, so the
// text after the break, and text sent later, go nowhere.
TEST_F(MirrorServerThroughAdb, AReturnTypedIntoAFieldRunsItsActionAndIsNotKept) {
    ASSERT_EQ(online.shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto port = launch("7ffffffd", false);
    auto control = firstSocket(port);
    ASSERT_TRUE(control->read(64));
    const auto name = app + ":id/name";
    tapThrough(*control, name);
    sendText(*control, "Grace Hopper\n and more");
    ASSERT_TRUE(actedOnAll(*control)) << server->standardError();
    auto field = online.screen()[name];
    EXPECT_EQ(field["text"], "Grace Hopper");
    EXPECT_EQ(field["focused"], "false");
    EXPECT_EQ(online.shell("dumpsys input_method | grep -m 1 mInputShown").out, "  mInputShown=false\n");
    sendText(*control, " ok");
    ASSERT_TRUE(actedOnAll(*control)) << server->standardError();
    EXPECT_EQ(online.screen()[name]["text"], "Grace Hopper");
}

// raw_stream=true asks for the video alone: no greeting, name, codec or
// packet headers, only H.264 from its first start code.
TEST_F(MirrorServerThroughAdb, ARawStreamIsTheBareVideo) {
    auto args = launchLine("5.0.1", {"scid=0000abcd", "tunnel_forward=true", "audio=false", "control=false",
                                     "raw_stream=true", "max_fps=60"});
    args.insert(args.begin(), {"adb", "-P", std::to_string(adb.port())});
    server = std::make_unique<ChildProcess>("/usr/bin/adb", args, outputs.path());
    const auto forwarded = adb.run({"-s", phone.serial(), "forward", "tcp:0", "localabstract:scrcpy_0000abcd"});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    std::optional<std::vector<std::uint8_t>> start;
    std::unique_ptr<Socket> video;
    // Before the server listens, adb takes the connection and closes it.
    EXPECT_TRUE(waitUntil(
        [&] {
            video = std::make_unique<Socket>(std::uint16_t(std::stoi(forwarded.out)));
            return video->connected() && (start = video->read(5)).has_value();
        },
        std::chrono::seconds(20)))
        << server->standardError();
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67})) << "a sequence parameter set comes first";
    video.reset();
    EXPECT_EQ(server->waitForEnd(std::chrono::seconds(20)), ChildProcess::exitedWith(0)) << server->standardError();
}

TEST_F(MirrorServerThroughAdb, BadLaunchesFailWithTheServersErrorLine) {
    struct Case {
        std::string version;
        std::vector<std::string> options;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"4.0", {"scid=00000001"}, "[server] ERROR: The server version (5.0.1) does not match the client (4.0)"},
        {"5.0.1", {"scid=00000001", "video_codec=h265"}, "[server] ERROR: Video codec not supported: h265"},
        {"5.0.1", {"scid=00000001", "video_encoder=OMX.qcom.video.encoder.avc"},
         "[server] ERROR: Video encoder 'OMX.qcom.video.encoder.avc' for h264 not found\n"
         "[server] ERROR: Try to use one of the available encoders:\n"
         "    --video-codec=h264 --video-encoder=c2.android.avc.encoder           (sw)"},
        {"5.0.1", {"scid=00000001", "audio=maybe"}, "[server] ERROR: Invalid value for audio: maybe"},
        {"5.0.1", {"scid=nothex"}, "[server] ERROR: Invalid value for scid: nothex"},
        {"5.0.1", {"scid=00000001", "max_fps=fast"}, "[server] ERROR: Invalid value for max_fps: fast"},
        {"5.0.1", {"scid=00000001", "tunnel_forward=maybe"}, "[server] ERROR: Invalid value for tunnel_forward: maybe"},
        // Without a forward the computer set up, the server has nobody to reach.
        {"5.0.1", {"scid=00000001", "tunnel_forward=false"},
         "[server] ERROR: Could not connect to localabstract:scrcpy_00000001: Connection refused"},
    };
    for (const auto& c : cases) {
        const auto run = adb.run(launchLine(c.version, c.options));
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_NE((run.out + run.err).find(c.line + "\n"), std::string::npos) << run.out << run.err;
    }
    // An option the server does not know is logged and let be, as a newer
    // or older computer's options are.
    const auto unknown = adb.run(launchLine("5.0.1", {"bogus=1", "list_apps=true"}));
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_NE((unknown.out + unknown.err).find("[server] WARN: Unknown server option: bogus\n"), std::string::npos)
        << unknown.out << unknown.err;
    EXPECT_NE(unknown.out.find("[server] INFO: List of apps:"), std::string::npos) << unknown.out;
    // Without the pushed file there is no server class to start.
    ASSERT_EQ(online.shell("rm " + serverPath).status, 0);
    // app_process aborts, and the phone's log says why.
    const auto missing = adb.run(launchLine("5.0.1", {"scid=00000001"}));
    EXPECT_EQ(missing.status, 134);
    EXPECT_EQ(missing.out + missing.err, "Aborted \n");
    EXPECT_NE(online.shell("logcat -d").out.find("ERROR: could not find class 'com.genymobile.scrcpy.Server'"),
              std::string::npos);
}

// Asked for its app list, the server prints its device line, then one
// message of the apps a launcher can start (System UI and the framework
// have no launcher activity): system apps first, each group by name; names
// padded to a 30-character column, a longer name's package on a line of
// its own under the column.
TEST_F(MirrorServerThroughAdb, TheAppListIsTheServersOwnLines) {
    for (const auto& [package, label] : std::vector<std::pair<std::string, std::string>>{
             {"com.example.ledger", "Household Ledger and Budget Planner"}, {"com.example.notes", "Notes"}}) {
        writeApk(local / (package + ".apk"), {.package = package, .label = label});
        ASSERT_EQ(adb.run({"-s", phone.serial(), "install", (local / (package + ".apk")).string()}).status, 0);
    }
    const auto run = adb.run(launchLine("5.0.1", {"list_apps=true", "log_level=info"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "[server] INFO: Device: [Google] google Pixel 9 (Android 15)\n"
              "[server] INFO: Processing Android apps... (this may take some time)\n"
              "[server] INFO: List of apps:\n"
              " * Chrome                         com.android.chrome\n"
              " * Pixel Launcher                 com.google.android.apps.nexuslauncher\n"
              " * Settings                       com.android.settings\n"
              " - Household Ledger and Budget Planner\n"
              "                                  com.example.ledger\n"
              " - Notes                          com.example.notes\n"
              " - Tolvane Test                   com.vantorel.tolvane.testapp\n");
}

}  // namespace
}  // namespace tolvane::testing
