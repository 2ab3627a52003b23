// Which frame a mirror view draws for its device and picture, how long it
// keeps it, the picture's turns against the drawn ones, and the size of the
// drawn device body with and without frame art.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalog/DeviceCatalog.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "frames/FrameResolution.h"
#include "mirror/DeviceFrameResolution.h"

using namespace tolvane;

namespace {

using ResolutionState = DeviceFrameResolution::State;

ResolutionState iPhoneState(Size frameSize, std::optional<std::int64_t> orientation) {
    ResolutionState state;
    state.record = DeviceRecord("UDID-PRO", "iPhone 16 Pro");
    state.record.productType = "iPhone17,1";
    state.frameSize = frameSize;
    state.orientationTurns = orientation;
    return state;
}

DeviceFrame catalogue(const std::optional<std::string>& productType, std::optional<Size> pixels,
                      std::optional<std::int64_t> turns, bool android = false,
                      const std::optional<std::string>& codename = std::nullopt,
                      const std::optional<AndroidDisplay>& panel = std::nullopt,
                      std::optional<DeviceCatalog::WearOSShape> wearOS = std::nullopt, bool television = false,
                      bool isPad = false) {
    return DeviceCatalog::frame(productType, std::nullopt, isPad, pixels, turns, android, codename, panel, wearOS,
                                television);
}

}  // namespace

TEST(DeviceFrameResolutionTest, ThePicturesTurnsAreTheDrawnTurnsLessTheReportedOnesOrThePanelsOwn) {
    struct Case {
        std::string what;
        std::optional<std::int64_t> turns, orientation, chassis;
        std::optional<ResolutionState::Panels> panels;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"no turns", std::nullopt, 1, std::nullopt, std::nullopt, 0},
        {"no orientation", 3, std::nullopt, std::nullopt, std::nullopt, 0},
        {"same", 2, 2, std::nullopt, std::nullopt, 0},
        {"one on", 1, 0, std::nullopt, std::nullopt, 1},
        {"behind, wraps", 0, 1, std::nullopt, std::nullopt, 3},
        {"negative drawn turns", -1, 0, std::nullopt, std::nullopt, 3},
        // A foldable simulator: the inner panel lies a quarter turn on, less
        // the turns of the surface's pictures.
        {"cover panel", 1, 0, 1, ResolutionState::Panels{false, 0}, 1},
        {"inner panel", 1, 0, 1, ResolutionState::Panels{true, 0}, 2},
        {"inner panel, turned pictures", 0, 2, 0, ResolutionState::Panels{true, 3}, 2},
        {"panels without a chassis", 1, 0, std::nullopt, ResolutionState::Panels{true, 3}, 1},
    };
    for (const auto& c : cases) {
        ResolutionState state = iPhoneState({1206, 2622}, c.orientation);
        state.chassisTurns = c.chassis;
        state.panels = c.panels;
        EXPECT_EQ(DeviceFrameResolution::pictureTurns(state, c.turns), c.expected) << c.what;
    }
}

// The catalogue is asked with the picture's pixels in upright order (none
// before the first picture), the drawn turns and what the record says of
// the device; a chassis fixes the frame's turns to the drawn ones.
TEST(DeviceFrameResolutionTest, TheCatalogueIsAskedWithThePictureUprightAndTheRecordsFacts) {
    // Nothing received yet: no pixels.
    EXPECT_EQ(DeviceFrameResolution::resolveDeviceFrame(iPhoneState({0, 0}, 0), 2),
              catalogue("iPhone17,1", std::nullopt, 2));
    // A landscape picture drawn a quarter on from its orientation: the
    // catalogue sees portrait pixels.
    const DeviceFrame sideways = DeviceFrameResolution::resolveDeviceFrame(iPhoneState({2622, 1206}, 0), 1);
    EXPECT_EQ(sideways, catalogue("iPhone17,1", Size{1206, 2622}, 1));
    EXPECT_FALSE(sideways.isGeneric);
    // Drawn as reported: the pixels as they come.
    EXPECT_EQ(DeviceFrameResolution::resolveDeviceFrame(iPhoneState({2622, 1206}, 1), 1),
              catalogue("iPhone17,1", Size{2622, 1206}, 1));

    // Upright pixels reported a quarter on: the catalogue draws the frame
    // upright, a chassis keeps the turn.
    ResolutionState folding = iPhoneState({1206, 2622}, 1);
    folding.chassisTurns = 1;
    const DeviceFrame catalogued = catalogue("iPhone17,1", Size{1206, 2622}, 1);
    ASSERT_EQ(catalogued.turns, 0);
    const DeviceFrame chassis = DeviceFrameResolution::resolveDeviceFrame(folding, 1);
    EXPECT_EQ(chassis.turns, 1);
    DeviceFrame expected = catalogued;
    expected.turns = 1;
    EXPECT_EQ(chassis, expected);

    // An Android phone: its codename, display and TV build; an emulator
    // of a TV image is a television, a tablet's record a pad.
    AndroidPhone phone;
    phone.id = "PHONE-1";
    phone.model = "Pixel 9";
    phone.codename = "tokay";
    phone.tvBuild = true;
    AndroidDisplay panel;
    panel.pixels = {1080, 2424};
    panel.density = 420;
    phone.display = panel;
    ResolutionState android;
    android.record = DeviceRecord(phone);
    android.record.productType = "pixel_9";
    android.frameSize = {1080, 2424};
    android.orientationTurns = 0;
    EXPECT_EQ(DeviceFrameResolution::resolveDeviceFrame(android, 0),
              catalogue("pixel_9", Size{1080, 2424}, 0, true, std::string("tokay"), panel, std::nullopt, true));

    AndroidEmulator emulator;
    emulator.avdName = "TV_API_34";
    emulator.name = "TV";
    emulator.isAndroidTV = true;
    ResolutionState tv;
    tv.record = DeviceRecord(emulator);
    tv.frameSize = {1920, 1080};
    tv.orientationTurns = 0;
    EXPECT_EQ(DeviceFrameResolution::resolveDeviceFrame(tv, 0),
              catalogue(tv.record.productType, Size{1920, 1080}, 0, true, std::nullopt, std::nullopt, std::nullopt,
                        true));
}

// The kept frame serves every call while its state holds, even for other
// turns (a rotation draws the old frame until it settles); another picture
// size or a drop resolves again.
TEST(DeviceFrameResolutionTest, TheFrameIsKeptUntilItsStateChangesOrItIsDropped) {
    DeviceFrameResolution frames;
    EXPECT_FALSE(frames.deviceFrame());
    const ResolutionState portrait = iPhoneState({1206, 2622}, 0);
    EXPECT_EQ(frames.cachedFrame(portrait, 0), catalogue("iPhone17,1", Size{1206, 2622}, 0));
    EXPECT_EQ(frames.cachedFrame(portrait, 1).turns, 0);

    const ResolutionState landscape = iPhoneState({2622, 1206}, 1);
    EXPECT_EQ(frames.cachedFrame(landscape, 1), catalogue("iPhone17,1", Size{2622, 1206}, 1));
    ResolutionState renamed = landscape;
    renamed.record.productType = "pixel_9";
    EXPECT_EQ(frames.cachedFrame(renamed, 1).name, catalogue("pixel_9", Size{2622, 1206}, 1).name);

    frames.drop();
    EXPECT_FALSE(frames.deviceFrame());
    EXPECT_EQ(frames.cachedFrame(renamed, 3).turns, catalogue("pixel_9", Size{2622, 1206}, 3).turns);
}

TEST(DeviceFrameResolutionTest, TheDrawnBodyIsTheFrameAtThePicturesScaleElseTheScreenInItsPlainBezel) {
    using Inputs = DeviceFrameResolution::BodyInputs;
    const DeviceFrame frame = catalogue("iPhone17,1", Size{1206, 2622}, 0);
    const double k = 300 / frame.viewScreen().width();

    struct Case {
        std::string what;
        Inputs in;
        Size expected;
    };
    const Rect screen(10, 20, 300, 650);
    const Size none;
    const Case cases[] = {
        {"no screen", {Rect(), true, frame, {1000, 1000}, true, std::nullopt, none}, {0, 0}},
        {"frame art", {screen, true, frame, {1000, 1000}, true, std::nullopt, none},
         {frame.viewBounds().width() * k, frame.viewBounds().height() * k}},
        {"art hidden", {screen, false, frame, {1000, 1200}, true, std::nullopt, none}, {300 + 44, 650 + 44}},
        {"small view", {screen, false, std::nullopt, {200, 900}, true, std::nullopt, none}, {300 + 16, 650 + 16}},
        {"mid view", {screen, false, std::nullopt, {480, 900}, true, std::nullopt, none}, {300 + 24, 650 + 24}},
        // A watch fitted: the base is at most its screen's longer side × the
        // limit + 56 (here 456, a margin of 11.4).
        {"watch, fitting", {screen, false, std::nullopt, {1000, 1000}, true, 2.0, {150, 200}}, {322.8, 672.8}},
        {"watch, small limit", {screen, false, std::nullopt, {1000, 1000}, true, 1.0, {150, 200}}, {316, 666}},
        {"watch, zoomed", {screen, false, std::nullopt, {1000, 1000}, false, 1.0, {150, 200}}, {344, 694}},
    };
    for (const auto& c : cases) {
        const Size size = DeviceFrameResolution::drawnBodySize(c.in);
        EXPECT_NEAR(size.width, c.expected.width, 1e-9) << c.what;
        EXPECT_NEAR(size.height, c.expected.height, 1e-9) << c.what;
    }
    EXPECT_EQ(DeviceFrameResolution::bezelPadding(1000), 22);
    EXPECT_EQ(DeviceFrameResolution::bezelPadding(200), 8);
}
