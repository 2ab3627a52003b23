/*
 * Pins down how touches are routed to a display, turned into digitizer frames and logged. The
 * first test feeds a display and a list of HID services to touchRoute, then passes the resulting
 * route to describeTouchscreens and compares the whole sentence. The next two drive IndigoTouches,
 * which carries a gesture's state from one call to the next, so the order of calls matters. The
 * last drives TouchLog with made-up times, again as one ordered sequence.
 */
#include <gtest/gtest.h>

#include "ScreenStream.h"
#include "TouchRouting.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using quellink::hid::DigitizerPoint;
using quellink::hid::HidSurface;
using quellink::hid::TouchscreenContact;

// The bracketed part of the product is what gets compared with a display's uniqueId. Products
// without brackets, or no product at all, still count as touchscreens in the cases below.
HidSurface touchscreen(std::uint64_t id, std::optional<std::string> product) {
    return HidSurface{id, std::move(product), 4, 13};
}

HidSurface other(std::uint64_t id) { return HidSurface{id, "keyboard", 6, 1}; }

// With uniqueId "ABC" and displayId 1, the label "touchscreen(ABC)" is reported as
// "touchscreen(display 1)". A name, when given, follows the number in brackets, as in "display 2
// (Cover)".
displays::Shown shownDisplay(std::int64_t id, bool primary, std::optional<std::string> uniqueId,
                             std::optional<std::string> name = std::nullopt) {
    displays::Shown shown;
    shown.displayId = id;
    shown.primary = primary;
    shown.uniqueId = std::move(uniqueId);
    shown.name = std::move(name);
    return shown;
}

TEST(TouchRouting, TheDescriptionExplainsTheChoice) {
    std::vector<HidSurface> fourteen;
    for (std::uint64_t id = 400; id < 414; ++id) fourteen.push_back(other(id));
    auto with = [&](std::vector<HidSurface> front, std::vector<HidSurface> back = {}) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Case {
        const char* what;
        displays::Shown display;
        // No value means the services were never listed, which reads differently from a list
        // without touchscreens ("HID touchscreens: none").
        std::optional<std::vector<HidSurface>> surfaces;
        bool universal;
        const char* text;
    };
    // A primary display goes to Surface(257) whatever the list holds. A secondary one goes to the
    // touchscreen labelled with its uniqueId, or to Indigo with its own display number if none
    // matches.
    const Case cases[] = {
        {"the example: a primary display and fourteen other services", shownDisplay(1, true, "ABC"),
         with({touchscreen(257, "touchscreen(ABC)"), touchscreen(301, "touchscreen(XYZ)")}, fourteen), true,
         "HID touchscreens: 257 touchscreen(display 1), 301 touchscreen(another display); 14 other services; touches "
         "for display 1 go to Surface(257)"},
        {"no universal client", shownDisplay(2, false, "ABC", "Cover"), std::nullopt, false,
         "no universal HID service; touches for display 2 (Cover) go to Indigo(2)"},
        {"a universal client that didn't list", shownDisplay(1, true, std::nullopt), std::nullopt, true,
         "HID services didn't list; touches for display 1 go to Surface(257)"},
        {"a primary display with a touchscreen of its own elsewhere", shownDisplay(1, true, "ABC"),
         with({touchscreen(257, "touchscreen(XYZ)"), touchscreen(300, "touchscreen(ABC)")}), true,
         "HID touchscreens: 257 touchscreen(another display), 300 touchscreen(display 1); 0 other services; touches "
         "for display 1 go to Surface(257), but display 1 has its own touchscreen, 300"},
        {"a primary display whose surface isn't listed", shownDisplay(1, true, "ABC"),
         with({touchscreen(300, "touchscreen(XYZ)")}, {other(5)}), true,
         "HID touchscreens: 300 touchscreen(another display); 1 other service; touches for display 1 go to "
         "Surface(257), which isn't in the list"},
        {"labels: empty brackets, nil, no brackets, no name", shownDisplay(3, false, "ABC"),
         with({touchscreen(10, "main touchscreen()"), touchscreen(11, "touchscreen(nil)"), touchscreen(12, "panel"),
               touchscreen(13, std::nullopt)}),
         true,
         "HID touchscreens: 10 main touchscreen(no display), 11 touchscreen(no display), 12 panel, 13 unnamed; 0 other "
         "services; touches for display 3 go to Indigo(3)"},
        {"no touchscreens", shownDisplay(1, true, std::nullopt), with({other(5), other(6)}), true,
         "HID touchscreens: none; 2 other services; touches for display 1 go to Surface(257), which isn't in the list"},
        {"a secondary display on its own touchscreen: no remark", shownDisplay(2, false, "ABC"),
         with({touchscreen(300, "touchscreen(ABC)")}), true,
         "HID touchscreens: 300 touchscreen(display 2); 0 other services; touches for display 2 go to Surface(300)"},
    };
    for (const Case& c : cases) {
        // Routing sees a missing list as an empty one; only the description below is given the
        // optional and can tell the two apart.
        TouchRoute route = touchRoute(c.display, c.surfaces.value_or(std::vector<HidSurface>{}));
        EXPECT_EQ(describeTouchscreens(c.display, c.surfaces, c.universal, route), c.text) << c.what;
    }
}

TouchscreenContact finger(std::uint8_t identity, std::uint16_t x, std::uint16_t y, bool touching = true) {
    return {identity, touching, x, y};
}

TEST(TouchRouting, DigitizerFramesFollowAGesture) {
    IndigoTouches touches;
    std::vector<TouchscreenContact> lifted{finger(0, 0, 0, false)};
    EXPECT_FALSE(touches.next(lifted)) << "nothing to end while idle";

    // Two fingers listed 3 then 1: point one is finger 1's.
    std::vector<TouchscreenContact> down{finger(3, 65535, 0), finger(1, 0, 32767)};
    // Coordinates are divided by 65535, so 65535 becomes exactly 1.0. The edge comes from point
    // one: finger 3, at y = 0, would have given edge 1 instead of 2.
    std::optional<DigitizerFrame> began = touches.next(down);
    ASSERT_TRUE(began);
    EXPECT_EQ(began->phase, 0);
    EXPECT_TRUE(began->two);
    EXPECT_EQ(began->pointOne, (DigitizerPoint{0.0, 32767 / 65535.0}));
    EXPECT_EQ(began->pointTwo, (DigitizerPoint{1.0, 0.0}));
    EXPECT_EQ(began->edge, 2) << "x at the left edge";

    // A move keeps the edge; a third finger is ignored; equal identities keep
    // the command's order.
    std::vector<TouchscreenContact> moved{finger(2, 100, 100), finger(0, 200, 200), finger(0, 300, 300)};
    // Identities 0, 0 and 2 leave the two zeros as the points, 200 before 300. A gesture beginning
    // at (200, 200) would take edge 1, because 200 / 65535 is about 0.003 and y is tested first,
    // so the 2 expected here can only be carried over.
    std::optional<DigitizerFrame> move = touches.next(moved);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->phase, 1);
    EXPECT_EQ(move->edge, 2);
    EXPECT_EQ(move->pointOne, (DigitizerPoint{200 / 65535.0, 200 / 65535.0}));
    EXPECT_EQ(move->pointTwo, (DigitizerPoint{300 / 65535.0, 300 / 65535.0}));

    // The lifted contact's own position, (0, 0), must not reach the closing frame.
    std::optional<DigitizerFrame> ended = touches.next(lifted);
    ASSERT_TRUE(ended);
    DigitizerFrame expected = *move;
    expected.phase = 2;
    EXPECT_EQ(*ended, expected) << "the last frame again, ended";
    EXPECT_TRUE(touches.idle());
    EXPECT_FALSE(touches.next(lifted));
}

TEST(TouchRouting, ANewGestureTakesTheEdgeItBeganAt) {
    struct Case {
        std::uint16_t x, y;
        // 1 and 3 stand for y near zero and near full scale, 2 and 4 for the same on x, and 0 for
        // neither. The limits fall at 327.675 and 65207.325 units, so (328, 65207) is just inside
        // both.
        std::uint8_t edge;
    };
    // In units of 1/65535: 65208 is just above 0.995, 327 just below 0.005.
    // The tests on y come before the tests on x.
    const Case cases[] = {{65, 65469, 3}, {32767, 65208, 3}, {65469, 327, 1}, {327, 32767, 2},
                          {65208, 32767, 4}, {32767, 32767, 0}, {328, 65207, 0}};
    for (const Case& c : cases) {
        // A fresh object for each case: no finger is lifted here, so a shared one would keep the
        // first case's edge.
        IndigoTouches touches;
        std::vector<TouchscreenContact> one{finger(0, c.x, c.y)};
        std::optional<DigitizerFrame> frame = touches.next(one);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->edge, c.edge) << c.x << ", " << c.y;
        EXPECT_FALSE(frame->two);
    }
}

TEST(TouchRouting, TheTouchLogWritesOneDownASecondAndItsUp) {
    // Any fixed origin will do, since the log is handed every time rather than reading a clock.
    TouchLog::Clock::time_point connected{};
    TouchLog log(connected);
    TouchRoute route = TouchRoute::surface(257);
    auto at = [&](std::chrono::milliseconds ms) { return connected + ms; };

    EXPECT_EQ(log.note(1, at(2500ms), 1500us, route),
              "touch down (1 finger) to Surface(257), written in 1.5 ms, the first since input connected 2.5 s before");
    EXPECT_FALSE(log.note(2, at(2600ms), 1ms, route)) << "a second finger joining";
    EXPECT_FALSE(log.note(2, at(2700ms), 1ms, route)) << "a move";
    // The duration runs from the down at 2500 ms, not from the second finger or the move. 250 µs
    // is 0.25 ms and is printed as 0.2.
    EXPECT_EQ(log.note(0, at(2800ms), 250us, route), "touch up after 300 ms to Surface(257), written in 0.2 ms");

    // Downs 0.4 s and 0.9 s after the logged one are left out, and so are
    // their ups.
    EXPECT_FALSE(log.note(1, at(2900ms), 1ms, route));
    EXPECT_FALSE(log.note(0, at(2950ms), 1ms, route));
    EXPECT_FALSE(log.note(1, at(3400ms), 1ms, route));
    EXPECT_FALSE(log.note(0, at(3450ms), 1ms, route));
    // Exactly one second after the logged down at 2500 ms is enough. The interval isn't restarted
    // by the down left out at 3400 ms, and the two counted are the downs at 2900 and 3400 ms,
    // without their ups.
    EXPECT_EQ(log.note(3, at(3500ms), 2ms, TouchRoute::indigo(2)),
              "touch down (3 fingers) to Indigo(2), written in 2.0 ms (2 more since the last one logged)");
    EXPECT_EQ(log.note(0, at(3600ms), 2ms, TouchRoute::indigo(2)),
              "touch up after 100 ms to Indigo(2), written in 2.0 ms");
    // 1100 ms after the last logged down and with none left out between, so there is no count; the
    // remark about the first touch isn't repeated either.
    EXPECT_EQ(log.note(1, at(4600ms), 3ms, route), "touch down (1 finger) to Surface(257), written in 3.0 ms");
}

}  // namespace
}  // namespace tolvane::bridge::session
