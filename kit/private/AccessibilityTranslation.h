#pragma once
// The accessibility translator: it turns a simulated device's accessibility
// objects into desktop-style elements whose attributes can be asked by name
// ("AXRole", "AXChildren", ...). It never talks to a device itself: each time
// it needs an answer it asks its bridge token delegate for the callback of
// the token the asking object carries, and that callback sends one request
// to the device and gives back the device's response (or the empty
// response when none came in time).
//
// The simulator accessibility reader drives it; the platform hands it out
// through SimulatorPlatform::accessibilityTranslation().
//
// ---- Requests and responses (what a device's accessibility service answers)
//
// Every request and response is a dictionary. A response that carries none
// of the keys named below, the empty dictionary included, is the empty
// response: "no answer", and the translator then acts as if the device knew
// nothing (no element, no attribute).
//
//   {"request": "frontmostApplication", "displayId": int64}
//       -> {"element": <element>}   the application element of the app in front
//   {"request": "attributes", "element": {"pid": int64, "objectID": uint64}}
//       -> {"attributes": <attributes>}   every attribute the element has, at once
//   {"request": "hitTest", "point": [x, y], "displayId": int64}   screen points, doubles
//       -> {"element": <element>}   the deepest element at that point; {} when none
//
// <element> is {"pid": int64, "objectID": uint64} and may also carry
// "attributes": <attributes>. The pid is the process that owns the element;
// (pid, objectID) is the element's identity and stays the same for as long
// as the element exists. Attributes that come along with an element, in any
// response, are kept for the rest of the reading (the token's life), so the
// translator asks "attributes" only for elements that came without them: a
// device may send each element's attributes with its children, or the whole
// tree with the application element, and a reading of thousands of elements
// then costs a handful of requests.
//
// <attributes> is a dictionary from attribute name to value:
//   "AXRole", "AXSubrole", "AXDescription", "AXValue", "AXIdentifier", "AXHelp",
//   "AXPlaceholderValue", "AXURL"       text (string), or as tagged below
//   "AXEnabled", "AXSelected", "AXFocused"  bool
//   "AXAutomationType", "AXHeadingLevel"   int64; "AXTraits" uint64 bit mask
//   "AXFrame"           {"rect": [x, y, width, height]} in screen points
//   "AXActivationPoint" {"point": [x, y]}
//   "AXChildren"        array of {"element": <element>}, in reading order
//   "AXParent"          {"element": <element>}; absent for the application element
//   "AXFocusedUIElement" {"element": <element>} (on the application element)
// Values are strings, numbers (bool, int64, uint64, double), arrays, or a
// dictionary with one of these single keys: "element" (an element),
// "point" ([x, y]), "rect" ([x, y, w, h]), "url" (its absolute text),
// "attributedString" (its plain text). Any other value reaches the reader
// as an unknown value, which it leaves out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"
#include "private/XpcValue.h"

namespace tolvane::priv {

class PlatformElement;

// The translator's handle of one accessibility object inside a device.
class TranslationObject {
public:
    virtual ~TranslationObject() = default;
    // Routes the requests this object causes through the token's callback.
    virtual void setBridgeDelegateToken(const std::string& token) = 0;
    virtual std::int32_t pid() const = 0;
    virtual std::uint64_t objectID() const = 0;
};

// An attribute's value as an element gives it.
struct AccessibilityValue {
    struct Unknown {};
    struct AttributedString {
        std::string plain;
    };
    struct Url {
        std::string absoluteString;
    };
    // A value boxed with its type encoding, "{CGPoint=dd}" for a point.
    struct Boxed {
        std::string typeEncoding;
        std::vector<double> fields;
    };
    using Number = std::variant<bool, std::int64_t, std::uint64_t, double>;
    using Array = std::vector<AccessibilityValue>;
    using Element = std::shared_ptr<PlatformElement>;

    std::variant<std::monostate, Unknown, std::string, AttributedString, Number, Url, Boxed, Array, Element> value;

    bool isNone() const { return std::holds_alternative<std::monostate>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Number* number() const { return std::get_if<Number>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    // The element, null when the value is none.
    Element element() const;
};

// A desktop-style element made from a translation object.
class PlatformElement {
public:
    virtual ~PlatformElement() = default;
    // Null when the element has none.
    virtual std::shared_ptr<TranslationObject> translation() = 0;
    // A missing attribute gives a none value.
    virtual AccessibilityValue accessibilityAttributeValue(std::string_view attribute) = 0;
    // Screen points; the zero rectangle when unknown.
    virtual tolvane::Rect accessibilityFrame() = 0;
};

// What the translator asks of whoever sends its requests.
class TranslationTokenDelegate {
public:
    using RequestCallback = std::function<XpcValue(const XpcValue& request)>;
    virtual ~TranslationTokenDelegate() = default;
    // The callback that answers the requests of objects carrying `token`.
    virtual RequestCallback bridgeCallback(const std::string& token) = 0;
    virtual tolvane::Rect convertPlatformFrameToSystem(tolvane::Rect frame, const std::string& token) = 0;
    // The object above a token's application element; null for none.
    virtual std::shared_ptr<TranslationObject> rootParent(const std::string& token) = 0;
};

class AccessibilityTranslation {
public:
    virtual ~AccessibilityTranslation() = default;

    // ---- Whether the pieces the reader needs are there
    // Loads a framework by path with immediate binding; false when it can't.
    virtual bool loadFramework(const std::string& path) = 0;
    // A class by name ("AXPTranslator", "SimDevice", ...).
    virtual bool hasClass(std::string_view name) = 0;
    // A method by its description ("+[AXPTranslator sharedInstance]",
    // "-[AXPTranslationObject pid]", ...).
    virtual bool hasMethod(std::string_view description) = 0;

    // ---- The translator
    // The delegate stays installed until replaced; it must outlive its use.
    virtual void setBridgeTokenDelegate(TranslationTokenDelegate* delegate) = 0;
    virtual std::shared_ptr<TranslationObject> frontmostApplication(std::int64_t displayId,
                                                                    const std::string& token) = 0;
    virtual std::shared_ptr<PlatformElement> macPlatformElement(const std::shared_ptr<TranslationObject>& object) = 0;
    // Whether objectAtPoint can be used at all.
    virtual bool answersObjectAtPoint() = 0;
    virtual std::shared_ptr<TranslationObject> objectAtPoint(tolvane::Point point, std::int64_t displayId,
                                                             const std::string& token) = 0;

    // The answer a request callback gives when no reply can be had.
    static XpcValue emptyResponse() { return XpcValue::dictionary(); }
};

}  // namespace tolvane::priv
