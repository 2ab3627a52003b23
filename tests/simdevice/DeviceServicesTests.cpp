// The device's services hosted in the test process: each message of the
// HID, display-information, device, look-up and raw-port services reaches
// the core as the right call, and each wrong one is refused without one.
#include <bit>

#include <gtest/gtest.h>

#include "LoggedErrors.h"
#include "OrientationMessage.h"
#include "RecordingDevice.h"
#include "devices/DevicePose.h"
#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"

using namespace tolvane;
using namespace tolvane::simdevice;
using priv::XpcValue;
namespace protocol = priv::virtualdevice;

namespace {

// Builds the four-key outer message that the HID services take. The feature must name the service
// the session was opened for: a digitizer session refuses one that names the button service. So a
// message for the button or vendor-defined service has to pass its own feature instead of the
// default. A fifth key or a missing one is refused as well, which the refusal cases check by
// spoiling the result.
XpcValue envelope(const char* type, XpcValue payload, const char* feature = protocol::hidDigitizerService,
                  bool barrier = false) {
    return XpcValue::dictionary({{"messageType", XpcValue::string(type)},
                                 {"isBarrier", XpcValue::boolean(barrier)},
                                 {"featureIdentifier", XpcValue::string(feature)},
                                 {"payload", std::move(payload)}});
}

// Coordinates are stored as doubles on purpose: an int64 "x" is refused even when its value is 0.
XpcValue point(double x, double y) { return XpcValue::dictionary({{"x", XpcValue::real(x)}, {"y", XpcValue::real(y)}}); }

// Digitizer payload for one finger. There is no "pointTwo" key here, and its absence is what makes
// the touch a one-finger one; a test that wants a second finger adds the key through with().
// Accepted values run up to 2 for the type and 4 for the edge.
XpcValue touch(XpcValue first, std::uint64_t type = 0, std::uint64_t edge = 0, std::uint64_t target = 0) {
    return XpcValue::dictionary({{"pointOne", std::move(first)},
                                 {"eventType", XpcValue::uint64(type)},
                                 {"edge", XpcValue::uint64(edge)},
                                 {"target", XpcValue::uint64(target)}});
}

// Button payload. State 1 is recorded as down and 2 as up; 0 is refused. Page and code travel as
// uint64, but a page must fit in 32 bits.
XpcValue usage(std::uint64_t page, std::uint64_t code, std::uint64_t state) {
    return XpcValue::dictionary({{"usagePage", XpcValue::uint64(page)},
                                 {"usageCode", XpcValue::uint64(code)},
                                 {"state", XpcValue::uint64(state)}});
}

// Keyboard payload, with the same two states as a button but no "usagePage": a key message that
// carries one is refused for an unknown key.
XpcValue key(std::uint64_t code, std::uint64_t state) {
    return XpcValue::dictionary({{"usageCode", XpcValue::uint64(code)}, {"state", XpcValue::uint64(state)}});
}

// Wraps encoded pose bytes in a vendor-defined event addressed to the vendor-defined service. The
// default page and usage mark the event as a pose event; with page 0xFF00 the same bytes are
// refused before they count as a pose. The bytes go in unchecked, so tests can pass empty or
// shortened data.
XpcValue pose(std::vector<std::uint8_t> data, std::uint64_t page = 0xFF61, std::uint64_t use = 0x5B) {
    return envelope("IndigoVendorDefinedEvent",
                    XpcValue::dictionary({{"usagePage", XpcValue::uint64(page)},
                                          {"usage", XpcValue::uint64(use)},
                                          {"version", XpcValue::uint64(0)},
                                          {"data", XpcValue::data(std::move(data))}}),
                    protocol::hidVendorDefinedService);
}

// Adds a key or replaces the one already there, and returns the changed value. The base is taken
// by value because callers go on using theirs: the refusal cases spoil the same tap twice, and the
// second must not still hold the first one's extra key.
XpcValue with(XpcValue base, const std::string& keyName, XpcValue value) {
    base.set(keyName, std::move(value));
    return base;
}

// A complete request that the display-information service accepts, from which tests derive wrong
// ones by changing one key. The integer types matter as much as the numbers: the protocol version
// is an int64, while the version components are uint64, and swapping either is refused.
XpcValue displayInfoRequest() {
    return XpcValue::dictionary({
        {"CoreDevice.actionIdentifier", XpcValue::string("com.apple.coredevice.action.displayinfo")},
        {"CoreDevice.deviceIdentifier", XpcValue::string("5A0C3F4E-1D2B-4C6A-9E8F-0123456789AB")},
        {"CoreDevice.invocationIdentifier", XpcValue::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")},
        {"CoreDevice.CoreDeviceDDIProtocolVersion", XpcValue::int64(1)},
        {"CoreDevice.coreDeviceVersion",
         XpcValue::dictionary({{"components", XpcValue::array({XpcValue::uint64(651), XpcValue::uint64(13),
                                                               XpcValue::uint64(5)})},
                               {"originalComponentsCount", XpcValue::int64(3)},
                               {"stringValue", XpcValue::string("651.13.5")}})},
        {"CoreDevice.input", XpcValue::dictionary()},
    });
}

// Members are built in the order written, which the chain needs: the device takes the folder's
// path and the services take the device. Sessions write their events into this object, so they
// must end before it does; the tests keep them as locals for that.
struct ServicesFixture : ::testing::Test {
    tolvane::testing::TempDir folder;
    tolvane::testing::RecordingDevice device{folder.path()};
    DeviceServices services{device};
    // Guarded by eventsMutex, because the sink given to a session appends here and may do so while
    // a test is reading.
    std::vector<XpcValue> events;
    std::mutex eventsMutex;

    // Opens a service by name with a sink that collects its events in the fixture. A refused name
    // fails the test and prints the refusal, so this is only for names that should open; the
    // look-up test calls services.open directly to check a name that should not.
    std::unique_ptr<ServiceSession> open(const char* name) {
        std::string refusal;
        auto session = services.open(name, [this](XpcValue event) {
            std::lock_guard guard(eventsMutex);
            events.push_back(std::move(event));
        }, &refusal);
        EXPECT_TRUE(session) << refusal;
        return session;
    }
};

// The code and description of the refusal, or "served".
std::string refusalOf(ServiceSession& session, const XpcValue& message, bool request = false) {
    try {
        // The reply is dropped, since callers want only the outcome. An exception other than
        // ServiceError is not caught here, so it fails the test instead of passing for a refusal.
        // The request flag says whether the sender waits for an answer.
        session.handle(message, request);
    } catch (const ServiceError& error) {
        // Joined as in "notFound: no display 2", so one string comparison checks both the code and
        // the wording.
        return error.code() + ": " + error.what();
    }
    return "served";
}

}  // namespace

// Sends valid messages and compares the text the recording device keeps for the resulting call.
// Each case must add exactly one call, so a message that is dropped or delivered twice fails too.
TEST_F(ServicesFixture, HIDMessagesBecomeDeviceCalls) {
    struct Case {
        const char* name;
        const char* service;
        XpcValue message;
        const char* call;
    };
    // The second finger's y of 2 lies outside the panel and must come out as 1, which shows that
    // clamping covers both points and not just the first.
    auto two = with(touch(point(0.25, 0.75), 1), "pointTwo", point(0.5, 2));
    // Scroll amounts are distances, not positions, so 30000 and -1.5 must arrive unchanged where a
    // touch would be cut to the range 0 to 1. They need three axes, hence a point written out here
    // instead of one from point().
    auto scroll = XpcValue::dictionary({{"point", XpcValue::dictionary({{"x", XpcValue::real(0)},
                                                                        {"y", XpcValue::real(30000)},
                                                                        {"z", XpcValue::real(-1.5)}})},
                                        {"phase", XpcValue::uint64(2)},
                                        {"momentum", XpcValue::uint64(0)},
                                        {"target", XpcValue::uint64(0)}});
    // Expected texts are in decimal while some inputs are in hex: 0x28 becomes key 40 and 0x40
    // becomes button 64. In the first case -0.2 is raised to 0 and 1.3 lowered to 1. The button
    // appears on two services, since both the digitizer and the button service accept it, each
    // with its own feature identifier.
    const Case cases[] = {
        {"one finger, clamped", protocol::hidDigitizerService, envelope("IndigoDigitizerEvent", touch(point(-0.2, 1.3))),
         "digitizer 0 1 one type 0 edge 0 target 0"},
        {"two fingers", protocol::hidDigitizerService, envelope("IndigoDigitizerEvent", two),
         "digitizer 0.25 0.75 second 0.5 1 type 1 edge 0 target 0"},
        {"edge and target", protocol::hidDigitizerService,
         envelope("IndigoDigitizerEvent", touch(point(0.5, 0.99), 2, 3, 7)), "digitizer 0.5 0.99 one type 2 edge 3 target 7"},
        {"button", protocol::hidDigitizerService, envelope("IndigoButtonEvent", usage(12, 184, 1)), "button 12 184 down"},
        {"button on the button service", protocol::hidButtonService,
         envelope("IndigoButtonEvent", usage(12, 0x40, 2), protocol::hidButtonService), "button 12 64 up"},
        {"key", protocol::hidDigitizerService, envelope("IndigoKeyboardButtonEvent", key(0x28, 1)), "key 40 down"},
        {"scroll not clamped", protocol::hidDigitizerService, envelope("IndigoScrollEvent", scroll),
         "scroll 0 30000 -1.5 phase 2"},
        {"hinge", protocol::hidVendorDefinedService, pose(PoseEvent::hinge(93.5)), "pose hinge-slider-control 93.5"},
        {"orientation picker", protocol::hidVendorDefinedService, pose(PoseEvent::orientation("landscape-left")),
         "pose orientation-picker-control 3"},
    };
    // The device is shared by the whole loop and its list of calls keeps growing, so a case is
    // judged by the growth since the one before.
    std::size_t seen = 0;
    for (auto& c : cases) {
        auto session = open(c.service);
        EXPECT_EQ(refusalOf(*session, c.message), "served") << c.name;
        auto calls = device.calls();
        // Stops the test on a wrong count, since back() on an empty list would be undefined and
        // the counts of later cases would no longer line up.
        ASSERT_EQ(calls.size(), seen + 1) << c.name;
        EXPECT_EQ(calls.back(), c.call) << c.name;
        seen = calls.size();
    }
}

// A barrier is a key-up of usage 0 with the barrier flag set, sent by a client that waits for the
// answer. It is a keyboard message, yet the vendor-defined service must answer it as well,
// although that service refuses a digitizer message by its type. The answer is an empty
// dictionary, and no key event may reach the device.
TEST_F(ServicesFixture, BarrierIsAnsweredAndGoesNoFurther) {
    for (const char* service : {protocol::hidDigitizerService, protocol::hidVendorDefinedService}) {
        auto session = open(service);
        auto reply = session->handle(envelope("IndigoKeyboardButtonEvent", key(0, 2), service, true), true);
        ASSERT_TRUE(reply) << service;
        EXPECT_EQ(*reply, XpcValue::dictionary()) << service;
    }
    EXPECT_TRUE(device.calls().empty());
}

// Each case spoils one thing and expects the wording that belongs to it, so a message turned down
// by a different check than the intended one fails the test.
TEST_F(ServicesFixture, WrongHIDMessagesAreRefusedWithoutACall) {
    struct Case {
        const char* name;
        const char* service;
        XpcValue message;
        const char* refusal;
    };
    // A message that would be served as it stands; cases that alter one envelope key start from
    // it.
    auto tap = envelope("IndigoDigitizerEvent", touch(point(0.5, 0.5)));
    // Limits are tested one step outside: type 3 against 2, edge 5 against 4, and page
    // 0x100000000, which is 4294967296, against 4294967295. An absent second point is fine, but
    // one that is present must be complete, so an empty dictionary is refused for lacking "x". The
    // unknown types carry an empty payload and still get the refusal about the type, so the type
    // is judged before the payload's keys.
    const Case cases[] = {
        {"a fifth key", protocol::hidDigitizerService, with(tap, "extra", XpcValue()), "an unknown key \"extra\""},
        {"no payload", protocol::hidDigitizerService,
         XpcValue::dictionary({{"messageType", XpcValue::string("IndigoDigitizerEvent")},
                               {"isBarrier", XpcValue::boolean(false)},
                               {"featureIdentifier", XpcValue::string(protocol::hidDigitizerService)}}),
         "no \"payload\""},
        {"isBarrier as a number", protocol::hidDigitizerService, with(tap, "isBarrier", XpcValue::uint64(0)),
         "\"isBarrier\" is not a bool"},
        {"another service's feature", protocol::hidDigitizerService,
         envelope("IndigoDigitizerEvent", touch(point(0.5, 0.5)), protocol::hidButtonService),
         "\"featureIdentifier\" com.apple.coredevice.feature.remote.hid.button on this connection"},
        {"x as an integer", protocol::hidDigitizerService,
         envelope("IndigoDigitizerEvent",
                  touch(XpcValue::dictionary({{"x", XpcValue::int64(0)}, {"y", XpcValue::real(0)}}))),
         "\"x\" is not a double"},
        {"x not a number", protocol::hidDigitizerService,
         envelope("IndigoDigitizerEvent", touch(point(std::nan(""), 0))), "\"x\" is not a finite number"},
        {"empty second point", protocol::hidDigitizerService,
         envelope("IndigoDigitizerEvent", with(touch(point(0, 0)), "pointTwo", XpcValue::dictionary())), "no \"x\""},
        {"event type 3", protocol::hidDigitizerService, envelope("IndigoDigitizerEvent", touch(point(0, 0), 3)),
         "\"eventType\" 3 is over 2"},
        {"edge 5", protocol::hidDigitizerService, envelope("IndigoDigitizerEvent", touch(point(0, 0), 0, 5)),
         "\"edge\" 5 is over 4"},
        {"state 0", protocol::hidDigitizerService, envelope("IndigoButtonEvent", usage(12, 64, 0)),
         "\"state\" 0 is neither 1 nor 2"},
        {"usage page over 32 bits", protocol::hidDigitizerService,
         envelope("IndigoButtonEvent", usage(0x100000000, 64, 1)), "\"usagePage\" 4294967296 is over 4294967295"},
        {"key with a page", protocol::hidDigitizerService, envelope("IndigoKeyboardButtonEvent", usage(7, 4, 1)),
         "an unknown key \"usagePage\""},
        {"unknown type", protocol::hidDigitizerService, envelope("IndigoGestureEvent", XpcValue::dictionary()),
         "an unknown \"messageType\" IndigoGestureEvent"},
        {"pose on the digitizer", protocol::hidDigitizerService,
         envelope("IndigoVendorDefinedEvent", XpcValue::dictionary()),
         "an unknown \"messageType\" IndigoVendorDefinedEvent"},
        {"touch on the vendor service", protocol::hidVendorDefinedService,
         envelope("IndigoDigitizerEvent", touch(point(0, 0)), protocol::hidVendorDefinedService),
         "\"messageType\" IndigoDigitizerEvent here"},
        {"another vendor page", protocol::hidVendorDefinedService, pose(PoseEvent::hinge(10), 0xFF00),
         "a vendor-defined event that is not a pose event"},
        {"empty pose data", protocol::hidVendorDefinedService, pose({}), "pose data: truncated"},
        {"pose data cut", protocol::hidVendorDefinedService,
         pose([] {
             // Starts from a valid hinge event and takes off its last four bytes, so the decoder
             // meets data that begins well and ends early. The refusal is the same as for no data
             // at all.
             auto bytes = PoseEvent::hinge(10);
             bytes.resize(bytes.size() - 4);
             return bytes;
         }()),
         "pose data: truncated"},
        {"face-up has no control value", protocol::hidVendorDefinedService, pose(PoseEvent::orientation("faceup")),
         "pose data: no control value for faceup"},
        {"barrier of another key", protocol::hidDigitizerService,
         envelope("IndigoKeyboardButtonEvent", key(4, 2), protocol::hidDigitizerService, true),
         "a barrier that is not a key-up of usage 0"},
    };
    for (auto& c : cases) {
        auto session = open(c.service);
        // No code other than badRequest will do, because these are all faults of the message and
        // not of the device.
        EXPECT_EQ(refusalOf(*session, c.message), std::string("badRequest: ") + c.refusal) << c.name;
    }
    // One check after the loop is enough, because a call made by any case stays in the list. The
    // front() in the message is evaluated only when the check fails, that is, when the list has an
    // entry.
    EXPECT_TRUE(device.calls().empty()) << device.calls().front();
}

// The device's own display information must come back unchanged under the single key
// "CoreDevice.output". The same session then receives the wrong requests, so a refusal must leave
// it able to handle the next message.
TEST_F(ServicesFixture, DisplayInformationAnswersWithTheDevicesOutput) {
    auto session = open(protocol::displayInfoService);
    auto reply = session->handle(displayInfoRequest(), true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, XpcValue::dictionary({{"CoreDevice.output", device.displayInfo()}}));

    struct Case {
        const char* name;
        XpcValue request;
        const char* refusal;
    };
    // Taken out of a good request so that a case can replace just the components and put the rest
    // back as it was.
    auto version = displayInfoRequest()["CoreDevice.coreDeviceVersion"];
    const Case cases[] = {
        {"another action", with(displayInfoRequest(), "CoreDevice.actionIdentifier", XpcValue::string("x")),
         "an unknown action x"},
        {"protocol version as uint64",
         with(displayInfoRequest(), "CoreDevice.CoreDeviceDDIProtocolVersion", XpcValue::uint64(1)),
         "\"CoreDevice.CoreDeviceDDIProtocolVersion\" is not an int64"},
        {"components of int64",
         with(displayInfoRequest(), "CoreDevice.coreDeviceVersion",
              with(version, "components", XpcValue::array({XpcValue::int64(651)}))),
         "\"components\" is not an array of uint64"},
        {"no input", XpcValue::dictionary(), "no \"CoreDevice.actionIdentifier\""},
    };
    // Sent as requests that wait for an answer, so that the refusals concern the content; the
    // check after the loop covers the other fault, a correct request whose sender does not wait.
    for (auto& c : cases) EXPECT_EQ(refusalOf(*session, c.request, true), std::string("badRequest: ") + c.refusal) << c.name;
    EXPECT_EQ(refusalOf(*session, displayInfoRequest(), false),
              "badRequest: a display-information request sent without waiting for its answer");
}

// Walks through the device service on one session: state, port list, screen properties,
// framebuffer surface, and then the requests it refuses.
TEST_F(ServicesFixture, DeviceServiceTellsStatePortsPropertiesAndSurfaces) {
    auto session = open(protocol::deviceService);
    // Turns a missing reply into a default value, so the comparisons below can be written without
    // unwrapping an optional each time.
    auto ask = [&](XpcValue request) { return session->handle(request, true).value_or(XpcValue()); };
    auto request = [](const char* name) { return XpcValue::dictionary({{protocol::requestKey, XpcValue::string(name)}}); };

    EXPECT_EQ(ask(request(protocol::stateRequest))[protocol::stateKey], XpcValue::uint64(3));
    // Changed while the session is open. The next answer must show 4, so the state has to be read
    // at each request and not remembered from the time of opening.
    services.setState(4);
    EXPECT_EQ(ask(request(protocol::stateRequest))[protocol::stateKey], XpcValue::uint64(4));

    auto ports = ask(request(protocol::ioPortsRequest))[protocol::portsKey];
    ASSERT_TRUE(ports.asArray());
    // Must hold before the second entry is read below. The whole dictionary is compared there, so
    // an additional key in the port's description would fail the test.
    ASSERT_EQ(ports.asArray()->size(), 2u);
    EXPECT_EQ((*ports.asArray())[1], XpcValue::dictionary({{protocol::displayKey, XpcValue::uint64(7)},
                                                           {protocol::classKey, XpcValue::uint64(1)},
                                                           {protocol::framebufferKey, XpcValue::boolean(true)},
                                                           {protocol::callbacksKey, XpcValue::boolean(true)}}));

    // Pixel sizes are expected as doubles although they are whole numbers, while the orientation
    // and the screen number are uint64; an equal number of another type would not do.
    auto properties = ask(with(request(protocol::screenPropertiesRequest), protocol::displayKey, XpcValue::uint64(1)));
    EXPECT_EQ(properties[protocol::propertiesKey],
              XpcValue::dictionary({{protocol::uiOrientationKey, XpcValue::uint64(4)},
                                    {protocol::pixelWidthKey, XpcValue::real(1206)},
                                    {protocol::pixelHeightKey, XpcValue::real(2622)},
                                    {protocol::dotPitchKey, XpcValue::real(1.0 / 3)},
                                    {protocol::screenIDKey, XpcValue::uint64(1)}}));
    // Asking for the properties of an unknown display is not an error: the reply is an empty
    // dictionary. The framebuffer request below treats an unknown display differently and refuses
    // it with notFound.
    auto none = ask(with(request(protocol::screenPropertiesRequest), protocol::displayKey, XpcValue::uint64(9)));
    EXPECT_EQ(none, XpcValue::dictionary());

    auto surface = ask(with(request(protocol::framebufferRequest), protocol::displayKey, XpcValue::uint64(1)));
    // Checked with ASSERT because the next line dereferences the descriptor.
    ASSERT_TRUE(surface[protocol::surfaceKey].asFd());
    EXPECT_TRUE(surface[protocol::surfaceKey].asFd()->valid());
    // Display 7 is in the port list but has no surface to give, and display 2 does not exist. Both
    // are notFound, and the wording tells the two apart.
    EXPECT_EQ(refusalOf(*session, with(request(protocol::framebufferRequest), protocol::displayKey, XpcValue::uint64(7)), true),
              "notFound: display 7 has no framebuffer");
    EXPECT_EQ(refusalOf(*session, with(request(protocol::framebufferRequest), protocol::displayKey, XpcValue::uint64(2)), true),
              "notFound: no display 2");
    EXPECT_EQ(refusalOf(*session, request("reboot"), true), "badRequest: an unknown request reboot");
    EXPECT_EQ(refusalOf(*session, XpcValue::dictionary(), true), "badRequest: no \"request\"");
}

// Follows a registration from the first event to its removal, first by an explicit request and
// then by the end of the session. The device's listener count shows whether anything is left
// behind.
TEST_F(ServicesFixture, ScreenCallbacksCarryTheDisplaysEventsUntilUnregistered) {
    auto session = open(protocol::deviceService);
    // The identifier "A" is chosen by the client. It comes back in the events and is all that the
    // later request needs to cancel the registration.
    auto registration = XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::registerScreenCallbacksRequest)},
                                              {protocol::displayKey, XpcValue::uint64(1)},
                                              {protocol::uuidKey, XpcValue::string("A")}});
    ASSERT_TRUE(session->handle(registration, true));
    EXPECT_EQ(device.listenerCount(), 1u);
    // Nothing waits between firing and checking, so an event must have reached the sink by the
    // time fire() returns.
    device.fire({DeviceEvent::Kind::frame, 1});
    device.fire({DeviceEvent::Kind::frame, 7});  // another display's
    device.fire({DeviceEvent::Kind::surfaces, 1});
    device.fire({DeviceEvent::Kind::properties, 1});
    {
        // The lock is confined to this block. The sink takes the same mutex, which is not
        // recursive, so holding it across the later calls to the session could block an event for
        // good.
        std::lock_guard guard(eventsMutex);
        ASSERT_EQ(events.size(), 3u);
        // A frame event carries no picture, just its name, the display and the identifier. The
        // surfaces event adds a descriptor and the properties event adds the property dictionary.
        // Three events for four fired shows that the one for display 7 was filtered out.
        EXPECT_EQ(events[0], XpcValue::dictionary({{protocol::eventKey, XpcValue::string("frame")},
                                                   {protocol::displayKey, XpcValue::uint64(1)},
                                                   {protocol::uuidKey, XpcValue::string("A")}}));
        EXPECT_EQ(events[1][protocol::eventKey], XpcValue::string("surfaces"));
        EXPECT_TRUE(events[1][protocol::surfaceKey].asFd() && events[1][protocol::surfaceKey].asFd()->valid());
        EXPECT_EQ(events[2][protocol::propertiesKey][protocol::uiOrientationKey], XpcValue::uint64(4));
    }
    // Cancelled by identifier alone, with no display given.
    ASSERT_TRUE(session->handle(XpcValue::dictionary({{protocol::requestKey, XpcValue::string(protocol::unregisterScreenCallbacksRequest)},
                                                      {protocol::uuidKey, XpcValue::string("A")}}),
                                true));
    EXPECT_EQ(device.listenerCount(), 0u);

    // A session that ends takes its callbacks with it.
    ASSERT_TRUE(session->handle(registration, true));
    // A second identifier on the same display is a registration of its own and adds its own
    // listener, so the count becomes 2. Using "A" again also shows that a cancelled identifier can
    // be reused.
    ASSERT_TRUE(session->handle(with(registration, protocol::uuidKey, XpcValue::string("B")), true));
    EXPECT_EQ(device.listenerCount(), 2u);
    // Ends the session without cancelling anything, so the session's own teardown has to remove
    // both listeners.
    session.reset();
    EXPECT_EQ(device.listenerCount(), 0u);
}

// An unknown name is an ordinary answer here, not a ServiceError: the port is 0 and a description
// says why. A name that is found gives a nonzero port and no description key at all.
TEST_F(ServicesFixture, LookUpGivesPortsOrTheRefusal) {
    auto session = open(protocol::lookupService);
    auto look = [&](const char* name) {
        return session->handle(XpcValue::dictionary({{protocol::nameKey, XpcValue::string(name)}}), true).value_or(XpcValue());
    };
    auto workspace = look(protocol::workspacePortName);
    auto digitizer = look(protocol::hidDigitizerService);
    EXPECT_NE(*workspace[protocol::portKey].asUint64(), 0u);
    EXPECT_NE(*digitizer[protocol::portKey].asUint64(), 0u);
    // Different services must get different ports, since a raw message is addressed by its port
    // number alone.
    EXPECT_NE(workspace[protocol::portKey], digitizer[protocol::portKey]);
    EXPECT_EQ(workspace.find(protocol::descriptionKey), nullptr);
    EXPECT_EQ(look("com.example.nothing"),
              XpcValue::dictionary({{protocol::portKey, XpcValue::uint64(0)},
                                    {protocol::descriptionKey,
                                     XpcValue::string("no service named com.example.nothing is registered")}}));
    std::string refusal;
    // Opening the unknown name directly gives no session and the same wording as the look-up, so a
    // client reads one explanation whichever way it asks.
    EXPECT_FALSE(services.open("com.example.nothing", {}, &refusal));
    EXPECT_EQ(refusal, "no service named com.example.nothing is registered");
}

// Raw messages end in one of three ways. A wrong length or destination returns an error code; a
// well-addressed message with unexpected content returns success, is logged and is otherwise
// ignored; a proper orientation message returns success and makes one device call.
TEST_F(ServicesFixture, WorkspacePortMessages) {
    tolvane::testing::LoggedErrors logged;
    // Messages must name this port as their destination. The cases with the next number or with 0
    // are refused for that reason.
    auto workspace = services.port(protocol::workspacePortName);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int kern;
        const char* call;  // nullptr: none
    };
    // Byte 4 starts the size field of a Mach message header, after the four bytes of flags.
    // Changing it makes the header state a length that the bytes do not have, while everything
    // else stays valid.
    auto sizeSays = tolvane::testing::orientationMessage(workspace, 1);
    sizeSays[4] = 100;
    // The header is 24 bytes long, so 23 bytes cannot be delivered, whereas 24 count as delivered
    // and are then ignored for lacking an orientation. The ignored cases come last, and their
    // order fixes the order of the log lines expected at the end.
    const Case cases[] = {
        {"portrait", tolvane::testing::orientationMessage(workspace, 1), priv::kernSuccess, "orientation 1"},
        {"landscape left", tolvane::testing::orientationMessage(workspace, 3), priv::kernSuccess, "orientation 3"},
        {"landscape right", tolvane::testing::orientationMessage(workspace, 4), priv::kernSuccess, "orientation 4"},
        {"under a header", std::vector<std::uint8_t>(23), priv::machSendMsgTooSmall, nullptr},
        {"size field not the length", sizeSays, priv::machSendMsgTooSmall, nullptr},
        {"another port", tolvane::testing::orientationMessage(workspace + 1, 1), priv::machSendInvalidDest, nullptr},
        {"no port", tolvane::testing::orientationMessage(0, 1), priv::machSendInvalidDest, nullptr},
        {"another id", tolvane::testing::orientationMessage(workspace, 1, 124), priv::kernSuccess, nullptr},
        {"longer message", tolvane::testing::orientationMessage(workspace, 1, 123, 112), priv::kernSuccess, nullptr},
        {"header alone", tolvane::testing::orientationMessage(workspace, 1, 123, 24), priv::kernSuccess, nullptr},
        {"code 0", tolvane::testing::orientationMessage(workspace, 0), priv::kernSuccess, nullptr},
        {"code 5", tolvane::testing::orientationMessage(workspace, 5), priv::kernSuccess, nullptr},
    };
    auto session = open(protocol::machService);
    for (auto& c : cases) {
        auto before = device.calls().size();
        auto reply = session->handle(XpcValue::dictionary({{protocol::bytesKey, XpcValue::data(c.bytes)},
                                                           {protocol::timeoutKey, XpcValue::uint64(2000)}}),
                                     true);
        ASSERT_TRUE(reply) << c.name;
        // The outcome is in the reply, as an int64, even when delivery fails; the service raises
        // no error for it.
        EXPECT_EQ((*reply)[protocol::kernKey], XpcValue::int64(c.kern)) << c.name;
        auto calls = device.calls();
        if (c.call) {
            ASSERT_EQ(calls.size(), before + 1) << c.name;
            EXPECT_EQ(calls.back(), c.call) << c.name;
        } else {
            EXPECT_EQ(calls.size(), before) << c.name;
        }
    }
    // Compared as a whole list, so the served cases and those that returned an error code must
    // have logged nothing. The five lines match the last five cases in turn.
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{
                                  "PurpleWorkspacePort: a message ignored (id 124)",
                                  "PurpleWorkspacePort: a message ignored (112 bytes)",
                                  "PurpleWorkspacePort: a message ignored (24 bytes)",
                                  "PurpleWorkspacePort: a message ignored (orientation 0)",
                                  "PurpleWorkspacePort: a message ignored (orientation 5)",
                              }));
}
