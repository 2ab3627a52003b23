/*
 * Turns requests for a simulator's accessibility elements into dictionary messages sent through
 * the bridge token delegate, and turns the answers back into objects, elements and typed values. A
 * request for the app in front or for a point yields a VirtualObject, which macPlatformElement
 * wraps in a VirtualElement whose attribute values are converted on demand. Objects made under one
 * token share a Session, found through the State that they and the translation both hold. The
 * delegate has to be set before the first request, since without one the responses are empty.
 */
#include "private/VirtualAccessibilityTranslation.h"

#include <map>
#include <mutex>
#include <utility>

namespace tolvane::priv {

namespace {

using ElementKey = std::pair<std::int32_t, std::uint64_t>;

// What one token's objects share: the attributes of every element met so
// far. It lives as long as any object of the token does.
using Attributes = std::shared_ptr<const XpcValue>;

struct Session {
    std::mutex mutex;
    std::map<ElementKey, Attributes> attributes;

    Attributes keep(const ElementKey& key, const XpcValue& attributes) {
        auto kept = std::make_shared<const XpcValue>(attributes);
        std::lock_guard lock(mutex);
        this->attributes.insert_or_assign(key, kept);
        return kept;
    }
    Attributes find(const ElementKey& key) {
        std::lock_guard lock(mutex);
        auto it = attributes.find(key);
        return it == attributes.end() ? nullptr : it->second;
    }
};

// Takes either integer type as long as the value fits: an unsigned 9223372036854775808 is one
// above INT64_MAX and gives nothing instead of turning negative.
std::optional<std::int64_t> integerOf(const XpcValue* value) {
    if (!value) return std::nullopt;
    if (auto i = value->asInt64()) return *i;
    if (auto u = value->asUint64(); u && *u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

std::optional<std::uint64_t> unsignedOf(const XpcValue* value) {
    if (!value) return std::nullopt;
    if (auto u = value->asUint64()) return *u;
    if (auto i = value->asInt64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

}  // namespace

struct VirtualAccessibilityTranslation::State {
    std::mutex mutex;
    // Not owned. The lock guards only the pointer, so the delegate has to outlive each call that
    // is already using it.
    TranslationTokenDelegate* delegate = nullptr;
    std::map<std::string, std::weak_ptr<Session>> sessions;

    TranslationTokenDelegate* currentDelegate() {
        std::lock_guard lock(mutex);
        return delegate;
    }

    std::shared_ptr<Session> session(const std::string& token) {
        std::lock_guard lock(mutex);
        // Indexing adds an empty entry for a new token, and such an entry counts as expired. That
        // is why the sweep below spares the current token; the assignment after it fills the entry
        // in.
        if (auto live = sessions[token].lock()) return live;
        // Tokens whose objects are all gone are forgotten here.
        for (auto it = sessions.begin(); it != sessions.end();)
            it = it->second.expired() && it->first != token ? sessions.erase(it) : std::next(it);
        auto made = std::make_shared<Session>();
        sessions[token] = made;
        return made;
    }

    // The device's response through the token's callback; the empty
    // response when there is no delegate or callback.
    XpcValue ask(const std::string& token, const XpcValue& request) {
        // No lock is held while the callback runs, so a slow device doesn't hold up other threads
        // that need the delegate or a session.
        auto* d = currentDelegate();
        if (!d) return AccessibilityTranslation::emptyResponse();
        auto callback = d->bridgeCallback(token);
        if (!callback) return AccessibilityTranslation::emptyResponse();
        return callback(request);
    }
};

namespace {

using State = VirtualAccessibilityTranslation::State;

class VirtualObject final : public TranslationObject, public std::enable_shared_from_this<VirtualObject> {
public:
    VirtualObject(std::shared_ptr<State> state, ElementKey key, std::string token, std::shared_ptr<Session> session)
        : state_(std::move(state)), key_(key), token_(std::move(token)), session_(std::move(session)) {}

    // Moves the object to the new token's session; attributes kept under a different earlier token
    // don't come along. The session is looked up before mutex_ is taken, so the two locks aren't
    // nested here.
    void setBridgeDelegateToken(const std::string& token) override {
        auto session = state_->session(token);
        std::lock_guard lock(mutex_);
        token_ = token;
        session_ = std::move(session);
    }
    std::int32_t pid() const override { return key_.first; }
    std::uint64_t objectID() const override { return key_.second; }

    // Copies token and session under one lock, so a caller can't pair the old token with the new
    // session.
    std::pair<std::string, std::shared_ptr<Session>> route() const {
        std::lock_guard lock(mutex_);
        return {token_, session_};
    }
    const std::shared_ptr<State>& state() const { return state_; }

    // Every attribute of the element, asked of the device the first time;
    // null when the device gave none.
    Attributes attributes() {
        // Works on one copy of the route, so a token change meanwhile doesn't put this answer into
        // the other session. Two threads may both miss and ask; the later answer then replaces the
        // earlier one.
        auto [token, session] = route();
        if (auto known = session->find(key_)) return known;
        const auto request = XpcValue::dictionary({
            {"request", XpcValue::string("attributes")},
            {"element", XpcValue::dictionary({{"pid", XpcValue::int64(key_.first)},
                                              {"objectID", XpcValue::uint64(key_.second)}})},
        });
        const auto response = state_->ask(token, request);
        const XpcValue* attributes = response.find("attributes");
        // A failed answer isn't kept, so the next call asks the device again.
        if (!attributes || !attributes->asDictionary()) return nullptr;
        return session->keep(key_, *attributes);
    }

private:
    std::shared_ptr<State> state_;
    ElementKey key_;
    mutable std::mutex mutex_;
    std::string token_;
    std::shared_ptr<Session> session_;
};

// The object an element reference names, with the token and session of
// whoever met it; attributes that came along are kept.
std::shared_ptr<VirtualObject> objectFrom(const XpcValue& reference, const std::shared_ptr<State>& state,
                                          const std::string& token, const std::shared_ptr<Session>& session) {
    const auto pid = integerOf(reference.find("pid"));
    const auto objectID = unsignedOf(reference.find("objectID"));
    // The pid is range-checked before the narrowing cast: 2147483648 is refused here, where the
    // cast would turn it into a negative pid.
    if (!pid || !objectID || *pid < INT32_MIN || *pid > INT32_MAX) return nullptr;
    const ElementKey key{static_cast<std::int32_t>(*pid), *objectID};
    if (const XpcValue* attributes = reference.find("attributes"); attributes && attributes->asDictionary())
        session->keep(key, *attributes);
    return std::make_shared<VirtualObject>(state, key, token, session);
}

class VirtualElement final : public PlatformElement {
public:
    explicit VirtualElement(std::shared_ptr<VirtualObject> object) : object_(std::move(object)) {}

    std::shared_ptr<TranslationObject> translation() override { return object_; }

    // Gives an empty value for an attribute the device didn't send. AXParent is the exception:
    // when it is absent, the delegate is asked for the parent that belongs to the token.
    AccessibilityValue accessibilityAttributeValue(std::string_view attribute) override {
        auto attributes = object_->attributes();
        const XpcValue* value = attributes ? attributes->find(attribute) : nullptr;
        if (!value) {
            if (attribute == "AXParent") return rootParent();
            return {};
        }
        return convert(*value);
    }

    // Expects AXFrame as a dictionary whose rect entry holds four numbers. With anything else the
    // frame stays a default Rect, which still goes through the delegate's conversion; with no
    // delegate the frame is returned unconverted.
    Rect accessibilityFrame() override {
        auto attributes = object_->attributes();
        Rect frame;
        if (const XpcValue* value = attributes ? attributes->find("AXFrame") : nullptr) {
            if (const XpcValue* rect = value->find("rect"))
                if (auto n = rect->asNumbers(4)) frame = Rect((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
        }
        if (auto* delegate = object_->state()->currentDelegate())
            return delegate->convertPlatformFrameToSystem(frame, object_->route().first);
        return frame;
    }

private:
    AccessibilityValue rootParent() {
        auto* delegate = object_->state()->currentDelegate();
        if (!delegate) return {};
        // The cast also covers a null or foreign object from the delegate: both give an empty
        // value, since VirtualElement can only wrap a VirtualObject.
        auto parent = std::dynamic_pointer_cast<VirtualObject>(delegate->rootParent(object_->route().first));
        if (!parent) return {};
        return {std::make_shared<VirtualElement>(std::move(parent))};
    }

    // Recursive: arrays convert member by member and keep their length and order, because a member
    // that can't be converted becomes Unknown and isn't dropped.
    AccessibilityValue convert(const XpcValue& value) {
        switch (value.type()) {
        case XpcValue::Type::boolean: return {AccessibilityValue::Number(*value.asBool())};
        case XpcValue::Type::int64: return {AccessibilityValue::Number(*value.asInt64())};
        case XpcValue::Type::uint64: return {AccessibilityValue::Number(*value.asUint64())};
        case XpcValue::Type::real: return {AccessibilityValue::Number(*value.asDouble())};
        case XpcValue::Type::string: return {*value.asString()};
        case XpcValue::Type::array: {
            AccessibilityValue::Array members;
            for (const auto& member : *value.asArray()) members.push_back(convert(member));
            return {std::move(members)};
        }
        case XpcValue::Type::dictionary: return convertTagged(*value.asDictionary());
        default: return {AccessibilityValue::Unknown{}};
        }
    }

    // A typed value travels as a dictionary with one entry whose key is the type: a point entry
    // holding 10 and 20 becomes a Boxed value with those two numbers. Two entries, an unknown tag
    // or contents of the wrong shape all give Unknown.
    AccessibilityValue convertTagged(const XpcValue::Dictionary& entries) {
        if (entries.size() != 1) return {AccessibilityValue::Unknown{}};
        const auto& [tag, inner] = entries.front();
        if (tag == "element") {
            // The referenced element gets this object's token and session, so attributes sent
            // along with it are found later without a request.
            auto [token, session] = object_->route();
            if (auto object = objectFrom(inner, object_->state(), token, session))
                return {std::make_shared<VirtualElement>(std::move(object))};
        } else if (tag == "point") {
            if (auto n = inner.asNumbers(2)) return {AccessibilityValue::Boxed{"{CGPoint=dd}", *n}};
        } else if (tag == "rect") {
            if (auto n = inner.asNumbers(4)) return {AccessibilityValue::Boxed{"{CGRect={CGPoint=dd}{CGSize=dd}}", *n}};
        } else if (tag == "url") {
            if (auto* s = inner.asString()) return {AccessibilityValue::Url{*s}};
        } else if (tag == "attributedString") {
            if (auto* s = inner.asString()) return {AccessibilityValue::AttributedString{*s}};
        }
        return {AccessibilityValue::Unknown{}};
    }

    std::shared_ptr<VirtualObject> object_;
};

}  // namespace

AccessibilityValue::Element AccessibilityValue::element() const {
    if (auto* e = std::get_if<Element>(&value)) return *e;
    return nullptr;
}

VirtualAccessibilityTranslation::VirtualAccessibilityTranslation() : VirtualAccessibilityTranslation(Options{}) {}

// The state is shared because objects handed out keep using it and may outlive the translation.
VirtualAccessibilityTranslation::VirtualAccessibilityTranslation(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {}

VirtualAccessibilityTranslation::~VirtualAccessibilityTranslation() = default;

bool VirtualAccessibilityTranslation::loadFramework(const std::string& path) { return !options_.missing.count(path); }
bool VirtualAccessibilityTranslation::hasClass(std::string_view name) { return !options_.missing.count(name); }
bool VirtualAccessibilityTranslation::hasMethod(std::string_view description) {
    return !options_.missing.count(description);
}

// Takes effect for existing objects too, since they read the delegate from the shared state at
// each request. Passing null turns later requests into empty responses.
void VirtualAccessibilityTranslation::setBridgeTokenDelegate(TranslationTokenDelegate* delegate) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = delegate;
}

namespace {

// Common path for the requests that name one element. The session is looked up only after a
// reference came back, so an empty response adds no entry to the map; the new object then keeps
// that session alive.
std::shared_ptr<TranslationObject> answeredElement(const std::shared_ptr<State>& state, const std::string& token,
                                                   const XpcValue& request) {
    const auto response = state->ask(token, request);
    const XpcValue* reference = response.find("element");
    if (!reference) return nullptr;
    return objectFrom(*reference, state, token, state->session(token));
}

}  // namespace

std::shared_ptr<TranslationObject> VirtualAccessibilityTranslation::frontmostApplication(std::int64_t displayId,
                                                                                        const std::string& token) {
    return answeredElement(state_, token,
                           XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")},
                                                 {"displayId", XpcValue::int64(displayId)}}));
}

std::shared_ptr<PlatformElement> VirtualAccessibilityTranslation::macPlatformElement(
    const std::shared_ptr<TranslationObject>& object) {
    auto ours = std::dynamic_pointer_cast<VirtualObject>(object);
    if (!ours) return nullptr;
    return std::make_shared<VirtualElement>(std::move(ours));
}

bool VirtualAccessibilityTranslation::answersObjectAtPoint() { return options_.hitTesting; }

std::shared_ptr<TranslationObject> VirtualAccessibilityTranslation::objectAtPoint(Point point, std::int64_t displayId,
                                                                                  const std::string& token) {
    // Checked again here, so a caller that skips answersObjectAtPoint gets null and no request
    // goes out.
    if (!options_.hitTesting) return nullptr;
    return answeredElement(
        state_, token,
        XpcValue::dictionary({{"request", XpcValue::string("hitTest")},
                              {"point", XpcValue::array({XpcValue::real(point.x), XpcValue::real(point.y)})},
                              {"displayId", XpcValue::int64(displayId)}}));
}

}  // namespace tolvane::priv
