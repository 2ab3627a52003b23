// Rotating the virtual iPhone through the engine, judged by the device's
// own orientation and by the mirror's picture: a turn that the picture
// follows, Lock Rotation turned off in Control Center for a second try, a
// device held upright, a foldable's held fold, and the rotate tool on a
// real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "LoggedErrors.h"
#include "StandardDefaults.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/UserDefaults.h"
#include "media/FrameRotator.h"
#include "media/ImageEncoding.h"
#include "media/PixelBuffer.h"
#include "media/RGBAImage.h"
#include "mirror/SampleBufferSurface.h"
#include "screentools/ScreenHandlers.h"
#include "screentools/Screenshots.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using tolvane::testing::EngineOnPhone;

nlohmann::json phoneOrientation(const EngineOnPhone& on) {
    const auto answer = on.phone.control("orientation");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return nlohmann::json::parse(answer.substr(std::min<std::size_t>(answer.size(), 3)), nullptr, false);
}

// Once the device's accessibility tree has come: the first one takes a
// while after the mirror starts, longer than a look into Control Center waits.
void waitForTrees(EngineOnPhone& on) {
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            try {
                on.engine->accessibilityTree(false);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(60)));
}

// Whether the mirror shows a picture at that many quarter turns, wider than
// tall when they are odd.
bool pictureAt(const EngineOnPhone& on, int turns) {
    const auto& video = on.engine->video();
    if (video->frameTurns() != turns || video->quarterTurns() != turns) return false;
    const auto latest = video->latest();
    if (!latest) return false;
    return (latest->width > latest->height) == (turns % 2 == 1);
}

void waitStreaming(EngineOnPhone& on) {
    ASSERT_TRUE(on.waitLive());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->video()->frameSerial() > 0; },
                                            std::chrono::seconds(60)));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->orientationTurns() == 0; },
                                            std::chrono::seconds(30)));
}

TEST(NativeRotationOnPhone, TheDeviceTurnsAndThePictureFollows) {
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    EXPECT_EQ(on.engine->deviceFlat(), false);

    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "landscapeRight");
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    EXPECT_EQ(on.engine->deviceTurns(), 1);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pictureAt(on, 1); }, std::chrono::seconds(30)));

    // Already there: nothing changes.
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::landscapeRight), std::nullopt);
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::portrait), std::nullopt);
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "portrait");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pictureAt(on, 0); }, std::chrono::seconds(30)));

    // Lying flat is what iOS's report says from then on.
    ASSERT_EQ(on.phone.control("hold flat"), "ok");
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::portraitUpsideDown), std::nullopt);
    EXPECT_EQ(on.engine->deviceFlat(), true);
    EXPECT_EQ(on.engine->orientationTurns(), 2);
}

nlohmann::json phoneScreen(const EngineOnPhone& on) {
    const auto answer = on.phone.control("screen");
    return nlohmann::json::parse(answer.substr(std::min<std::size_t>(answer.size(), 3)), nullptr, false);
}

TEST(NativeRotationOnPhone, LockRotationIsTurnedOffInControlCenterAndTheTurnTriedAgain) {
    tolvane::testing::LoggedInfo logged;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    waitForTrees(on);
    ASSERT_EQ(on.phone.control("orientation-lock on"), "ok");

    const auto note = on.engine->rotate(DeviceOrientation::landscapeLeft);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::lockRotationTurnedOff);
    EXPECT_EQ(note->message, "Lock Rotation was on: Tolvane turned it off in Control Center to rotate Bench iPhone.");
    const auto device = phoneOrientation(on);
    EXPECT_EQ(device.value("orientation", ""), "landscapeLeft");
    EXPECT_EQ(device.value("locked", true), false);
    EXPECT_NE(phoneScreen(on).value("screen", ""), "panel") << "Control Center closed again";
    EXPECT_EQ(on.engine->deviceTurns(), 3);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pictureAt(on, 3); }, std::chrono::seconds(30)));
    const auto lines = logged.lines();
    // Whether a newer tree confirmed the switch off in time is the tree feed's affair.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("turned Lock Rotation off to rotate (") != std::string::npos;
    }));
}

TEST(NativeRotationOnPhone, LockRotationOffAndStillUprightAsksToLayItFlat) {
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    waitForTrees(on);
    ASSERT_EQ(on.phone.control("orientation-lock on"), "ok");
    ASSERT_EQ(on.phone.control("hold upright"), "ok");

    try {
        on.engine->rotate(DeviceOrientation::landscapeRight);
        ADD_FAILURE() << "it rotated";
    } catch (const TolvaneError& error) {
        // Confirmed off by a newer tree, or tapped without one in time.
        const std::string confirmed =
            "Bench iPhone did not rotate (device stayed in portrait). Tolvane turned Lock Rotation off in Control "
            "Center; if it's standing upright, lay it flat: iOS only applies a simulated rotation then.";
        const std::string tapped =
            "Bench iPhone did not rotate (device stayed in portrait). Tolvane tapped Lock Rotation in Control Center: "
            "check that it's off, and if it's standing upright, lay it flat.";
        EXPECT_TRUE(error.message() == confirmed || error.message() == tapped) << error.message();
    }
    EXPECT_EQ(phoneOrientation(on).value("locked", true), false);
    EXPECT_EQ(on.engine->deviceTurns(), std::nullopt);

    // Control Center now shows Lock Rotation off: holding it upright is the cause left.
    try {
        on.engine->rotate(DeviceOrientation::landscapeRight);
        ADD_FAILURE() << "it rotated";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Bench iPhone did not rotate (device stayed in portrait). iOS only applies a simulated rotation when "
                  "the device isn't held upright \u2014 lay it flat and try again.");
    }
}

TEST(NativeRotationOnPhone, HeldUprightTheDeviceStaysAndTheTextSaysWhy) {
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    ASSERT_EQ(on.phone.control("hold upright"), "ok");

    try {
        on.engine->rotate(DeviceOrientation::portraitUpsideDown);
        ADD_FAILURE() << "it rotated";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message().rfind("Bench iPhone did not rotate (device stayed in portrait). ", 0), 0u)
            << error.message();
        EXPECT_NE(error.message().find("lay it flat"), std::string::npos) << error.message();
    }
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "portrait");
    EXPECT_EQ(on.engine->orientationTurns(), 0);
}

TEST(NativeRotationOnPhone, AFoldableHoldsItsFoldAndTurnsThroughItsPicker) {
    tolvane::testing::VirtualIPhone::Options foldable;
    foldable.model = "iPhone19,4";
    EngineOnPhone on(foldable);
    on.engine->start();
    waitStreaming(on);
    // The hinge's reading comes with the pose feed, not always in its first report.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto pose = on.engine->pose();
            return pose && pose->hingeAngle;
        },
        std::chrono::seconds(30)));

    const auto note = on.engine->rotate(DeviceOrientation::landscapeLeft);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->kind, RotationNote::Kind::holdsPose);
    EXPECT_NE(note->message.find("Bench iPhone now holds its fold (180\u00b0)"), std::string::npos) << note->message;
    const auto pose = nlohmann::json::parse(on.phone.control("pose").substr(3), nullptr, false);
    EXPECT_EQ(pose.value("hinge", -1.0), 180.0);
    EXPECT_EQ(pose.value("orientation", ""), "landscape-left");
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "landscapeLeft");
    EXPECT_EQ(on.engine->orientationTurns(), 3);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pictureAt(on, 3); }, std::chrono::seconds(30)));

    // Held already: the next turn only picks.
    EXPECT_EQ(on.engine->rotate(DeviceOrientation::portrait), std::nullopt);
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "portrait");
}

TEST(NativeRotationOnPhone, TheRotateToolTurnsARealDevice) {
    const tolvane::testing::StandardDefaults standardDefaults;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
    const auto context = tolvane::testing::engineToolContext(on.engine, host);

    const auto answer = TolvaneTools::rotate({{"orientation", "landscape_left"}}, context).at(0).text;
    EXPECT_EQ(answer.rfind("Rotated to landscape_left.", 0), 0u) << answer;
    EXPECT_EQ(phoneOrientation(on).value("orientation", ""), "landscapeLeft");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pictureAt(on, 3); }, std::chrono::seconds(30)));
    EXPECT_EQ(host->acted, std::vector<std::string>{on.engine->device().udid.text()});
}

// Turned on its side, the phone acts on the edges of what it shows: from the
// tools (a swipe starting just past the edge, as an edge swipe is made) and
// from the mirror alike, up from the shown bottom goes home and down from
// the shown top's right end opens Control Center.
TEST(NativeRotationOnPhone, TurnedOnItsSideTheEdgeSwipesAreThoseOfTheShownScreen) {
    const tolvane::testing::StandardDefaults standardDefaults;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    const auto context = tolvane::testing::engineToolContext(on.engine);
    auto shows = [&](const std::function<bool(const nlohmann::json&)>& wanted) {
        nlohmann::json last;
        const bool came = tolvane::testing::waitUntil(
            [&] {
                last = phoneScreen(on);
                return wanted(last);
            },
            std::chrono::seconds(30));
        return came ? ::testing::AssertionSuccess()
                    : ::testing::AssertionFailure() << "the phone shows " << last.dump();
    };
    // The panel the phone shows once it shows one.
    auto panelShown = [&] {
        nlohmann::json last;
        tolvane::testing::waitUntil(
            [&] {
                last = phoneScreen(on);
                return last.contains("panel");
            },
            std::chrono::seconds(30));
        return last.value("panel", "");
    };
    auto inApp = [](const nlohmann::json& s) { return s.value("screen", "") == "app"; };
    auto atHome = [](const nlohmann::json& s) { return s.value("screen", "") == "home"; };
    auto controlCenter = [](const nlohmann::json& s) { return s.value("panel", "") == "Control Center"; };
    // The test app opened by a tap on its icon (the phone's own points).
    auto openApp = [&] {
        const auto home = phoneScreen(on);
        for (const auto& icon : home["iconFrames"])
            if (icon["bundle"] == "com.vantorel.tolvane.testapp") {
                const auto& frame = icon["frame"];
                const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
                const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
                EXPECT_EQ(on.phone.control("tap " + std::to_string(x) + " " + std::to_string(y)), "ok");
            }
        return shows(inApp);
    };
    auto swipe = [&](double fromX, double fromY, double toX, double toY) {
        return TolvaneTools::swipe({{"from_x", fromX}, {"from_y", fromY}, {"to_x", toX}, {"to_y", toY}},
                                   context)
            .at(0)
            .text;
    };
    auto liveSwipe = [&](NormalizedPoint from, NormalizedPoint to) {
        on.engine->touch(TouchPhase::began, from, 0);
        for (int step = 1; step <= 4; ++step)
            on.engine->touch(TouchPhase::moved,
                             {from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4}, 0);
        on.engine->touch(TouchPhase::ended, to, 0);
    };

    const struct {
        DeviceOrientation orientation;
        int turns;
    } cases[] = {{DeviceOrientation::landscapeLeft, 3}, {DeviceOrientation::landscapeRight, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        ASSERT_EQ(on.engine->rotate(c.orientation), std::nullopt);
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return pictureAt(on, c.turns); }, std::chrono::seconds(30)));
        const Size screen = on.engine->screenSize();
        ASSERT_GT(screen.width, screen.height);
        const double middle = std::round(screen.width / 2);

        ASSERT_TRUE(openApp());
        EXPECT_EQ(swipe(middle, screen.height + 5, middle, std::round(screen.height / 3)), "Swiped.");
        EXPECT_TRUE(shows(atHome)) << "a swipe up from the shown bottom";
        EXPECT_EQ(swipe(screen.width - 30, -5, screen.width - 30, std::round(screen.height * 2 / 3)),
                  "Swiped.");
        EXPECT_TRUE(shows(controlCenter)) << "a swipe down from the shown top's right end";
        on.engine->press(HardwareButton::home);
        ASSERT_TRUE(shows([&](const nlohmann::json& s) { return !s.contains("panel"); }));
        // Left of that end, though further right than three quarters of the
        // screen's upright width, a swipe down brings the notifications.
        const double left = std::round(screen.width * 0.4);
        EXPECT_EQ(swipe(left, -5, left, std::round(screen.height * 2 / 3)), "Swiped.");
        EXPECT_EQ(panelShown(), "Notification Center") << "a swipe down from 0.4 of the shown top";
        on.engine->press(HardwareButton::home);
        ASSERT_TRUE(shows([&](const nlohmann::json& s) { return !s.contains("panel"); }));

        ASSERT_TRUE(openApp());
        liveSwipe({0.5, 1}, {0.5, 0.4});
        EXPECT_TRUE(shows(atHome)) << "a swipe on the mirror up from the shown bottom";
        liveSwipe({0.97, 0}, {0.97, 0.6});
        EXPECT_TRUE(shows(controlCenter)) << "a swipe on the mirror down from the shown top's right end";
        on.engine->press(HardwareButton::home);
        ASSERT_TRUE(shows([&](const nlohmann::json& s) { return !controlCenter(s); }));
    }
}

// Turned every way, the listing and the screenshot measure the same screen,
// and each touch tool lands on the element it names, as the phone's own
// counter then reads.
TEST(NativeRotationOnPhone, TurnedEveryWayTheListingTheScreenshotAndTheTouchesAgree) {
    const tolvane::testing::StandardDefaults standardDefaults;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    waitForTrees(on);
    const auto context = tolvane::testing::engineToolContext(on.engine);
    const auto opened = TolvaneTools::tapText({{"text", "Tolvane Test"}}, context).at(0).text;
    auto count = [&]() -> std::string {
        for (const auto& element : phoneScreen(on).value("elements", nlohmann::json::array()))
            if (element.value("id", "") == "counter") return element.value("value", "");
        return "no counter";
    };
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return count() == "0"; }, std::chrono::seconds(30)))
        << opened << "; " << phoneScreen(on).dump();

    const std::regex listedSize(" — accessibility tree, ([0-9]+x[0-9]+) points");
    const std::regex shotSize(": ([0-9]+x[0-9]+) points");
    const std::regex countRef("(e[0-9]+) Button \"Count\"");
    const struct {
        const char* orientation;
        int turns;
    } cases[] = {{"landscape_left", 3}, {"portrait_upside_down", 2}, {"landscape_right", 1}, {"portrait", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const auto turned = TolvaneTools::rotate({{"orientation", c.orientation}}, context).at(0).text;
        ASSERT_EQ(turned.rfind("Rotated to", 0), 0u) << turned;
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return pictureAt(on, c.turns); }, std::chrono::seconds(30)));
        std::string shot;
        for (const auto& part : TolvaneTools::takeScreenshot(nlohmann::json::object(), context))
            if (part.kind == MCPContent::Kind::text) shot += part.text;
        std::smatch shotFound;
        ASSERT_TRUE(std::regex_search(shot, shotFound, shotSize)) << shot;
        // The tree that follows the turn: its screen is the screenshot's.
        std::string listing;
        std::smatch listedFound;
        EXPECT_TRUE(tolvane::testing::waitUntil(
            [&] {
                listing = TolvaneTools::listElements(nlohmann::json::object(), context).at(0).text;
                return std::regex_search(listing, listedFound, listedSize) && listedFound[1] == shotFound[1];
            },
            std::chrono::seconds(20)))
            << "the screenshot measures " << shotFound[1] << "; " << listing;
        std::smatch ref;
        ASSERT_TRUE(std::regex_search(listing, ref, countRef)) << listing;
        // Each touch tool on Count, and what the phone's counter then reads.
        using Tool = std::vector<MCPContent> (*)(const nlohmann::json&, const TolvaneTools::ToolContext&);
        const struct {
            const char* name;
            Tool tool;
            nlohmann::json arguments;
            int adds;
        } touches[] = {
            {"tap by ref", &TolvaneTools::tap, {{"ref", ref[1].str()}}, 1},
            {"tap_text", &TolvaneTools::tapText, {{"text", "Count"}}, 1},
            {"double_tap", &TolvaneTools::doubleTap, {{"ref", ref[1].str()}}, 2},
        };
        for (const auto& touch : touches) {
            SCOPED_TRACE(touch.name);
            const int before = std::stoi(count());
            const auto answer = touch.tool(touch.arguments, context).at(0).text;
            const std::string after = std::to_string(before + touch.adds);
            EXPECT_TRUE(tolvane::testing::waitUntil([&] { return count() == after; }, std::chrono::seconds(20)))
                << answer << "; the phone counts " << count() << ", not " << after;
        }
    }
}

// The device's own picture of its screen, upright: its panel as it lies,
// turned as its interface stands.
std::shared_ptr<const RGBAImage> uprightOnThePhone(EngineOnPhone& on) {
    const auto reply = on.engine->request({{"op", "screenshot"}}, 20);
    const auto panel = ImageEncoding::decodePNG(reply.data);
    if (!panel) return nullptr;
    const auto orientation = phoneOrientation(on).value("orientation", "");
    const int turns = orientation == "landscapeRight"       ? 1
                      : orientation == "portraitUpsideDown" ? 2
                      : orientation == "landscapeLeft"      ? 3
                                                            : 0;
    return rotatedImage(panel, turns);
}

// The mean brightness of each of n x n blocks.
std::vector<double> blocks(const RGBAImage& image, int n) {
    std::vector<double> sums(std::size_t(n * n), 0);
    std::vector<int> counts(std::size_t(n * n), 0);
    for (int y = 0; y < image.height; y += 2)
        for (int x = 0; x < image.width; x += 2) {
            const auto* p = &image.pixels[std::size_t(y) * image.bytesPerRow() + std::size_t(x) * 4];
            const auto at = std::size_t((y * n / image.height) * n + x * n / image.width);
            sums[at] += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            ++counts[at];
        }
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] /= std::max(counts[i], 1);
    return sums;
}

// Whether the screenshot shows what the phone shows, the same way up:
// of the same shape, and block by block about as bright.
::testing::AssertionResult showsTheSame(const RGBAImage& shot, const RGBAImage& phone) {
    if ((shot.width > shot.height) != (phone.width > phone.height))
        return ::testing::AssertionFailure() << "the screenshot is " << shot.width << "x" << shot.height
                                             << ", the phone's screen " << phone.width << "x" << phone.height;
    const auto a = blocks(shot, 12);
    const auto b = blocks(phone, 12);
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    if (worst > 40)
        return ::testing::AssertionFailure() << "the screenshot (" << shot.width << "x" << shot.height
                                             << ") differs from the phone's screen by " << worst
                                             << " in a block's brightness";
    return ::testing::AssertionSuccess();
}

// While the phone turns, and at once after each turn, the mirror's picture
// and the screenshot show the phone's screen the right way up, as it was
// before the turn or is after it: the picture, its size and the turn
// applied to it are of one frame, never a frame of the interface before
// the turn turned as after it, nor one after it left as before.
TEST(NativeRotationOnPhone, WhileItTurnsAndAtOnceAfterThePictureIsUpright) {
    const tolvane::testing::StandardDefaults standardDefaults;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    const auto context = tolvane::testing::engineToolContext(on.engine);
    const char* const orientations[] = {"landscape_right", "portrait", "landscape_left", "portrait"};
    auto before = uprightOnThePhone(on);
    ASSERT_TRUE(before);
    // Each turn of the phone showed such pictures while the report of its
    // turn was on its way: twice round is plenty.
    for (int turn = 0; turn < 8; ++turn) {
        const char* orientation = orientations[turn % 4];
        SCOPED_TRACE(std::to_string(turn) + ": " + orientation);
        std::atomic<bool> turning{true};
        std::string turned;
        std::vector<std::shared_ptr<const RGBAImage>> during;
        // A refused turn fails this test, not the whole program.
        std::thread rotating([&] {
            try {
                turned = TolvaneTools::rotate({{"orientation", orientation}}, context).at(0).text;
            } catch (const std::exception& refused) {
                turned = std::string("refused: ") + refused.what();
            }
            turning = false;
        });
        while (turning) {
            if (auto picture = on.engine->surface()->snapshot()) during.push_back(picture);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        rotating.join();
        ASSERT_EQ(turned.rfind("Rotated to", 0), 0u) << turned;
        const auto shot = TolvaneTools::screenImage(*on.engine, false);
        const auto after = uprightOnThePhone(on);
        ASSERT_TRUE(shot && after);
        EXPECT_TRUE(showsTheSame(*shot, *after));
        int sideways = 0;
        std::string first;
        for (const auto& picture : during) {
            const auto asBefore = showsTheSame(*picture, *before);
            const auto asAfter = showsTheSame(*picture, *after);
            if (asBefore || asAfter) continue;
            if (++sideways == 1) first = std::string(asBefore.message()) + "; " + asAfter.message();
        }
        EXPECT_EQ(sideways, 0) << "of " << during.size() << " pictures while it turned; the first: " << first;
        before = after;
    }
}

// In every turn Control Center's tree is listed, not read off the picture,
// and Home's gesture closes it back to the app, as the phone then shows.
TEST(NativeRotationOnPhone, ControlCenterIsListedInEveryTurn) {
    const tolvane::testing::StandardDefaults standardDefaults;
    EngineOnPhone on;
    on.engine->start();
    waitStreaming(on);
    waitForTrees(on);
    const auto context = tolvane::testing::engineToolContext(on.engine);
    TolvaneTools::tapText({{"text", "Tolvane Test"}}, context);
    auto shows = [&](const char* screen) {
        return tolvane::testing::waitUntil([&] { return phoneScreen(on).value("screen", "") == screen; },
                                           std::chrono::seconds(20));
    };
    ASSERT_TRUE(shows("app"));
    const struct {
        const char* orientation;
        int turns;
    } cases[] = {{"landscape_left", 3}, {"portrait_upside_down", 2}, {"landscape_right", 1}, {"portrait", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        TolvaneTools::rotate({{"orientation", c.orientation}}, context);
        ASSERT_TRUE(
            tolvane::testing::waitUntil([&] { return pictureAt(on, c.turns); }, std::chrono::seconds(30)));
        TolvaneTools::systemGesture({{"gesture", "control_center"}}, context);
        ASSERT_TRUE(shows("panel"));
        std::string listing;
        EXPECT_TRUE(tolvane::testing::waitUntil(
            [&] {
                listing = TolvaneTools::listElements(nlohmann::json::object(), context).at(0).text;
                return listing.find("accessibility tree") != std::string::npos &&
                       listing.find("\"Airplane Mode\"") != std::string::npos;
            },
            std::chrono::seconds(20)))
            << listing;
        EXPECT_EQ(TolvaneTools::systemGesture({{"gesture", "go_home"}}, context).at(0).text,
                  "Performed Go Home (swipe up), which closed Control Center: what it covered is in front again, "
                  "not the Home Screen. Perform go_home again to go there.");
        EXPECT_TRUE(shows("app"));
    }
}

}  // namespace
}  // namespace tolvane
