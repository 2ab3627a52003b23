// The translator's requests and how it reads responses, through a delegate
// that records what it is asked and answers from a script.
#include "private/VirtualAccessibilityTranslation.h"

#include <gtest/gtest.h>

#include <map>

namespace tolvane {
namespace {

using priv::AccessibilityValue;
using priv::XpcValue;

// Builds a reference to an element: a signed pid, an unsigned objectID and, if given, the
// attributes sent along with it. Without them the "attributes" key is left out altogether, which
// is what makes the translator ask for them later.
XpcValue trRef(std::int64_t pid, std::uint64_t id, std::optional<XpcValue> attributes = std::nullopt) {
    auto ref = XpcValue::dictionary({{"pid", XpcValue::int64(pid)}, {"objectID", XpcValue::uint64(id)}});
    if (attributes) ref.set("attributes", *attributes);
    return ref;
}

// Wraps a reference under "element", the shape used both for a response that names an element and
// for an attribute value that points to one.
XpcValue trElement(std::int64_t pid, std::uint64_t id) { return XpcValue::dictionary({{"element", trRef(pid, id)}}); }

// Answers requests from a script and records them with their tokens.
class TrDelegate final : public priv::TranslationTokenDelegate {
public:
    // Starts out as an empty response, so a request made before a test sets its script still has
    // something callable to run.
    std::function<XpcValue(const XpcValue&)> answer = [](const XpcValue&) { return XpcValue::dictionary(); };
    // Pairs of token and request in the order they arrived, so tests can check order and count as
    // well as content.
    std::vector<std::pair<std::string, XpcValue>> asked;
    std::vector<std::string> rootParentTokens;
    double shift = 0;  // added to every frame's x

    // The token is copied into the callback, while the delegate is held by pointer and has to
    // outlive it. The request is recorded before the script runs, and the script is looked up at
    // call time, so replacing `answer` also affects callbacks handed out earlier.
    RequestCallback bridgeCallback(const std::string& token) override {
        return [this, token](const XpcValue& request) {
            asked.emplace_back(token, request);
            return answer(request);
        };
    }
    Rect convertPlatformFrameToSystem(Rect frame, const std::string&) override {
        return frame.offsetBy(shift, 0);
    }
    // Null stands for a host with no parent to offer. The recorded token shows which element's
    // lookup ended here.
    std::shared_ptr<priv::TranslationObject> rootParent(const std::string& token) override {
        rootParentTokens.push_back(token);
        return nullptr;
    }
    // Counts over all tokens, so a test using several tokens gets their sum.
    int askedFor(const std::string& kind) const {
        int n = 0;
        for (const auto& [token, request] : asked)
            if (request["request"] == XpcValue::string(kind)) ++n;
        return n;
    }
};

struct TrFixture {
    TrFixture() { translation.setBridgeTokenDelegate(&delegate); }
    // Detaches the delegate before the members go. Members are destroyed in reverse order, so the
    // translation, declared last, also goes before the delegate it points to.
    ~TrFixture() { translation.setBridgeTokenDelegate(nullptr); }
    TrDelegate delegate;
    priv::VirtualAccessibilityTranslation translation;

    // The element the device names as the app in front, with `attributes`.
    std::shared_ptr<priv::PlatformElement> element(const XpcValue& attributes, const std::string& token = "T") {
        // The script stays installed after this function returns, so it holds its own copy of the
        // attributes and not the reference parameter.
        delegate.answer = [attributes](const XpcValue& request) {
            if (request["request"] == XpcValue::string("frontmostApplication"))
                return XpcValue::dictionary({{"element", trRef(812, 1)}});
            if (request["request"] == XpcValue::string("attributes"))
                return XpcValue::dictionary({{"attributes", attributes}});
            return XpcValue::dictionary();
        };
        // Getting the element costs one "frontmostApplication" request. The attributes are
        // requested when the first one is read, so tests can count those requests from zero.
        return translation.macPlatformElement(translation.frontmostApplication(0, token));
    }
};

TEST(VirtualAccessibilityTranslation, RequestsHaveTheirDocumentedShapes) {
    TrFixture f;
    // The two answers name different elements, 9/4 and 812/1, so the pid read below shows which
    // response each object was built from.
    f.delegate.answer = [](const XpcValue& request) {
        if (request["request"] == XpcValue::string("hitTest")) return XpcValue::dictionary({{"element", trRef(9, 4)}});
        return XpcValue::dictionary({{"element", trRef(812, 1)}});
    };
    auto app = f.translation.frontmostApplication(0, "T1");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid(), 812);
    EXPECT_EQ(app->objectID(), 1u);
    auto hit = f.translation.objectAtPoint(Point{12.5, 30}, 0, "T1");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pid(), 9);
    f.translation.macPlatformElement(app)->accessibilityAttributeValue("AXRole");
    // One request per step: the application, the hit test and the attribute read. Wrapping the
    // object in a platform element adds none.
    ASSERT_EQ(f.delegate.asked.size(), 3u);
    EXPECT_EQ(f.delegate.asked[0].second, XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")},
                                                                {"displayId", XpcValue::int64(0)}}));
    EXPECT_EQ(f.delegate.asked[1].second,
              XpcValue::dictionary({{"request", XpcValue::string("hitTest")},
                                    {"point", XpcValue::array({XpcValue::real(12.5), XpcValue::real(30)})},
                                    {"displayId", XpcValue::int64(0)}}));
    // The reference goes back out with the pid and objectID it came in with, and with the same
    // integer kinds, signed and unsigned.
    EXPECT_EQ(f.delegate.asked[2].second,
              XpcValue::dictionary({{"request", XpcValue::string("attributes")},
                                    {"element", XpcValue::dictionary({{"pid", XpcValue::int64(812)},
                                                                      {"objectID", XpcValue::uint64(1)}})}}));
    // The attribute read was given no token; it used the one its object was obtained with.
    for (const auto& [token, request] : f.delegate.asked) EXPECT_EQ(token, "T1");
}

TEST(VirtualAccessibilityTranslation, AttributeValuesAreReadByTheirShape) {
    TrFixture f;
    // Plain values stand for themselves, while the richer kinds are dictionaries with a single key
    // that tags the kind. The entries from "short point" on each break a rule or have no reading.
    auto e = f.element(XpcValue::dictionary({
        {"text", XpcValue::string("Count")},
        {"flag", XpcValue::boolean(true)},
        {"signed", XpcValue::int64(-3)},
        {"unsigned", XpcValue::uint64(7)},
        {"real", XpcValue::real(0.5)},
        {"list", XpcValue::array({XpcValue::string("a"), trElement(812, 2)})},
        {"child", trElement(812, 2)},
        {"point", XpcValue::dictionary({{"point", XpcValue::array({XpcValue::real(1), XpcValue::int64(2)})}})},
        {"rect", XpcValue::dictionary({{"rect", XpcValue::array({XpcValue::real(1), XpcValue::real(2),
                                                                 XpcValue::real(3), XpcValue::real(4)})}})},
        {"url", XpcValue::dictionary({{"url", XpcValue::string("https://example.com")}})},
        {"attributed", XpcValue::dictionary({{"attributedString", XpcValue::string("Plain")}})},
        {"short point", XpcValue::dictionary({{"point", XpcValue::array({XpcValue::real(1)})}})},
        {"two tags", XpcValue::dictionary({{"url", XpcValue::string("a")}, {"point", XpcValue::string("b")}})},
        {"bad element", XpcValue::dictionary({{"element", XpcValue::dictionary({{"pid", XpcValue::int64(1)}})}})},
        {"huge pid", XpcValue::dictionary({{"element", trRef(std::int64_t{1} << 40, 2)}})},
        {"bytes", XpcValue::data({1})},
    }));
    ASSERT_TRUE(e);
    const auto value = [&](const char* name) { return e->accessibilityAttributeValue(name); };
    EXPECT_EQ(*value("text").string(), "Count");
    // Numbers are compared in the type they were sent as: bool, signed, unsigned or double.
    EXPECT_EQ(*value("flag").number(), AccessibilityValue::Number(true));
    EXPECT_EQ(*value("signed").number(), AccessibilityValue::Number(std::int64_t{-3}));
    EXPECT_EQ(*value("unsigned").number(), AccessibilityValue::Number(std::uint64_t{7}));
    EXPECT_EQ(*value("real").number(), AccessibilityValue::Number(0.5));
    ASSERT_TRUE(value("list").array());
    EXPECT_EQ(value("list").array()->size(), 2u);
    EXPECT_EQ(*(*value("list").array())[0].string(), "a");
    ASSERT_TRUE((*value("list").array())[1].element());
    EXPECT_EQ((*value("list").array())[1].element()->translation()->objectID(), 2u);
    ASSERT_TRUE(value("child").element());
    EXPECT_EQ(value("child").element()->translation()->pid(), 812);
    // Kept in a local because std::get_if returns a pointer into the value, which would dangle if
    // it pointed into a temporary.
    const auto point = value("point");
    const auto* boxed = std::get_if<AccessibilityValue::Boxed>(&point.value);
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->typeEncoding, "{CGPoint=dd}");
    // The coordinates were sent as real 1 and int64 2, so either kind of number is accepted and
    // both end up as doubles.
    EXPECT_EQ(boxed->fields, (std::vector<double>{1, 2}));
    const auto rect = value("rect");
    ASSERT_TRUE(std::get_if<AccessibilityValue::Boxed>(&rect.value));
    // Checks that a rect isn't boxed as a point; the exact encoding of a rect is not pinned here.
    EXPECT_NE(std::get<AccessibilityValue::Boxed>(rect.value).typeEncoding, "{CGPoint=dd}");
    const auto url = value("url");
    ASSERT_TRUE(std::get_if<AccessibilityValue::Url>(&url.value));
    EXPECT_EQ(std::get<AccessibilityValue::Url>(url.value).absoluteString, "https://example.com");
    const auto attributed = value("attributed");
    ASSERT_TRUE(std::get_if<AccessibilityValue::AttributedString>(&attributed.value));
    EXPECT_EQ(std::get<AccessibilityValue::AttributedString>(attributed.value).plain, "Plain");
    // In turn: one coordinate where two are needed, two tags at once, a reference without
    // objectID, a pid of 2^40 that is beyond 32 bits, and raw data. They come back as Unknown,
    // which keeps them apart from an attribute that isn't there.
    for (const char* unknown : {"short point", "two tags", "bad element", "huge pid", "bytes"}) {
        const auto v = value(unknown);
        EXPECT_TRUE(std::holds_alternative<AccessibilityValue::Unknown>(v.value)) << unknown;
        EXPECT_FALSE(v.element()) << unknown;
    }
    EXPECT_TRUE(value("absent").isNone());
    // All of it came with one request for the element's attributes.
    EXPECT_EQ(f.delegate.askedFor("attributes"), 1);
}

TEST(VirtualAccessibilityTranslation, AttributesSentAlongAreKeptForTheirToken) {
    TrFixture f;
    const auto childAttributes = XpcValue::dictionary({{"AXRole", XpcValue::string("AXButton")}});
    // The child's attributes sit inside its own reference within AXChildren, so one response
    // carries two levels of elements.
    const auto appAttributes = XpcValue::dictionary(
        {{"AXRole", XpcValue::string("AXApplication")},
         {"AXChildren", XpcValue::array({XpcValue::dictionary({{"element", trRef(812, 2, childAttributes)}})})}});
    f.delegate.answer = [&](const XpcValue& request) {
        if (request["request"] == XpcValue::string("frontmostApplication"))
            return XpcValue::dictionary({{"element", trRef(812, 1, appAttributes)}});
        // AXGroup appears in neither set sent along, so reading that role proves the value came
        // from a separate attributes request.
        return XpcValue::dictionary({{"attributes", XpcValue::dictionary({{"AXRole", XpcValue::string("AXGroup")}})}});
    };
    auto app = f.translation.macPlatformElement(f.translation.frontmostApplication(0, "T"));
    EXPECT_EQ(*app->accessibilityAttributeValue("AXRole").string(), "AXApplication");
    auto children = app->accessibilityAttributeValue("AXChildren");
    ASSERT_TRUE(children.array());
    auto child = (*children.array())[0].element();
    EXPECT_EQ(*child->accessibilityAttributeValue("AXRole").string(), "AXButton");
    // Both roles and the list of children came out of the frontmost application's response.
    EXPECT_EQ(f.delegate.askedFor("attributes"), 0);

    // Another token knows nothing of them and asks.
    auto elsewhere = f.translation.macPlatformElement(f.translation.frontmostApplication(0, "U"));
    auto again = (*elsewhere->accessibilityAttributeValue("AXChildren").array())[0].element();
    // Under "U" the child's attributes were sent along again, so its role would be found without
    // asking. Moving the object to "V", for which nothing has been kept, forces the request.
    again->translation()->setBridgeDelegateToken("V");
    EXPECT_EQ(*again->accessibilityAttributeValue("AXRole").string(), "AXGroup");
    EXPECT_EQ(f.delegate.askedFor("attributes"), 1);
    EXPECT_EQ(f.delegate.asked.back().first, "V");
}

TEST(VirtualAccessibilityTranslation, NoAnswerIsNothing) {
    TrFixture f;
    // The empty response and responses without the keys looked for.
    for (const auto& response : {XpcValue::dictionary(), XpcValue::dictionary({{"element", XpcValue::string("x")}}),
                                 XpcValue::string("odd")}) {
        // Copied into the script, since the loop variable is gone when the next pass begins.
        f.delegate.answer = [response](const XpcValue&) { return response; };
        EXPECT_FALSE(f.translation.frontmostApplication(0, "T"));
        EXPECT_FALSE(f.translation.objectAtPoint(Point{1, 1}, 0, "T"));
    }
    // An element whose attributes can't be had has none, and asks each time.
    f.delegate.answer = [](const XpcValue& request) {
        if (request["request"] == XpcValue::string("frontmostApplication"))
            return XpcValue::dictionary({{"element", trRef(812, 1)}});
        return XpcValue::dictionary();
    };
    auto app = f.translation.macPlatformElement(f.translation.frontmostApplication(0, "T"));
    EXPECT_TRUE(app->accessibilityAttributeValue("AXRole").isNone());
    EXPECT_EQ(app->accessibilityFrame(), Rect());
    // One request for the role and one for the frame: a failed fetch is not remembered, whereas a
    // successful one serves the later reads.
    EXPECT_EQ(f.delegate.askedFor("attributes"), 2);
}

TEST(VirtualAccessibilityTranslation, FramesAndTheRootParentGoThroughTheDelegate) {
    TrFixture f;
    f.delegate.shift = 100;
    auto e = f.element(XpcValue::dictionary({{"AXFrame", XpcValue::dictionary({{"rect", XpcValue::array({
                                                                                   XpcValue::real(1), XpcValue::real(2),
                                                                                   XpcValue::real(3), XpcValue::real(4),
                                                                               })}})}}),
                       "T9");
    // The AXFrame rect passes through the delegate's conversion: x becomes 1 + 100 = 101 and the
    // rest is unchanged.
    EXPECT_EQ(e->accessibilityFrame(), Rect(101, 2, 3, 4));
    // The attributes hold no AXParent, so the delegate is asked for the root parent with the
    // element's token, and its null becomes no value.
    EXPECT_TRUE(e->accessibilityAttributeValue("AXParent").isNone());
    EXPECT_EQ(f.delegate.rootParentTokens, std::vector<std::string>{"T9"});
}

TEST(VirtualAccessibilityTranslation, WithoutADelegateOrHitTestingNothingIsAsked) {
    priv::VirtualAccessibilityTranslation alone;
    EXPECT_FALSE(alone.frontmostApplication(0, "T"));

    // Declared before the translation that will point to it, so it is destroyed after it.
    TrDelegate delegate;
    priv::VirtualAccessibilityTranslation::Options options;
    options.hitTesting = false;
    priv::VirtualAccessibilityTranslation blind(options);
    blind.setBridgeTokenDelegate(&delegate);
    EXPECT_FALSE(blind.answersObjectAtPoint());
    EXPECT_FALSE(blind.objectAtPoint(Point{1, 1}, 0, "T"));
    // With hit testing off, the call gives up before any request is sent, rather than discarding
    // an answer.
    EXPECT_TRUE(delegate.asked.empty());
}

TEST(VirtualAccessibilityTranslation, MissingPiecesAreNamedByTheHost) {
    const std::string apt =
        "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/AccessibilityPlatformTranslation";
    priv::VirtualAccessibilityTranslation::Options options;
    // One list holds a framework path, a class and a method; each of the queries below finds its
    // own kind in it.
    options.missing = {apt, "AXPTranslator", "-[AXPTranslationObject pid]"};
    priv::VirtualAccessibilityTranslation t(options);
    EXPECT_TRUE(t.loadFramework("/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator"));
    EXPECT_FALSE(t.loadFramework(apt));
    EXPECT_FALSE(t.hasClass("AXPTranslator"));
    EXPECT_TRUE(t.hasClass("SimDevice"));
    EXPECT_FALSE(t.hasMethod("-[AXPTranslationObject pid]"));
    // Names are matched as written: this method counts as present although its class is listed as
    // missing.
    EXPECT_TRUE(t.hasMethod("+[AXPTranslator sharedInstance]"));
    priv::VirtualAccessibilityTranslation complete;
    EXPECT_TRUE(complete.loadFramework(apt));
    EXPECT_TRUE(complete.hasClass("AXPTranslator"));
}

}  // namespace
}  // namespace tolvane
