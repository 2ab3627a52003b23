/*
 * Checks the XPC dictionaries that simulator input events turn into, by comparing whole messages
 * with expected values spelled out by hand. A table row pairs an event with a target and a service
 * name; message() gets both and its result must equal the row's dictionary. The expected side is
 * built with hidEnvelope and xy, which share only the value type and the service constants with
 * the code under test. Vendor and barrier messages come from free functions instead of an event,
 * yet must arrive in the same envelope.
 */
#include <gtest/gtest.h>

#include "simulator/SimulatorHIDEvent.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using Event = SimulatorHIDEvent;

// The outer layer is the same for every kind of message; only the type, the service and the
// payload differ. The barrier flag defaults to false, so just the two barrier rows further down
// pass true.
XpcValue hidEnvelope(const char* type, const char* service, XpcValue payload, bool barrier = false) {
    return XpcValue::dictionary({{"messageType", XpcValue::string(type)},
                                 {"isBarrier", XpcValue::boolean(barrier)},
                                 {"featureIdentifier", XpcValue::string(service)},
                                 {"payload", std::move(payload)}});
}

XpcValue xy(double x, double y) { return XpcValue::dictionary({{"x", XpcValue::real(x)}, {"y", XpcValue::real(y)}}); }

// Digitizer points are clamped to 0..1 on each axis: (-0.2, 1.3) becomes (0, 1), and the second
// finger's (1.5, -3.0) becomes (1, 0). Scroll values pass through as they are, so -4 and 30000
// survive. For keys and buttons the boolean becomes a state of 1 for down and 2 for up, not 1 and
// 0.
TEST(SimulatorHIDEventMessage, EachKindBecomesItsExactDictionary) {
    struct Case {
        const char* name;
        Event event;
        // Reaches the payload of digitizer events only. The two-finger row passes 7 and finds it
        // there; the keyboard row passes 9 and expects no target key, and the scroll row passes 5
        // but expects 0.
        std::uint64_t target;
        // Copied into featureIdentifier whatever the event is: the two button rows have the same
        // message type but different services, so the caller picks the service.
        const char* service;
        XpcValue expected;
    } cases[] = {
        {"one finger, clamped", {Event::Digitizer{-0.2, 1.3, std::nullopt, 0, DigitizerEdge::none}}, 0,
         digitizerService,
         hidEnvelope("IndigoDigitizerEvent", digitizerService,
                     XpcValue::dictionary({{"pointOne", xy(0, 1)},
                                           {"eventType", XpcValue::uint64(0)},
                                           {"edge", XpcValue::uint64(0)},
                                           {"target", XpcValue::uint64(0)}}))},
        {"two fingers on the inner screen",
         {Event::Digitizer{0.5, 0.25, std::pair{1.5, -3.0}, 1, DigitizerEdge::bottom}}, 7, digitizerService,
         hidEnvelope("IndigoDigitizerEvent", digitizerService,
                     XpcValue::dictionary({{"pointOne", xy(0.5, 0.25)},
                                           {"pointTwo", xy(1, 0)},
                                           {"eventType", XpcValue::uint64(1)},
                                           {"edge", XpcValue::uint64(3)},
                                           {"target", XpcValue::uint64(7)}}))},
        {"a lift at the right edge", {Event::Digitizer{1, 0.5, std::nullopt, 2, DigitizerEdge::right}}, 0,
         digitizerService,
         hidEnvelope("IndigoDigitizerEvent", digitizerService,
                     XpcValue::dictionary({{"pointOne", xy(1, 0.5)},
                                           {"eventType", XpcValue::uint64(2)},
                                           {"edge", XpcValue::uint64(4)},
                                           {"target", XpcValue::uint64(0)}}))},
        {"return down", {Event::Keyboard{0x28, true}}, 9, digitizerService,
         hidEnvelope("IndigoKeyboardButtonEvent", digitizerService,
                     XpcValue::dictionary({{"usageCode", XpcValue::uint64(40)}, {"state", XpcValue::uint64(1)}}))},
        {"return up", {Event::Keyboard{0x28, false}}, 0, digitizerService,
         hidEnvelope("IndigoKeyboardButtonEvent", digitizerService,
                     XpcValue::dictionary({{"usageCode", XpcValue::uint64(40)}, {"state", XpcValue::uint64(2)}}))},
        {"keyboard toggle up, whole usage", {Event::Button{12, 184, false}}, 0, buttonService,
         hidEnvelope("IndigoButtonEvent", buttonService,
                     XpcValue::dictionary({{"usagePage", XpcValue::uint64(12)},
                                           {"usageCode", XpcValue::uint64(184)},
                                           {"state", XpcValue::uint64(2)}}))},
        {"a vendor page button down", {Event::Button{0xFF01, 0x20, true}}, 0, digitizerService,
         hidEnvelope("IndigoButtonEvent", digitizerService,
                     XpcValue::dictionary({{"usagePage", XpcValue::uint64(0xFF01)},
                                           {"usageCode", XpcValue::uint64(0x20)},
                                           {"state", XpcValue::uint64(1)}}))},
        {"a crown turn, not clamped", {Event::Scroll{-4, 30000, 0.5, 2}}, 5, digitizerService,
         hidEnvelope("IndigoScrollEvent", digitizerService,
                     XpcValue::dictionary({{"point", XpcValue::dictionary({{"x", XpcValue::real(-4)},
                                                                           {"y", XpcValue::real(30000)},
                                                                           {"z", XpcValue::real(0.5)}})},
                                           {"phase", XpcValue::uint64(2)},
                                           {"momentum", XpcValue::uint64(0)},
                                           {"target", XpcValue::uint64(0)}}))},
    };
    for (const auto& c : cases) {
        const auto message = c.event.message(c.target, c.service);
        EXPECT_EQ(message, c.expected) << c.name << ": " << message.description();
        // A second call with the same arguments must give an equal message, so message() may
        // neither use up the event nor put a counter or time into it.
        EXPECT_EQ(c.event.message(c.target, c.service), message) << c.name << " is the same every time";
    }
}

// The event is given two coordinates only, which leaves the second finger unset. Its key must then
// be missing, not present with a null value; the four keys left are pointOne, eventType, edge and
// target.
TEST(SimulatorHIDEventMessage, OneFingerLeavesPointTwoOutAltogether) {
    const auto message = Event{Event::Digitizer{0.1, 0.2}}.message(0, digitizerService);
    EXPECT_EQ(message["payload"].find("pointTwo"), nullptr);
    EXPECT_EQ(message["payload"].asDictionary()->size(), 4u);
}

// Gaze shares the event type but not this route: message() answers with a null value instead of
// throwing, so a caller has to tell gaze events apart before sending.
TEST(SimulatorHIDEventMessage, AGazeEventHasNoHIDMessage) {
    Event gaze{Event::Gaze{{0, 0, -1, 0}, {0, 0, 0, 0}, true}};
    EXPECT_TRUE(gaze.isGaze());
    EXPECT_TRUE(gaze.message(0, digitizerService).isNull());
}

// These rows hold finished messages, as they are built by two different functions. Empty pose data
// still yields a data key with zero bytes, and zero bytes inside the data don't end it early. A
// barrier is a keyboard message with usage 0 and the state for up; what marks it out is isBarrier
// in the envelope, for either service.
TEST(SimulatorHIDEventMessage, VendorAndBarrierMessages) {
    struct Case {
        const char* name;
        XpcValue message;
        XpcValue expected;
    } cases[] = {
        {"empty pose data", vendorEventMessage({}),
         hidEnvelope("IndigoVendorDefinedEvent", vendorDefinedService,
                     XpcValue::dictionary({{"usagePage", XpcValue::uint64(65377)},
                                           {"usage", XpcValue::uint64(91)},
                                           {"version", XpcValue::uint64(0)},
                                           {"data", XpcValue::data({})}}))},
        {"pose data kept whole", vendorEventMessage({0xD3, 0, 0, 0, 0x80}),
         hidEnvelope("IndigoVendorDefinedEvent", vendorDefinedService,
                     XpcValue::dictionary({{"usagePage", XpcValue::uint64(65377)},
                                           {"usage", XpcValue::uint64(91)},
                                           {"version", XpcValue::uint64(0)},
                                           {"data", XpcValue::data({0xD3, 0, 0, 0, 0x80})}}))},
        {"digitizer barrier", barrierMessage(digitizerService),
         hidEnvelope("IndigoKeyboardButtonEvent", digitizerService,
                     XpcValue::dictionary({{"usageCode", XpcValue::uint64(0)}, {"state", XpcValue::uint64(2)}}), true)},
        {"pose barrier", barrierMessage(vendorDefinedService),
         hidEnvelope("IndigoKeyboardButtonEvent", vendorDefinedService,
                     XpcValue::dictionary({{"usageCode", XpcValue::uint64(0)}, {"state", XpcValue::uint64(2)}}), true)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, c.expected) << c.name << ": " << c.message.description();
}

}  // namespace
}  // namespace tolvane
