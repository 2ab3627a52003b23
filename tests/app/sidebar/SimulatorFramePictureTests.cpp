// The framed device picture as a widget: the real renderer's frame landing
// around a lit screen, the waiting state that keeps its size and draws
// nothing, the drawn picture after a failed render or without a renderer,
// one render per key (not per height or boot state), and a result whose key
// has gone being dropped.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "QtTestSupport.h"
#include "foundation/TolvaneError.h"
#include "media/RGBAImage.h"
#include "sidebar/SimulatorDevicePicture.h"
#include "sidebar/SimulatorFramePicture.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using State = SimulatorFramePicture::State;
using RenderSize = FramePictureLayout::RenderSize;

// Records made here differ only in their UDID unless a test changes more. That alone must give
// another render key, which the test with several devices relies on.
DeviceRecord framedPhone(std::string udid = "PHONE-1") {
    DeviceRecord record(std::move(udid), "Desk iPhone");
    record.deviceClass = "iPhone";
    record.productType = "iPhone17,1";
    return record;
}

// The width and height are set before the buffer is sized from them. The loop then takes four
// bytes at a time, red, green, blue and an opaque alpha, so a grabbed pixel shows exactly the
// colour passed in.
std::shared_ptr<const RGBAImage> solidImage(const RenderSize& size, std::uint8_t r, std::uint8_t g,
                                            std::uint8_t b) {
    auto image = std::make_shared<RGBAImage>();
    image->width = static_cast<int>(size.pixelWidth);
    image->height = static_cast<int>(size.pixelHeight);
    image->pixels.resize(image->bytesPerRow() * static_cast<std::size_t>(image->height));
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        image->pixels[i] = r, image->pixels[i + 1] = g, image->pixels[i + 2] = b, image->pixels[i + 3] = 255;
    }
    return image;
}

// A renderer whose calls a test holds back and lets go one by one, and
// answers with a colour per call, or fails.
struct HeldRenderer {
    // Guards the two lists, which the render calls change while the test's own thread counts and
    // releases them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RenderSize> calls;
    // Grows in step with the calls: entry i lets call i go on.
    std::vector<bool> released;
    bool fails = false;

    // The returned functions hold a pointer to this object, so it must outlive every render
    // started with them.
    SimulatorFramePicture::Renderer renderer() {
        return {[] { return true; },
                [this](const DeviceFrame&, const RenderSize& size) {
                    std::unique_lock lock(mutex);
                    // The call's number is taken under the same lock that adds its entry, so two
                    // renders starting together get different numbers.
                    const std::size_t call = calls.size();
                    calls.push_back(size);
                    released.push_back(false);
                    changed.notify_all();
                    // Waiting gives up the lock, and another call may then grow the list and move
                    // its storage. The condition therefore looks its entry up by number each time
                    // instead of keeping a reference.
                    waitOn(changed, lock, [&] { return released[call]; });
                    if (fails) throw TolvaneError("bad frame size");
                    // Call 0 answers in red and the later ones in green, so a single pixel tells
                    // whether the first job's image or a later one is on show.
                    return call == 0 ? solidImage(size, 200, 0, 0) : solidImage(size, 0, 200, 0);
                }};
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // The call must already have begun, or there is no entry to set; the tests wait for the
    // matching number of calls first. Calls count from 0, so release(1) follows waitForCalls(2).
    void release(std::size_t call) {
        std::lock_guard lock(mutex);
        released[call] = true;
        changed.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < released.size(); ++i) released[i] = true;
        changed.notify_all();
    }
};

// The renderer is a member and the pictures are locals of the test bodies, so the renderer
// outlives them, and a render still held when a picture goes is let go in TearDown.
struct FramePictureFixture : ::testing::Test {
    HeldRenderer held;
    std::vector<std::pair<bool, std::string>> arrivals;  // stored, the key shown then

    void SetUp() override { qtApplication(); }
    void TearDown() override {
        // No render may stay blocked past its test.
        held.releaseAll();
        runEvents();
    }
    void watch(SimulatorFramePicture& picture) {
        // The picture is also the connection's context, so the connection ends with it. The key is
        // read when the signal comes, which records what the picture wanted then and not what the
        // finished job was for.
        QObject::connect(
            &picture, &SimulatorFramePicture::renderArrived, &picture,
            [this, &picture](bool stored) { arrivals.emplace_back(stored, picture.renderKey()); });
    }
    bool waitForCalls(std::size_t n) {
        // Events have to run while waiting, since the widget starts its job from them. At least n
        // is enough; tests that forbid further renders compare the count themselves.
        return runEventsUntil([&] { return held.count() >= n; });
    }
};

// The state turns to framed before the image is fully opaque. A grab taken in between would mix it
// with what lies behind, so the colour checks wait for both.
bool fadedIn(const SimulatorFramePicture& picture) {
    return runEventsUntil([&] { return picture.state() == State::framed && picture.imageOpacity() >= 1; });
}

// A point belongs to the pixel it falls in, so 10.7 is read from pixel 10; rounding would read its
// neighbour.
QColor framedPixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

bool everyPixelIs(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour) return false;
    return true;
}

}  // namespace

TEST_F(FramePictureFixture, TheRenderedFrameLandsAroundALitScreenAndBootingRedrawsWithoutRendering) {
    std::atomic<int> renders{0};
    auto shared = SimulatorFramePicture::Renderer::shared();
    SimulatorFramePicture picture(framedPhone(), false, 300);
    // The real renderer is wrapped only to count its calls. The counter is atomic because a render
    // need not run on the test's thread, and it is declared before the picture so that it outlives
    // it.
    picture.setRenderer(
        {shared.isAvailable, [&, render = shared.render](const DeviceFrame& f, const RenderSize& s) {
             ++renders;
             return render(f, s);
         }});
    picture.show();
    ASSERT_TRUE(fadedIn(picture));
    const auto p = picture.placement();
    EXPECT_EQ(picture.size(), QSize(static_cast<int>(std::lround(p.area.width)), 300));

    const QImage lit = picture.grab().toImage();
    // Inside the screen: the lit gradient, blue, lighter toward the bottom.
    const QColor upper = framedPixel(lit, p.screen.midX(), p.screen.minY() + 0.3 * p.screen.height());
    const QColor lower = framedPixel(lit, p.screen.midX(), p.screen.minY() + 0.8 * p.screen.height());
    EXPECT_GT(upper.blue(), upper.red() + 80) << upper.name().toStdString();
    EXPECT_GT(lower.red(), upper.red());
    EXPECT_GT(lower.blue(), upper.blue());
    // Around it the body, opaque and nothing like the screen.
    const double bandX = (p.shadowBody.minX() + p.screen.minX()) / 2;
    // The sample is taken at half height, midway between the left edge of the body and that of the
    // screen, so it lies on the frame itself.
    const QColor band = framedPixel(lit, bandX, p.screen.midY());
    EXPECT_EQ(band.alpha(), 255);
    EXPECT_LT(band.blue(), 120) << band.name().toStdString();

    // Booting: a black screen with the white logo; the same render.
    picture.setBooting(true);
    ASSERT_TRUE(runEventsUntil([&] {
        const QImage image = picture.grab().toImage();
        return framedPixel(image, p.screen.midX(), p.screen.minY() + 0.3 * p.screen.height()) ==
               QColor(Qt::black);
    }));
    // The logo and what follows it form one column centred on the screen. For a screen 100 wide
    // the logo is 16 wide and 19.2 high, the column 19.2 + 10 + 16 = 45.2, and its top 22.6 above
    // the middle. The sample at 0.72 of the logo's width is 60 % down its height.
    const double logoWidth = 0.16 * p.screen.width();
    const double column = logoWidth * 1.2 + 0.1 * p.screen.width() + 16;
    const double logoTop = p.screen.midY() - column / 2;
    // The logo fades in over the black screen.
    EXPECT_TRUE(runEventsUntil([&] {
        return framedPixel(picture.grab().toImage(), p.screen.midX(), logoTop + 0.72 * logoWidth) ==
               QColor(Qt::white);
    }));
    // Another height scales the same image.
    picture.setHeight(150);
    runEvents();
    EXPECT_EQ(picture.height(), 150);
    EXPECT_EQ(picture.state(), State::framed);
    // One render has served the first showing, the boot state and the new height. Events were run
    // after the last change, so a second render had its chance to start.
    EXPECT_EQ(renders.load(), 1);
}

TEST_F(FramePictureFixture, WhileTheFirstRenderRunsThePictureKeepsItsSizeAndDrawsNothing) {
    QWidget window;
    // The window fills itself with one known colour, so anything the waiting picture painted would
    // stand out. The window also owns the picture and deletes it.
    window.setAutoFillBackground(true);
    auto* picture = new SimulatorFramePicture(framedPhone(), false, 240, &window);
    picture->setRenderer(held.renderer());
    window.show();
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(picture->state(), State::waiting);
    const auto p = picture->placement();
    EXPECT_EQ(picture->size(), QSize(static_cast<int>(std::lround(p.area.width)), 240));
    EXPECT_FALSE(picture->drawnPicture());
    const QImage waiting = picture->grab().toImage();
    EXPECT_TRUE(everyPixelIs(waiting, window.palette().color(QPalette::Window)));

    // The render is always for 900 points of height at the widget's scale.
    const auto size = held.calls.front();
    // The size asked for does not follow the widget's 240 points: at a scale of 1 it is 900 pixels
    // and at 2 it is 1800.
    EXPECT_EQ(size.pixelHeight, std::lround(900 * picture->devicePixelRatioF()));
    held.release(0);
    ASSERT_TRUE(fadedIn(*picture));
}

TEST_F(FramePictureFixture, AFailedRenderShowsTheDrawnPictureAndIsNotTriedAgain) {
    // Set before the renderer is handed over, so that no render can be reading it meanwhile. A
    // failing call is held like the others and throws only once released.
    held.fails = true;
    SimulatorFramePicture picture(framedPhone(), false, 200);
    watch(picture);
    picture.setRenderer(held.renderer());
    picture.show();
    ASSERT_TRUE(waitForCalls(1));
    held.release(0);
    ASSERT_TRUE(runEventsUntil([&] { return picture.state() == State::fallback; }));
    auto* drawn = picture.drawnPicture();
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawn->isVisible());
    // The widget takes over the drawn picture's size, whose width comes from measures of its own
    // and not from the frame's placement.
    EXPECT_EQ(picture.size(), drawn->size());
    // The drawn phone's lit screen shows through.
    const auto m = drawn->measures();
    const QColor screen = framedPixel(picture.grab().toImage(), m.screen.midX(), m.screen.midY());
    EXPECT_GT(screen.blue(), screen.red() + 80);

    // A new height or boot state redraws the drawn picture, renders nothing.
    picture.setBooting(true);
    picture.setHeight(120);
    // Gives a second attempt the time to reach the renderer before the calls are counted.
    runEvents();
    EXPECT_EQ(picture.drawnPicture()->screen(), SimulatorDevicePicture::Screen::booting);
    EXPECT_EQ(picture.drawnPicture()->height(), 120);
    EXPECT_EQ(held.count(), 1u);
}

TEST_F(FramePictureFixture, WithoutARendererEveryDeviceIsDrawnAsItsKind) {
    // The Apple devices are the same phone record with another class and product type. The two
    // Android TVs come from different records, an emulator and a phone with a TV build, and must
    // end in the same display.
    auto watchRecord = framedPhone("WATCH-1");
    watchRecord.deviceClass = "Watch";
    watchRecord.productType = "Watch7,1";
    AndroidEmulator emulator;
    emulator.avdName = "TV";
    emulator.isAndroidTV = true;
    AndroidPhone tvPhone("BOX-1", {});
    tvPhone.tvBuild = true;
    auto appleTV = framedPhone("ATV-1");
    appleTV.deviceClass = "AppleTV";
    appleTV.productType = "AppleTV14,1";
    auto vision = framedPhone("VISION-1");
    vision.deviceClass = "RealityDevice";
    vision.productType = "RealityDevice14,1";
    auto iPad = framedPhone("IPAD-1");
    iPad.deviceClass = "iPad";
    iPad.productType = "iPad16,3";
    struct Case {
        const char* what;
        DeviceRecord device;
        std::optional<SimulatorDevicePicture::Display> display;
        bool isIPad, isAndroid;
    };
    using D = SimulatorDevicePicture::Display;
    // No display means the ordinary phone or tablet shape, which the two flags then decide. The
    // watch has no shape of its own here and falls to the phone.
    const std::vector<Case> cases = {
        {"an Apple Watch as a phone", watchRecord, std::nullopt, false, false},
        {"an Android TV emulator as a TV", DeviceRecord(emulator), D::tv, false, true},
        {"an Android phone of a TV build as a TV", DeviceRecord(tvPhone), D::tv, false, true},
        {"an Apple TV", appleTV, D::tv, false, false},
        {"a headset", vision, D::vision, false, false},
        {"an iPad as a tablet", iPad, std::nullopt, true, false},
    };
    int renders = 0;
    for (const auto& c : cases) {
        SimulatorFramePicture picture(c.device, true, 100);
        // The renderer says it is not available, so its render function must not be called at all;
        // the empty image it would return is there only to satisfy the type.
        picture.setRenderer({[] { return false; },
                             [&](const DeviceFrame&, const RenderSize&) {
                                 ++renders;
                                 return std::shared_ptr<const RGBAImage>();
                             }});
        picture.show();
        runEvents();
        EXPECT_EQ(picture.state(), State::fallback) << c.what;
        ASSERT_TRUE(picture.drawnPicture()) << c.what;
        EXPECT_EQ(picture.drawnPicture()->display(), c.display) << c.what;
        EXPECT_EQ(picture.drawnPicture()->isIPad(), c.isIPad) << c.what;
        EXPECT_EQ(picture.drawnPicture()->isAndroid(), c.isAndroid) << c.what;
        // Booting shows in the drawn picture's own way.
        EXPECT_EQ(picture.drawnPicture()->screen(), SimulatorDevicePicture::Screen::booting) << c.what;
    }
    EXPECT_EQ(renders, 0);
}

TEST_F(FramePictureFixture, OnlyTheCurrentKeysJobStoresItsResult) {
    SimulatorFramePicture picture(framedPhone("PHONE-1"), false, 200);
    watch(picture);
    picture.setRenderer(held.renderer());
    picture.show();
    ASSERT_TRUE(waitForCalls(1));
    const std::string firstKey = picture.renderKey();

    // Another device: a new key, a new job, while the first still runs.
    picture.setDevice(framedPhone("PHONE-2"));
    // The second call begins while the first is still blocked, so the two jobs overlap and can be
    // ended in the wrong order on purpose.
    ASSERT_TRUE(waitForCalls(2));
    const std::string secondKey = picture.renderKey();
    EXPECT_NE(secondKey, firstKey);
    held.release(1);
    ASSERT_TRUE(fadedIn(picture));

    // The first job ends late: its result is dropped, the second stays.
    held.release(0);
    ASSERT_TRUE(runEventsUntil([&] { return arrivals.size() == 2; }));
    // Both arrivals note the second key, as the picture had moved on before either job ended. Only
    // the flag tells them apart: the second job's result was stored, the late first one's was not.
    EXPECT_EQ(arrivals[0], std::make_pair(true, secondKey));
    EXPECT_EQ(arrivals[1], std::make_pair(false, secondKey));
    EXPECT_EQ(picture.state(), State::framed);
    // The middle of the second pixel row lies above the lit screen, so its colour comes from the
    // rendered image: green for the second job, where the first would have left red.
    const QColor shown = framedPixel(picture.grab().toImage(), picture.width() / 2.0, 1);
    EXPECT_EQ(shown, QColor(0, 200, 0));

    // Leaving the screen cancels a running job; showing again starts anew.
    picture.setDevice(framedPhone("PHONE-3"));
    ASSERT_TRUE(waitForCalls(3));
    picture.hide();
    held.release(2);
    ASSERT_TRUE(runEventsUntil([&] { return arrivals.size() == 3; }));
    // The device has not changed since this job began, so its key is still the current one; having
    // been hidden is enough to have the result dropped.
    EXPECT_FALSE(arrivals[2].first);
    EXPECT_EQ(picture.state(), State::waiting);
    picture.show();
    // Nothing was kept for this key, so showing the picture again has to start a fourth call.
    ASSERT_TRUE(waitForCalls(4));
    held.release(3);
    ASSERT_TRUE(fadedIn(picture));
    // The expected key is made from the device and the pixel ratio alone, which is why neither
    // height nor boot state can ask for another render.
    EXPECT_EQ(picture.renderKey(),
              FramePictureLayout::renderKey(framedPhone("PHONE-3"), picture.devicePixelRatioF()));
}
