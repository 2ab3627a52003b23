// Records the Automation settings' demonstration movie from a virtual
// iPhone: a locked phone that Tolvane wakes and unlocks with its saved
// passcode, then the "Allow Paste?" prompt an agent's paste raises, which
// Tolvane allows. The phone's own pictures are framed beside the agent's
// request and Tolvane's steps, with a dot where each touch lands, and
// written as a 960 x 540 H.264 movie at 30 pictures a second.
//
//   tolvane-demo-movie <movie.mp4>
//
// The build runs it; nothing it draws depends on the time, the machine or
// the network, so the same build always gives the same movie. The file is
// written under another name and moved into place once complete.
#include <cairo.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "media/FFmpegLibraries.h"
#include "private/VirtualSurface.h"
#include "screens/Drawing.h"
#include "screens/Screens.h"
#include "screens/VideoEncoder.h"
#include "simdevice/HidKeys.h"
#include "simdevice/VirtualDevice.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using simdevice::VirtualDevice;

constexpr int movieWidth = 960;
constexpr int movieHeight = 540;
constexpr int movieRate = 30;
constexpr const char* demoPasscode = "2580";
constexpr const char* pastedText = "Hello from the agent";

// Where the phone's screen sits in the movie, and its corner.
constexpr double screenLeft = 150, screenTop = 34, screenHeight = 472;
constexpr double screenCorner = 30;

struct Colour {
    double r, g, b;
};
constexpr Colour white{1, 1, 1};
constexpr Colour secondary{0.56, 0.56, 0.60};
constexpr Colour requestBlue{0.2, 0.47, 0.96};
constexpr Colour doneGreen{0.2, 0.78, 0.35};

void setColour(cairo_t* cr, Colour c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A folder of its own for the device's data and runtime, removed at the end.
struct DeviceFolder {
    fs::path path;
    DeviceFolder() {
        std::string pattern = (fs::temp_directory_path() / "tolvane-demo-movie-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the device");
        path = pattern;
        fs::create_directories(path / "runtime");
        fs::permissions(path / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~DeviceFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The H.264 stream in an MPEG-4 file, one picture every 1/30 s.
class MovieFile {
public:
    MovieFile(const fs::path& file, const std::vector<std::uint8_t>& configuration) {
        if (avformat_alloc_output_context2(&format_, nullptr, "mp4", file.c_str()) < 0 || !format_)
            throw std::runtime_error("no MPEG-4 writer");
        // No library version in the file: the movie depends on its pictures only.
        format_->flags |= AVFMT_FLAG_BITEXACT;
        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_) throw std::runtime_error("out of memory for the movie");
        auto* parameters = stream_->codecpar;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_H264;
        parameters->width = movieWidth;
        parameters->height = movieHeight;
        parameters->extradata =
            static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata) throw std::runtime_error("out of memory for the movie");
        std::memcpy(parameters->extradata, configuration.data(), configuration.size());
        parameters->extradata_size = static_cast<int>(configuration.size());
        stream_->time_base = pictureTime;
        if (avio_open(&format_->pb, file.c_str(), AVIO_FLAG_WRITE) < 0)
            throw std::runtime_error("the movie's file couldn't be opened: " + file.string());
        if (avformat_write_header(format_, nullptr) < 0) throw std::runtime_error("the movie's header wasn't written");
    }
    ~MovieFile() {
        if (format_ && format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
    }
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    void write(const screens::EncodedPacket& encoded) {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, static_cast<int>(encoded.bytes.size())) < 0) {
            av_packet_free(&packet);
            throw std::runtime_error("out of memory for the movie");
        }
        std::memcpy(packet->data, encoded.bytes.data(), encoded.bytes.size());
        packet->pts = packet->dts = pictures_++;
        packet->duration = 1;
        if (encoded.key) packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = stream_->index;
        av_packet_rescale_ts(packet, pictureTime, stream_->time_base);
        const int written = av_write_frame(format_, packet);
        av_packet_free(&packet);
        if (written < 0) throw std::runtime_error("a picture of the movie wasn't written");
    }
    void finish() {
        if (av_write_trailer(format_) < 0) throw std::runtime_error("the movie wasn't finished");
        avio_closep(&format_->pb);
    }

private:
    static constexpr AVRational pictureTime{1, movieRate};
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    std::int64_t pictures_ = 0;
};

using SurfacePointer = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// What the movie shows at one moment beside the phone's picture.
struct Overlay {
    double requestShown = 0;  // 0 … 1, the agent's request fading in
    int stepsDone = 0;        // of Tolvane's three
    int stepActive = -1;      // the step under way, -1 none
    bool dotShown = false;
    double dotX = 0, dotY = 0;  // points of the phone's screen
    bool dotPressed = false;
    double endShown = 0;  // 0 … 1, the closing line fading in
};

class DemoRecorder {
public:
    DemoRecorder(VirtualDevice& device, const fs::path& file)
        : device_(device),
          screen_(nullptr, cairo_surface_destroy),
          frame_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, movieWidth, movieHeight), cairo_surface_destroy),
          encoder_(encoderOptions()),
          movie_(file, encoder_.configuration()) {
        if (cairo_surface_status(frame_.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("no picture");
        capture();
    }

    Overlay& overlay() { return overlay_; }

    // The phone's picture as it is now, scaled once into its place.
    void capture() {
        const auto& display = activeDisplay();
        auto surface = priv::VirtualSurface::map(device_.framebuffer(display.id));
        if (!surface) throw std::runtime_error("the device's framebuffer can't be read");
        const std::uint8_t* pixels = surface->lockReadOnly();
        SurfacePointer source(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(pixels), CAIRO_FORMAT_RGB24,
                                                                  surface->width(), surface->height(),
                                                                  static_cast<int>(surface->bytesPerRow())),
                              cairo_surface_destroy);
        const double scale = screenHeight / surface->height();
        screenWidth_ = std::round(surface->width() * scale);
        screen_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(screenWidth_),
                                                 static_cast<int>(screenHeight)));
        cairo_t* cr = cairo_create(screen_.get());
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, source.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
        surface->unlockReadOnly();
        const auto points = device_.accessibilitySnapshot().size;
        pointScale_ = screenHeight / points.height;
        screenPoints_ = points;
    }

    // Shows what is there for this long.
    void hold(double seconds) {
        for (int i = 0, n = pictures(seconds); i < n; ++i) emit();
    }
    // Changes the overlay smoothly over this long: `change` is given the
    // share done, 0 … 1, eased at both ends.
    void animate(double seconds, const std::function<void(double)>& change) {
        const int n = std::max(1, pictures(seconds));
        for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n;
            change(t * t * (3 - 2 * t));
            emit();
        }
    }
    void moveDot(double x, double y, double seconds) {
        if (!overlay_.dotShown) {
            overlay_.dotShown = true;
            overlay_.dotX = x;
            overlay_.dotY = y;
            hold(seconds);
            return;
        }
        const double fromX = overlay_.dotX, fromY = overlay_.dotY;
        animate(seconds, [&](double t) {
            overlay_.dotX = fromX + (x - fromX) * t;
            overlay_.dotY = fromY + (y - fromY) * t;
        });
    }
    // A tap where the dot is: pressed, the device told, let go.
    void tap() {
        overlay_.dotPressed = true;
        hold(0.1);
        touch(0, overlay_.dotX, overlay_.dotY);
        touch(2, overlay_.dotX, overlay_.dotY);
        capture();
        overlay_.dotPressed = false;
        hold(0.1);
    }
    // A swipe up from the bottom edge, the dot following the finger.
    void swipeUp(double seconds) {
        const double x = screenPoints_.width / 2, from = screenPoints_.height - 2, to = screenPoints_.height * 0.6;
        overlay_.dotShown = true;
        overlay_.dotPressed = true;
        overlay_.dotX = x;
        overlay_.dotY = from;
        touch(0, x, from, 3);
        animate(seconds, [&](double t) {
            overlay_.dotY = from + (to - from) * t;
            touch(1, x, overlay_.dotY, 3);
        });
        touch(2, x, to, 3);
        capture();
        overlay_.dotPressed = false;
        overlay_.dotShown = false;
    }
    // The centre of the element with this identifier, else this label.
    Point centreOf(const std::string& name) const {
        const auto snapshot = device_.accessibilitySnapshot();
        for (const auto& element : snapshot.elements)
            if (element.identifier == name) return element.frame.center();
        for (const auto& element : snapshot.elements)
            if (element.label == name) return element.frame.center();
        throw std::runtime_error("the device shows no " + name);
    }

    // The encoder holds back no picture: every one was written as it came.
    void finish() { movie_.finish(); }

private:
    static screens::VideoEncoder::Options encoderOptions() {
        screens::VideoEncoder::Options options;
        options.width = movieWidth;
        options.height = movieHeight;
        options.frameRate = movieRate;
        options.bitRate = 500'000;
        options.globalHeader = true;
        options.threads = 1;
        return options;
    }
    static int pictures(double seconds) { return static_cast<int>(std::lround(seconds * movieRate)); }

    simdevice::Display activeDisplay() const {
        for (const auto& display : device_.displays())
            if (display.active) return display;
        return device_.displays().front();
    }
    void touch(int eventType, double x, double y, int edge = 0) {
        simdevice::DigitizerInput input;
        input.x = std::clamp(x / screenPoints_.width, 0.0, 1.0);
        input.y = std::clamp(y / screenPoints_.height, 0.0, 1.0);
        input.eventType = eventType;
        input.edge = edge;
        device_.digitizer(input);
    }

    void emit() {
        draw();
        cairo_surface_flush(frame_.get());
        const auto* pixels = cairo_image_surface_get_data(frame_.get());
        const std::size_t size = static_cast<std::size_t>(cairo_image_surface_get_stride(frame_.get())) * movieHeight;
        for (const auto& packet : encoder_.encode(movieWidth, movieHeight, {pixels, size}, timestamp_))
            movie_.write(packet);
        timestamp_ += 1'000'000 / movieRate;
    }

    void draw() {
        cairo_t* cr = cairo_create(frame_.get());
        auto* background = cairo_pattern_create_linear(0, 0, 0, movieHeight);
        cairo_pattern_add_color_stop_rgb(background, 0, 0.17, 0.18, 0.23);
        cairo_pattern_add_color_stop_rgb(background, 1, 0.09, 0.10, 0.13);
        cairo_set_source(cr, background);
        cairo_paint(cr);
        cairo_pattern_destroy(background);
        drawPhone(cr);
        drawSteps(cr);
        cairo_destroy(cr);
    }

    void drawPhone(cairo_t* cr) {
        const Rect screen(screenLeft, screenTop, screenWidth_, screenHeight);
        setColour(cr, {0.36, 0.37, 0.40});
        screens::roundedRectPath(cr, Rect(screen.minX() - 9, screen.minY() - 9, screen.width() + 18,
                                          screen.height() + 18), screenCorner + 9);
        cairo_fill(cr);
        setColour(cr, {0.02, 0.02, 0.03});
        screens::roundedRectPath(cr, Rect(screen.minX() - 7, screen.minY() - 7, screen.width() + 14,
                                          screen.height() + 14), screenCorner + 7);
        cairo_fill(cr);
        cairo_save(cr);
        screens::roundedRectPath(cr, screen, screenCorner);
        cairo_clip(cr);
        cairo_set_source_surface(cr, screen_.get(), screen.minX(), screen.minY());
        cairo_paint(cr);
        if (overlay_.dotShown) {
            const double x = screen.minX() + overlay_.dotX * pointScale_;
            const double y = screen.minY() + overlay_.dotY * pointScale_;
            const double radius = overlay_.dotPressed ? 11 : 14;
            cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
            setColour(cr, white, overlay_.dotPressed ? 0.55 : 0.35);
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 2);
            setColour(cr, white, 0.85);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    }

    static void text(cairo_t* cr, const std::string& line, double x, double baseline, double size, bool bold,
                     Colour colour, double alpha = 1) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        setColour(cr, colour, alpha);
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, line.c_str());
    }

    void drawSteps(cairo_t* cr) {
        constexpr double left = 470;
        const double request = overlay_.requestShown;
        if (request > 0) {
            text(cr, "AGENT", left, 96, 16, true, secondary, request);
            const double rise = (1 - request) * 12;
            setColour(cr, requestBlue, request);
            screens::roundedRectPath(cr, Rect(left, 110 + rise, 430, 80), 18);
            cairo_fill(cr);
            text(cr, "Unlock the iPhone, then paste", left + 20, 142 + rise, 22, false, white, request);
            text(cr, "into the Name field.", left + 20, 172 + rise, 22, false, white, request);
        }
        text(cr, "TOLVANE, ACTING FOR YOU", left, 240, 16, true, secondary);
        const char* steps[] = {"Wakes the iPhone", "Types the saved passcode", "Taps Allow Paste"};
        for (int i = 0; i < 3; ++i) {
            const double y = 284 + i * 52;
            const bool done = i < overlay_.stepsDone;
            const bool active = i == overlay_.stepActive;
            // Not joined to where the last text ended.
            cairo_new_path(cr);
            cairo_arc(cr, left + 12, y - 8, 12, 0, 2 * M_PI);
            if (done) {
                setColour(cr, doneGreen);
                cairo_fill(cr);
                cairo_move_to(cr, left + 6, y - 8);
                cairo_line_to(cr, left + 10.5, y - 3.5);
                cairo_line_to(cr, left + 18, y - 12.5);
                cairo_set_line_width(cr, 2.5);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                setColour(cr, white);
                cairo_stroke(cr);
            } else {
                cairo_set_line_width(cr, 2);
                setColour(cr, active ? white : secondary);
                cairo_stroke(cr);
            }
            text(cr, steps[i], left + 36, y, 22, active, done || active ? white : secondary);
        }
        if (overlay_.endShown > 0)
            text(cr, "The agent carries on.", left, 460, 22, true, doneGreen, overlay_.endShown);
    }

    VirtualDevice& device_;
    SurfacePointer screen_;
    SurfacePointer frame_;
    double screenWidth_ = 0;
    double pointScale_ = 1;
    Size screenPoints_;
    Overlay overlay_;
    screens::VideoEncoder encoder_;
    MovieFile movie_;
    std::int64_t timestamp_ = 0;
};

void pressButton(VirtualDevice& device, std::uint32_t usage) {
    device.button(0x0C, usage, true);
    device.button(0x0C, usage, false);
}

void record(const fs::path& file) {
    // FFmpeg's libraries say nothing but their errors.
    FFmpegLibraries::initialise();
    // Nothing the device draws follows the real time.
    Clock::setShared(std::make_shared<ManualClock>());
    DeviceFolder folder;
    simdevice::DeviceOptions options;
    options.udid = "0D3E5F7A-1B2C-4D6E-8F90-A1B2C3D4E5F6";
    options.name = "iPhone";
    options.productType = "iPhone18,1";
    options.dataPath = folder.path / "data";
    options.runtimePath = folder.path / "runtime";
    VirtualDevice device(options);
    simdevice::StatusBarOverride bar;
    bar.time = "9:30";
    bar.batteryLevel = 100;
    bar.wifiBars = 3;
    bar.cellularBars = 4;
    device.setStatusBarOverride(bar);
    // The agent's app is in front when the phone locks; a paste is refused
    // until someone allows it.
    if (!device.launchApp(screens::testAppBundleID, 4242)) throw std::runtime_error("the test app didn't start");
    device.lockWithPasscode(demoPasscode);
    std::ofstream(folder.path / "runtime" / "pasteboard") << pastedText;

    DemoRecorder movie(device, file);
    auto& overlay = movie.overlay();
    movie.hold(0.5);
    movie.animate(0.4, [&](double t) { overlay.requestShown = t; });
    movie.hold(0.6);

    // Woken to its Lock Screen, then the keypad.
    overlay.stepActive = 0;
    movie.hold(0.3);
    pressButton(device, 0x40);
    movie.capture();
    movie.hold(0.7);
    movie.swipeUp(0.35);
    overlay.stepsDone = 1;
    overlay.stepActive = 1;
    movie.hold(0.4);

    // The saved passcode, key by key.
    for (const char* digit = demoPasscode; *digit; ++digit) {
        const auto key = movie.centreOf(std::string("passcode-key-") + *digit);
        movie.moveDot(key.x, key.y, 0.3);
        movie.tap();
        movie.hold(0.1);
    }
    if (device.showsLockScreen()) throw std::runtime_error("the passcode didn't unlock the device");
    overlay.dotShown = false;
    overlay.stepsDone = 2;
    overlay.stepActive = -1;
    movie.hold(0.8);

    // The agent pastes into the Name field: the system asks first.
    const auto field = movie.centreOf("name");
    movie.moveDot(field.x, field.y, 0.4);
    movie.tap();
    device.keyboardKey(simdevice::hid::usageLeftCommand, true);
    device.keyboardKey(simdevice::hid::usageV, true);
    device.keyboardKey(simdevice::hid::usageV, false);
    device.keyboardKey(simdevice::hid::usageLeftCommand, false);
    movie.capture();
    overlay.dotShown = false;
    overlay.stepActive = 2;
    movie.hold(0.8);

    // Tolvane allows it.
    const auto allow = movie.centreOf("Allow Paste");
    movie.moveDot(allow.x, allow.y, 0.3);
    movie.tap();
    const auto snapshot = device.accessibilitySnapshot();
    const bool pasted = std::any_of(snapshot.elements.begin(), snapshot.elements.end(), [](const auto& element) {
        return element.identifier == "name" && element.value == pastedText;
    });
    if (!pasted) throw std::runtime_error("Allow Paste didn't paste");
    overlay.stepsDone = 3;
    overlay.stepActive = -1;
    movie.hold(0.3);
    overlay.dotShown = false;
    movie.animate(0.4, [&](double t) { overlay.endShown = t; });
    movie.hold(1.6);
    movie.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <movie.mp4>\n", argv[0]);
        return 2;
    }
    const fs::path file = argv[1];
    const fs::path partial = file.string() + ".partial";
    try {
        fs::create_directories(file.parent_path());
        record(partial);
        fs::rename(partial, file);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        std::fprintf(stderr, "tolvane-demo-movie: %s\n", error.what());
        return 1;
    }
    return 0;
}
