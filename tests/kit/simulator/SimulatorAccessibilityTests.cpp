/*
 * Checks how accessibility elements are decoded from XPC dictionaries, how native errors become
 * Failure cases with sentences for agents, and how a whole screen is read from a simulator device.
 * The decoding and failure tests are pure value comparisons. The reading tests build a virtual
 * translation platform and a scripted device, put an app in front, and then call read or
 * frontmostProcess as a caller would. Those calls report trouble by throwing a Failure, which
 * readingFailure turns back into a value that can be compared. The device is scripted before each
 * call, since its front app, process id and faults decide the outcome.
 */
#include "simulator/SimulatorAccessibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ScriptedAccessibilityDevice.h"
#include "private/TLSimulatorAccessibility.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "simulator/SimDevice.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using SimulatorAccessibility::Element;
using SimulatorAccessibility::Failure;

// Builds the array-of-reals shape in which frames and activation points travel: four numbers for a
// frame, two for a point. The wrong-shape cases use it with other counts.
XpcValue reals(std::initializer_list<double> values) {
    XpcValue::Array array;
    for (double v : values) array.push_back(XpcValue::real(v));
    return XpcValue::array(std::move(array));
}

// Keys whose default is known get a different value here, such as enabled set to false, so a key
// that the decoder skips shows up as a difference instead of matching by accident.
TEST(SimulatorAccessibilityElement, DecodesEveryKeyOfAFullDictionary) {
    const auto dictionary = XpcValue::dictionary({
        {"role", XpcValue::string("AXButton")},
        {"subrole", XpcValue::string("AXToggle")},
        {"label", XpcValue::string("  Count ")},
        {"value", XpcValue::string("3")},
        {"identifier", XpcValue::string("counter")},
        {"help", XpcValue::string("Adds one")},
        {"placeholder", XpcValue::string("Your name")},
        {"frame", reals({20, 120, 353, 50})},
        {"enabled", XpcValue::boolean(false)},
        {"selected", XpcValue::boolean(true)},
        {"focused", XpcValue::boolean(true)},
        {"automationType", XpcValue::int64(9)},
        {"traits", XpcValue::uint64((std::uint64_t{1} << 53) | 1)},
        {"activation", reals({196.5, 145})},
        {"headingLevel", XpcValue::int64(2)},
        {"url", XpcValue::string("https://example.com/a")},
        {"parent", XpcValue::int64(4)},
        {"depth", XpcValue::int64(2)},
        {"pid", XpcValue::int64(812)},
    });
    // The comparison at the end covers the whole struct, so a new key needs a line both in the
    // dictionary and here.
    Element expected;
    expected.role = "AXButton";
    expected.subrole = "AXToggle";
    expected.label = "  Count ";  // white space around a label stays
    expected.value = "3";
    expected.identifier = "counter";
    expected.help = "Adds one";
    expected.placeholder = "Your name";
    expected.frame = Rect(20, 120, 353, 50);
    expected.isEnabled = false;
    expected.isSelected = true;
    expected.isFocused = true;
    expected.automationType = 9;
    // 2^53 + 1 is the smallest positive integer a double can't hold. A decoder that went through a
    // double would give 2^53 and lose bit 0, so this value proves that the mask stays an integer
    // all the way.
    expected.traits = (std::uint64_t{1} << 53) | 1;
    expected.activationPoint = Point{196.5, 145};
    expected.headingLevel = 2;
    expected.url = "https://example.com/a";
    expected.parent = 4;
    expected.depth = 2;
    expected.pid = 812;
    EXPECT_EQ(Element::fromDictionary(dictionary), expected);
}

// An element counts as enabled when the dictionary says nothing about it, while selected and
// focused start out false. The comparison with Element{} ties the decoder's defaults to the
// struct's own, so changing one side alone fails here.
TEST(SimulatorAccessibilityElement, MissingKeysGiveTheDefaults) {
    const Element e = Element::fromDictionary(XpcValue::dictionary());
    EXPECT_TRUE(e.isEnabled);
    EXPECT_FALSE(e.isSelected);
    EXPECT_FALSE(e.isFocused);
    EXPECT_EQ(e.depth, 0);
    EXPECT_EQ(e, Element{});
    // Not a dictionary at all: the same.
    EXPECT_EQ(Element::fromDictionary(XpcValue::string("role")), Element{});
}

// A value that can't be used must leave its field at the default and not be read in part: a
// three-number frame gives no frame at all, and the text "no" leaves enabled at true. Text isn't
// parsed as a number either, so parent "0" doesn't become index 0.
TEST(SimulatorAccessibilityElement, ValuesOfTheWrongShapeCountAsMissing) {
    struct Case {
        const char* name;
        const char* key;
        XpcValue value;
    };
    // A label made of nothing but white space counts as missing, although white space around real
    // text is kept, as the full dictionary shows with "  Count ".
    const Case cases[] = {
        {"empty role", "role", XpcValue::string("")},
        {"numeric role", "role", XpcValue::int64(5)},
        {"blank label", "label", XpcValue::string(" \t\n ")},
        {"label of line breaks", "label", XpcValue::string("\r\n\n")},
        {"empty value", "value", XpcValue::string("")},
        {"three-number frame", "frame", reals({1, 2, 3})},
        {"five-number frame", "frame", reals({1, 2, 3, 4, 5})},
        {"frame with a text", "frame",
         XpcValue::array({XpcValue::real(1), XpcValue::real(2), XpcValue::string("3"), XpcValue::real(4)})},
        {"frame as a dictionary", "frame", XpcValue::dictionary({{"x", XpcValue::real(1)}})},
        {"three-number activation", "activation", reals({1, 2, 3})},
        {"one-number activation", "activation", reals({1})},
        {"enabled as text", "enabled", XpcValue::string("no")},
        {"depth as text", "depth", XpcValue::string("3")},
        {"parent as text", "parent", XpcValue::string("0")},
        {"traits as text", "traits", XpcValue::string("1")},
        {"url as a number", "url", XpcValue::int64(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each dictionary holds just the one bad key, so a difference from the default element can
        // come from that key alone.
        EXPECT_EQ(Element::fromDictionary(XpcValue::dictionary({{c.key, c.value}})), Element{});
    }
}

TEST(SimulatorAccessibilityElement, NumbersOfEveryKindAreNumbers) {
    // Flags, indexes and bit masks come as whatever number type the reader
    // kept; each still decodes by its number value.
    const Element e = Element::fromDictionary(XpcValue::dictionary({
        {"enabled", XpcValue::int64(0)},
        {"selected", XpcValue::real(1)},
        {"focused", XpcValue::uint64(2)},
        {"parent", XpcValue::real(3.9)},
        {"depth", XpcValue::boolean(true)},
        {"automationType", XpcValue::uint64(48)},
        {"traits", XpcValue::int64(-1)},
        {"headingLevel", XpcValue::real(2)},
        {"frame", XpcValue::array({XpcValue::int64(1), XpcValue::uint64(2), XpcValue::boolean(true),
                                   XpcValue::real(4.5)})},
    }));
    // Flags are true for a number other than zero: 0 gives false, while the real 1 and the
    // unsigned 2 both give true.
    EXPECT_FALSE(e.isEnabled);
    EXPECT_TRUE(e.isSelected);
    EXPECT_TRUE(e.isFocused);
    // The fraction is cut off, not rounded: 3.9 gives 3, where rounding would point at element 4.
    EXPECT_EQ(e.parent, 3);
    EXPECT_EQ(e.depth, 1);
    EXPECT_EQ(e.automationType, 48);
    // A signed -1 keeps its bit pattern when read as a mask, so all 64 bits are set. Clamping
    // negative numbers to 0 would lose every trait.
    EXPECT_EQ(e.traits, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(e.headingLevel, 2);
    // A frame may mix number kinds; the boolean true in third place counts as a width of 1.
    EXPECT_EQ(e.frame, Rect(1, 2, 1, 4.5));
}

// The domain is looked at before the code: code 3 means notAnswering in this domain, but the same
// code from TLLegacyHIDClient is a plain failure with its description. Codes without a case of
// their own, such as 0 and 5, also become failed and keep their text. Codes 2 and 3 drop the
// description, because their cases carry no reason.
TEST(SimulatorAccessibilityFailure, ComesFromTheNativeErrorByDomainAndCode) {
    const std::string domain = priv::TLSimulatorAccessibilityErrorDomain;
    struct Case {
        const char* name;
        std::optional<priv::PlatformError> error;
        Failure expected;
    };
    const Case cases[] = {
        {"no error", std::nullopt, Failure::failed("no answer")},
        {"another domain", priv::PlatformError{"NSPOSIXErrorDomain", 1, "Operation not permitted"},
         Failure::failed("Operation not permitted")},
        {"another domain, code 3", priv::PlatformError{"TLLegacyHIDClient", 3, "refused"}, Failure::failed("refused")},
        {"code 1", priv::PlatformError{domain, 1, "AXPTranslator is missing"},
         Failure::unavailable("AXPTranslator is missing")},
        {"code 2", priv::PlatformError{domain, 2, "the simulator named no app in front"}, Failure::noApplication()},
        {"code 3", priv::PlatformError{domain, 3, "the simulator stopped answering"}, Failure::notAnswering()},
        {"code 4", priv::PlatformError{domain, 4, "NSRangeException"}, Failure::failed("NSRangeException")},
        {"code 0", priv::PlatformError{domain, 0, "odd"}, Failure::failed("odd")},
        {"code 5", priv::PlatformError{domain, 5, "newer"}, Failure::failed("newer")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Failure::fromError(c.error), c.expected);
    }
}

// The tests below compare failures with EXPECT_EQ, so equality has to tell apart both the case and
// the text. The same reason "a" under failed and unavailable must differ.
TEST(SimulatorAccessibilityFailure, EqualityLooksAtTheCaseAndTheReason) {
    EXPECT_EQ(Failure::failed("a"), Failure::failed("a"));
    EXPECT_NE(Failure::failed("a"), Failure::failed("b"));
    EXPECT_NE(Failure::failed("a"), Failure::unavailable("a"));
    EXPECT_NE(Failure::noApplication(), Failure::notAnswering());
}

// The sentences are compared word for word, so a change of wording has to be made here too. The
// device name is put into all four, and the reason into the unavailable and failed ones.
TEST(SimulatorAccessibilityFailure, SentencesForAgentsNameTheDevice) {
    const std::string name = "iPhone 17 Pro";
    EXPECT_EQ(Failure::unavailable("AXPTranslator is missing").message(name),
              "The accessibility tree isn't available for iPhone 17 Pro: this Xcode changed the simulator "
              "accessibility interface Tolvane reads it through (AXPTranslator is missing). Tools read the screen "
              "with OCR instead: no identifiers, and small text can be misread. A newer Tolvane may read it again; "
              "report_bug tells us.");
    EXPECT_EQ(Failure::failed("NSRangeException").message(name),
              "Reading iPhone 17 Pro's accessibility tree failed: NSRangeException");
    EXPECT_EQ(Failure::notAnswering().message(name), "iPhone 17 Pro's accessibility service didn't answer");
    EXPECT_EQ(Failure::noApplication().message(name),
              "iPhone 17 Pro's accessibility service named no app in front (it does so for a few seconds after a "
              "boot)");
}

TEST(SimulatorAccessibilityQueue, IsOneSerialQueueWithItsLabel) {
    // Compares addresses, not contents: two equal queues wouldn't keep readings in one order,
    // whereas a single serial queue does.
    EXPECT_EQ(&SimulatorAccessibility::queue(), &SimulatorAccessibility::queue());
    EXPECT_EQ(SimulatorAccessibility::queue().label(), "tolvane.simulator-accessibility");
    EXPECT_EQ(SimulatorAccessibility::queue().kind(), DispatchQueue::Kind::serial);
}

// Makes a new platform on each call. An empty argument gives the complete interface; otherwise the
// named piece is listed as missing, which makes a reading fail as unavailable.
std::shared_ptr<priv::SimulatorPlatform> readingPlatform(std::string missingPiece = {}) {
    priv::VirtualAccessibilityTranslation::Options options;
    if (!missingPiece.empty()) options.missing.insert(missingPiece);
    return std::make_shared<testing::AccessibilityOnlyPlatform>(
        std::make_shared<priv::VirtualAccessibilityTranslation>(std::move(options)));
}

// An app in front with a button; the app's id.
std::uint64_t readingApp(testing::ScriptedAccessibilityDevice& device) {
    const auto app = device.add(std::nullopt, "AXApplication", Rect(0, 0, 393, 852),
                                XpcValue::dictionary({{"AXDescription", XpcValue::string("Tolvane Test")}}));
    // The process id is set on the stored element after it is added, since add takes just the
    // parent, role, frame and attributes.
    device.element(app).pid = 812;
    device.add(app, "AXButton", Rect(20, 120, 353, 50),
               XpcValue::dictionary({{"AXDescription", XpcValue::string("Count")},
                                     {"AXValue", XpcValue::int64(1)},
                                     {"AXIdentifier", XpcValue::string("counter")}}));
    // Adding an app doesn't put it in front; this separate step does.
    device.setFrontmost(app);
    return app;
}

TEST(SimulatorAccessibilityReading, ReadsTheAppInFrontOnTheAccessibilityQueue) {
    auto device = std::make_shared<testing::ScriptedAccessibilityDevice>();
    readingApp(*device);
    std::string askedOn;
    // The hook runs when the device gets a request, so the label it records is that of the queue
    // the request was made on. Answering with Reply::now lets the reading go on as usual.
    device->setFaults([&](const XpcValue&) {
        askedOn = DispatchQueue::currentLabel();
        return testing::ScriptedAccessibilityDevice::Reply::now;
    });
    const auto reading = SimulatorAccessibility::read(readingPlatform(), device, false);
    EXPECT_EQ(askedOn, "tolvane.simulator-accessibility");
    // An ASSERT, because the lines below index into the elements and would read past the end of a
    // shorter list.
    ASSERT_EQ(reading.elements.size(), 2u);
    EXPECT_EQ(reading.truncated, 0);
    EXPECT_EQ(reading.elements[0].role, "AXApplication");
    EXPECT_EQ(reading.elements[0].pid, 812);
    EXPECT_EQ(reading.elements[0].frame, Rect(0, 0, 393, 852));
    // Expected in full, so fields the device didn't give must be unset, the process id among them.
    // The integer AXValue 1 arrives as the text "1", and parent 0 is the application's index in
    // the list.
    Element button;
    button.role = "AXButton";
    button.label = "Count";
    button.value = "1";
    button.identifier = "counter";
    button.frame = Rect(20, 120, 353, 50);
    button.isEnabled = false;  // the device didn't say it is enabled
    button.parent = 0;
    button.depth = 1;
    EXPECT_EQ(reading.elements[1], button);
}

// Turns a thrown Failure into a value. If the body throws nothing, the result is failed("no
// failure"), which matches no expectation below, so a missing exception shows up as an ordinary
// mismatch. Exceptions of other types pass through and fail the test.
Failure readingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& failure) {
        return failure;
    }
    return Failure::failed("no failure");
}

TEST(SimulatorAccessibilityReading, FailuresComeAsTheirCases) {
    auto nothingInFront = std::make_shared<testing::ScriptedAccessibilityDevice>();
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::read(readingPlatform(), nothingInFront, false); }),
              Failure::noApplication());
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::frontmostProcess(readingPlatform(), nothingInFront); }),
              Failure::noApplication());

    auto refusing = std::make_shared<testing::ScriptedAccessibilityDevice>();
    readingApp(*refusing);
    // The device refuses whatever it is asked. The expected text names frontmostApplication, which
    // shows that this is the request the reading stops at.
    refusing->setFaults([](const XpcValue&) { return testing::ScriptedAccessibilityDevice::Reply::raise; });
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::read(readingPlatform(), refusing, false); }),
              Failure::failed("the scripted device refused frontmostApplication"));

    // An incomplete interface fails before the device is asked anything.
    auto device = std::make_shared<testing::ScriptedAccessibilityDevice>();
    readingApp(*device);
    const auto incomplete = readingPlatform("AXPMacPlatformElement");
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::read(incomplete, device, true); }),
              Failure::unavailable("AXPMacPlatformElement is missing"));
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::frontmostProcess(incomplete, device); }),
              Failure::unavailable("AXPMacPlatformElement is missing"));
    // The count covers both calls above: neither read nor frontmostProcess got as far as asking
    // for the front app.
    EXPECT_EQ(device->requests("frontmostApplication"), 0);
}

TEST(SimulatorAccessibilityReading, ASimulatorDeviceIsReadOnTheProcessPlatform) {
    auto device = std::make_shared<testing::ScriptedAccessibilityDevice>();
    readingApp(*device);
    // The overloads that take a SimDevice have no platform argument, so the platform must be
    // installed before they run. The scope object has to stay alive through both calls below.
    priv::ScopedSimulatorPlatform installed(readingPlatform());
    const SimDevice simulator(device);
    EXPECT_EQ(SimulatorAccessibility::read(simulator, false).elements.size(), 2u);
    EXPECT_EQ(SimulatorAccessibility::frontmostProcess(simulator), 812);
}

TEST(SimulatorAccessibilityReading, TheFrontmostProcessIsTheAppsProcessId) {
    auto device = std::make_shared<testing::ScriptedAccessibilityDevice>();
    const auto app = readingApp(*device);
    EXPECT_EQ(SimulatorAccessibility::frontmostProcess(readingPlatform(), device), 812);
    device->element(app).pid = 0;  // never a result
    // An app is still in front here, but process id 0 identifies no process, so the answer is the
    // same failure as with nothing in front.
    EXPECT_EQ(readingFailure([&] { SimulatorAccessibility::frontmostProcess(readingPlatform(), device); }),
              Failure::noApplication());
}

}  // namespace
}  // namespace tolvane
