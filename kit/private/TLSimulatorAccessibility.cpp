#include "private/TLSimulatorAccessibility.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "foundation/Json.h"
#include "foundation/Lock.h"
#include "foundation/Uuid.h"
#include "foundation/Waiter.h"
#include "platform/ProcessList.h"
#include "private/AccessibilityTranslation.h"
#include "private/PlatformException.h"
#include "private/SimPlatform.h"

namespace tolvane::priv {

namespace {

// ---- Reads and the bridge that routes their requests

// One read or frontmost query: where its requests go and how long each may
// wait. Registered under its token while it runs.
struct AccessibilityRead {
    AccessibilityRead(std::shared_ptr<Device> device, double requestTimeout)
        : device(std::move(device)),
          requestTimeout(requestTimeout),
          replies(std::make_shared<DispatchQueue>("tolvane.simulator-accessibility.replies")) {}

    const std::shared_ptr<Device> device;
    const double requestTimeout;
    const std::shared_ptr<DispatchQueue> replies;
    std::atomic<bool> timedOut{false};  // set once, never cleared
    std::int64_t hitTestsLeft = 400;
};

class AccessibilityBridge final : public TranslationTokenDelegate {
public:
    static AccessibilityBridge& shared() {
        static auto* bridge = new AccessibilityBridge();
        return *bridge;
    }

    // A null read removes the token's entry.
    void setRead(std::shared_ptr<AccessibilityRead> read, const std::string& token) {
        lock_.around([&] {
            if (read)
                reads_[token] = std::move(read);
            else
                reads_.erase(token);
        });
    }
    std::shared_ptr<AccessibilityRead> readForToken(const std::string& token) {
        return lock_.around([&]() -> std::shared_ptr<AccessibilityRead> {
            auto it = reads_.find(token);
            return it == reads_.end() ? nullptr : it->second;
        });
    }

    RequestCallback bridgeCallback(const std::string& token) override {
        return [read = readForToken(token)](const XpcValue& request) { return answer(read, request); };
    }
    Rect convertPlatformFrameToSystem(Rect frame, const std::string&) override { return frame; }
    std::shared_ptr<TranslationObject> rootParent(const std::string&) override { return nullptr; }

private:
    // One request: the device's reply, or the empty response when the read
    // is gone or timed out, when no reply comes within the time-out (which
    // marks the read timed out) or when the reply is nothing.
    static XpcValue answer(const std::shared_ptr<AccessibilityRead>& read, const XpcValue& request) {
        auto empty = AccessibilityTranslation::emptyResponse();
        if (!read || read->timedOut) return empty;
        // The slot outlives a wait that gives up, so a late reply has
        // somewhere to go.
        Waiter<std::optional<XpcValue>> reply;
        read->device->sendAccessibilityRequest(request, read->replies,
                                               [reply](std::optional<XpcValue> answer) { reply.resolve(std::move(answer)); });
        auto got = reply.waitFor(std::chrono::duration<double>(read->requestTimeout));
        if (!got) {
            read->timedOut = true;
            return empty;
        }
        return got->value_or(std::move(empty));
    }

    UnfairLock lock_;
    std::map<std::string, std::shared_ptr<AccessibilityRead>> reads_;
};

// Registers a read under a new token for as long as it lives.
class RegisteredRead {
public:
    RegisteredRead(AccessibilityTranslation& translation, std::shared_ptr<Device> device, double requestTimeout)
        : read(std::make_shared<AccessibilityRead>(std::move(device), requestTimeout)),
          token(Uuid::random().string()) {
        // Installed on the translator each read uses: the platform, and so
        // the translator, can be replaced during the life of the process.
        translation.setBridgeTokenDelegate(&AccessibilityBridge::shared());
        AccessibilityBridge::shared().setRead(read, token);
    }
    ~RegisteredRead() { AccessibilityBridge::shared().setRead(nullptr, token); }
    RegisteredRead(const RegisteredRead&) = delete;
    RegisteredRead& operator=(const RegisteredRead&) = delete;

    const std::shared_ptr<AccessibilityRead> read;
    const std::string token;
};

// ---- The availability check

constexpr const char* coreSimulatorPath = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
constexpr const char* translationPath =
    "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/AccessibilityPlatformTranslation";

std::optional<std::string> missingPiece(AccessibilityTranslation& t) {
    if (!t.loadFramework(coreSimulatorPath)) return "CoreSimulator didn't load";
    if (!t.loadFramework(translationPath)) return "AccessibilityPlatformTranslation didn't load";
    const std::pair<const char*, const char*> classes[] = {
        {"AXPTranslator", "AXPTranslator is missing"},
        {"AXPTranslatorResponse", "AXPTranslatorResponse is missing"},
        {"AXPMacPlatformElement", "AXPMacPlatformElement is missing"},
        {"AXPTranslationObject", "AXPTranslationObject is missing"},
        {"SimDevice", "CoreSimulator's SimDevice is missing"},
    };
    for (const auto& [name, reason] : classes)
        if (!t.hasClass(name)) return std::string(reason);
    const char* methods[] = {
        "+[AXPTranslator sharedInstance]",
        "-[AXPTranslator setBridgeTokenDelegate:]",
        "-[AXPTranslator frontmostApplicationWithDisplayId:bridgeDelegateToken:]",
        "-[AXPTranslator macPlatformElementFromTranslation:]",
        "+[AXPTranslatorResponse emptyResponse]",
        "-[AXPMacPlatformElement translation]",
        "-[AXPMacPlatformElement accessibilityAttributeValue:]",
        "-[AXPTranslationObject setBridgeDelegateToken:]",
        "-[AXPTranslationObject pid]",
        "-[SimDevice sendAccessibilityRequestAsync:completionQueue:completionHandler:]",
    };
    for (const char* method : methods)
        if (!t.hasMethod(method)) return std::string(method) + " is missing";
    return std::nullopt;
}

void setError(std::optional<PlatformError>* error, std::int64_t code, std::string text) {
    if (error) *error = PlatformError{TLSimulatorAccessibilityErrorDomain, code, std::move(text)};
}

std::string exceptionText(const PlatformException& exception) {
    return exception.reason.empty() ? exception.name : exception.reason;
}

// ---- Elements

constexpr const char* roleAttribute = "AXRole";
constexpr const char* parentAttribute = "AXParent";
constexpr const char* childrenAttribute = "AXChildren";

using ElementPtr = std::shared_ptr<PlatformElement>;

// A point is inside a frame with its minimum edges and without its maximum
// ones.
bool inside(Point p, const Rect& frame) { return frame.contains(p); }

bool finite(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

void setToken(const ElementPtr& element, const std::string& token) {
    if (!element) return;
    if (auto translation = element->translation()) translation->setBridgeDelegateToken(token);
}

// "<pid>:<object id>"; nothing without a translation object.
std::optional<std::string> keyOf(const ElementPtr& element) {
    auto translation = element ? element->translation() : nullptr;
    if (!translation) return std::nullopt;
    return std::to_string(translation->pid()) + ":" + std::to_string(translation->objectID());
}

bool sameElement(const ElementPtr& a, const ElementPtr& b) {
    auto ta = a ? a->translation() : nullptr;
    auto tb = b ? b->translation() : nullptr;
    return ta && tb && ta->objectID() == tb->objectID() && ta->pid() == tb->pid();
}

// The text a number shows, as the platform writes it.
std::string numberText(const AccessibilityValue::Number& number) {
    return std::visit(
        [](auto n) -> std::string {
            using N = decltype(n);
            if constexpr (std::is_same_v<N, bool>)
                return n ? "1" : "0";
            else if constexpr (std::is_same_v<N, double>)
                return formatDouble(n);
            else
                return std::to_string(n);
        },
        number);
}

double numberValue(const AccessibilityValue::Number& number) {
    return std::visit([](auto n) { return static_cast<double>(n); }, number);
}

// A non-empty string, the plain text of an attributed string, or a
// number's text; nothing for anything else.
std::optional<std::string> textOf(const AccessibilityValue& value) {
    if (const auto* s = value.string()) return s->empty() ? std::nullopt : std::optional(*s);
    if (const auto* a = std::get_if<AccessibilityValue::AttributedString>(&value.value))
        return a->plain.empty() ? std::nullopt : std::optional(a->plain);
    if (const auto* n = value.number()) return numberText(*n);
    return std::nullopt;
}

// Whether a text reads as yes the way the platform's strings answer it: a
// leading "Y", "y", "T", "t" or non-zero digit after blanks, a sign and
// zeros.
bool textSaysYes(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The value's answer to a boolean question; false when it has none.
bool flagOf(const AccessibilityValue& value) {
    if (const auto* n = value.number()) return numberValue(*n) != 0;
    if (const auto* s = value.string()) return textSaysYes(*s);
    return false;
}

// An array of exactly four numbers as x, y, width, height; anything else is
// the zero rectangle.
Rect rectOf(const XpcValue* value) {
    auto n = value ? value->asNumbers(4) : std::nullopt;
    return n ? Rect((*n)[0], (*n)[1], (*n)[2], (*n)[3]) : Rect();
}

XpcValue numberValueOf(const AccessibilityValue::Number& number) {
    return std::visit(
        [](auto n) {
            using N = decltype(n);
            if constexpr (std::is_same_v<N, bool>)
                return XpcValue::boolean(n);
            else if constexpr (std::is_same_v<N, std::int64_t>)
                return XpcValue::int64(n);
            else if constexpr (std::is_same_v<N, std::uint64_t>)
                return XpcValue::uint64(n);
            else
                return XpcValue::real(n);
        },
        number);
}

std::uint64_t unsignedValue(const AccessibilityValue::Number& number) {
    if (const auto* u = std::get_if<std::uint64_t>(&number)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&number)) return static_cast<std::uint64_t>(*i);
    if (const auto* b = std::get_if<bool>(&number)) return *b ? 1 : 0;
    const double d = std::get<double>(number);
    if (!(d > 0)) return 0;
    return d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(d);
}

std::int64_t integerValue(const AccessibilityValue::Number& number) {
    if (const auto* d = std::get_if<double>(&number)) {
        if (std::isnan(*d)) return 0;
        if (*d >= 9223372036854775807.0) return INT64_MAX;
        if (*d <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<std::int64_t>(*d);
    }
    return static_cast<std::int64_t>(unsignedValue(number));
}

bool mayHoldElements(const std::string& role) {
    static const std::set<std::string, std::less<>> roles{"AXGroup",      "AXList",    "AXTable",
                                                          "AXOutline",    "AXScrollArea", "AXBrowser",
                                                          "AXTabGroup",   "AXToolbar"};
    return roles.count(role) > 0;
}

// One element's dictionary, with what the traversal needs of it.
struct ElementReading {
    XpcValue dictionary = XpcValue::dictionary();
    std::optional<std::string> role;
    std::optional<Rect> frame;  // only when finite
};

ElementReading readElement(PlatformElement& element) {
    ElementReading r;
    auto& d = r.dictionary;
    auto text = [&](const char* key, const char* attribute) {
        auto t = textOf(element.accessibilityAttributeValue(attribute));
        if (t) d.set(key, XpcValue::string(*t));
        return t;
    };
    r.role = text("role", roleAttribute);
    text("subrole", "AXSubrole");
    text("label", "AXDescription");
    text("value", "AXValue");
    text("identifier", "AXIdentifier");
    text("help", "AXHelp");
    if (r.role && (*r.role == "AXTextField" || *r.role == "AXTextArea" || *r.role == "AXComboBox"))
        text("placeholder", "AXPlaceholderValue");
    const Rect frame = element.accessibilityFrame();
    if (finite(frame)) {
        r.frame = frame;
        d.set("frame", XpcValue::array({XpcValue::real(frame.origin.x), XpcValue::real(frame.origin.y),
                                        XpcValue::real(frame.size.width), XpcValue::real(frame.size.height)}));
    }
    d.set("enabled", XpcValue::boolean(flagOf(element.accessibilityAttributeValue("AXEnabled"))));
    d.set("selected", XpcValue::boolean(flagOf(element.accessibilityAttributeValue("AXSelected"))));
    d.set("focused", XpcValue::boolean(flagOf(element.accessibilityAttributeValue("AXFocused"))));
    // The numbers point into the values: those are held for as long as
    // they are read.
    const auto automationType = element.accessibilityAttributeValue("AXAutomationType");
    if (const auto* n = automationType.number()) d.set("automationType", numberValueOf(*n));
    const auto traits = element.accessibilityAttributeValue("AXTraits");
    if (const auto* n = traits.number()) d.set("traits", XpcValue::uint64(unsignedValue(*n)));
    const auto activation = element.accessibilityAttributeValue("AXActivationPoint");
    if (const auto* boxed = std::get_if<AccessibilityValue::Boxed>(&activation.value);
        boxed && boxed->typeEncoding == "{CGPoint=dd}" && boxed->fields.size() == 2 &&
        std::isfinite(boxed->fields[0]) && std::isfinite(boxed->fields[1]))
        d.set("activation", XpcValue::array({XpcValue::real(boxed->fields[0]), XpcValue::real(boxed->fields[1])}));
    const auto headingLevel = element.accessibilityAttributeValue("AXHeadingLevel");
    if (const auto* n = headingLevel.number(); n && integerValue(*n) > 0) d.set("headingLevel", numberValueOf(*n));
    const auto url = element.accessibilityAttributeValue("AXURL");
    if (const auto* u = std::get_if<AccessibilityValue::Url>(&url.value))
        d.set("url", XpcValue::string(u->absoluteString));
    else if (auto t = textOf(url))
        d.set("url", XpcValue::string(*t));
    return r;
}

std::vector<ElementPtr> elementsOf(const AccessibilityValue& value) {
    std::vector<ElementPtr> out;
    if (const auto* array = value.array())
        for (const auto& member : *array)
            if (auto e = member.element()) out.push_back(std::move(e));
    return out;
}

// Whether a comes before b by frame position: by y when the y values differ
// by more than a point, else by x when the x values do.
bool framePrecedes(const Rect& a, const Rect& b) {
    if (std::fabs(a.origin.y - b.origin.y) > 1) return a.origin.y < b.origin.y;
    if (std::fabs(a.origin.x - b.origin.x) > 1) return a.origin.x < b.origin.x;
    return false;
}

// A stable insertion sort by frame position: the comparison's tolerance
// makes it no strict weak order, which the standard sorts require.
template <class T, class FrameOf>
void sortByFramePosition(std::vector<T>& items, FrameOf frameOf) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && framePrecedes(frameOf(items[i]), frameOf(items[j - 1]))) --j;
        if (j != i) {
            T moving = std::move(items[i]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(j), std::move(moving));
        }
    }
}

// ---- The traversal

class Traversal {
public:
    Traversal(AccessibilityTranslation& translation, AccessibilityRead& read, std::string token, std::int64_t limit,
              bool focusEngine)
        : translation_(translation), read_(read), token_(std::move(token)), limit_(limit), focusEngine_(focusEngine) {}

    // The dictionaries, or nothing with the error set.
    std::optional<std::vector<XpcValue>> run(std::int64_t* truncated, std::optional<PlatformError>* error) {
        auto front = translation_.frontmostApplication(0, token_);
        if (front) front->setBridgeDelegateToken(token_);
        if (front) app_ = translation_.macPlatformElement(front);
        if (read_.timedOut) {
            setError(error, 3, "the simulator didn't answer");
            return std::nullopt;
        }
        if (!app_) {
            setError(error, 2, "the simulator named no app in front");
            return std::nullopt;
        }
        if (auto t = app_->translation()) appPid_ = t->pid();
        stack_.push_back({app_, -1, 0});
        visit();

        if (readOn()) {
            appFrame_ = rectOf(result_.front().find("frame"));
            auto roots = disconnectedRoots();
            for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack_.push_back({*it, 0, 1});
            visit();
        }
        if (focusEngine_ && readOn()) {
            if (auto focused = app_->accessibilityAttributeValue("AXFocusedUIElement").element()) {
                setToken(focused, token_);
                auto key = keyOf(focused);
                if (key && !seen_.count(*key) && !sameElement(focused, app_)) {
                    stack_.push_back({focused, 0, 1});
                    visit();
                }
            }
        }
        if (truncated) *truncated = skipped_ + static_cast<std::int64_t>(stack_.size());
        if (read_.timedOut) {
            setError(error, 3, "the simulator stopped answering");
            return std::nullopt;
        }
        return std::move(result_);
    }

private:
    struct Work {
        ElementPtr element;
        std::int64_t parent;
        std::int64_t depth;
    };

    // The read goes on to its later steps: not timed out, and it holds at
    // least one and fewer than the limit elements.
    bool readOn() const {
        const auto n = static_cast<std::int64_t>(result_.size());
        return !read_.timedOut && n >= 1 && n < limit_;
    }

    bool mayHitTest() const { return !read_.timedOut && read_.hitTestsLeft >= 1; }

    // Spends one hit test at `p`: the element there, token set.
    ElementPtr hitTest(Point p) {
        --read_.hitTestsLeft;
        auto object = translation_.objectAtPoint(p, 0, token_);
        if (!object) return nullptr;
        object->setBridgeDelegateToken(token_);
        return translation_.macPlatformElement(object);
    }

    ElementPtr parentOf(const ElementPtr& element) {
        auto parent = element->accessibilityAttributeValue(parentAttribute).element();
        setToken(parent, token_);
        return parent;
    }

    void visit() {
        while (!stack_.empty()) {
            if (read_.timedOut) return;
            Work work = std::move(stack_.back());
            stack_.pop_back();
            if (static_cast<std::int64_t>(result_.size()) >= limit_) {
                ++skipped_;
                continue;
            }
            setToken(work.element, token_);
            if (auto key = keyOf(work.element)) {
                if (seen_.count(*key)) continue;
                seen_.insert(*key);
            }
            auto reading = readElement(*work.element);
            if (work.parent >= 0) reading.dictionary.set("parent", XpcValue::int64(work.parent));
            reading.dictionary.set("depth", XpcValue::int64(work.depth));
            if (result_.empty())
                if (auto t = work.element->translation()) reading.dictionary.set("pid", XpcValue::int64(t->pid()));
            const auto index = static_cast<std::int64_t>(result_.size());
            result_.push_back(std::move(reading.dictionary));

            auto childrenValue = work.element->accessibilityAttributeValue(childrenAttribute);
            const auto* array = childrenValue.array();
            std::vector<ElementPtr> children = elementsOf(childrenValue);
            if ((!array || array->empty()) && index > 0 && reading.role && mayHoldElements(*reading.role) &&
                reading.frame && reading.frame->size.width >= 40 && reading.frame->size.height >= 40)
                children = childrenByHitTesting(work.element, *reading.frame);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack_.push_back({*it, index, work.depth + 1});
        }
    }

    std::vector<ElementPtr> childrenByHitTesting(const ElementPtr& container, const Rect& frame) {
        if (!translation_.answersObjectAtPoint()) return {};
        // Clipped to the application's frame as its dictionary gives it.
        const Rect appFrame = rectOf(result_.front().find("frame"));
        Rect area = frame;
        if (!appFrame.isEmpty()) {
            area = frame.intersection(appFrame);
            if (area.isNull()) return {};
        }
        area = area.standardized();
        const double w = area.size.width, h = area.size.height;
        if (w < 1 || h < 1) return {};
        const bool tall = w <= h;
        const double longSide = tall ? h : w, shortSide = tall ? w : h;
        const auto steps = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(longSide / 22)), 150);
        const int lanes = shortSide > 200 ? 5 : 3;

        std::vector<std::pair<ElementPtr, Rect>> found;
        for (int lane = 0; lane < lanes; ++lane) {
            for (std::int64_t step = 0; step < steps; ++step) {
                if (!mayHitTest()) return sorted(found);
                const double across = (lane + 0.5) * shortSide / lanes;
                const double along = std::min(static_cast<double>(step) * 22 + 11, longSide - 1);
                const Point p{area.origin.x + (tall ? across : along), area.origin.y + (tall ? along : across)};
                bool known = false;
                for (const auto& [child, childFrame] : found)
                    if (inside(p, childFrame)) known = true;
                if (known) continue;
                auto hit = hitTest(p);
                if (!hit) continue;
                if (auto child = directChild(hit, container)) {
                    bool already = false;
                    for (const auto& [other, otherFrame] : found)
                        if (sameElement(other, child)) already = true;
                    if (!already) found.emplace_back(child, child->accessibilityFrame());
                }
            }
        }
        return sorted(found);
    }

    static std::vector<ElementPtr> sorted(std::vector<std::pair<ElementPtr, Rect>>& found) {
        sortByFramePosition(found, [](const auto& item) { return item.second; });
        std::vector<ElementPtr> out;
        for (auto& [child, frame] : found) out.push_back(child);
        return out;
    }

    // The element on the way up from a hit (itself and at most seven
    // ancestors) whose parent is the container; null when the climb meets
    // the container itself or runs out of parents first.
    ElementPtr directChild(ElementPtr element, const ElementPtr& container) {
        for (int looked = 0; looked < 8 && element; ++looked) {
            setToken(element, token_);
            if (sameElement(element, container)) return nullptr;
            auto parent = parentOf(element);
            if (!parent) return nullptr;
            if (sameElement(parent, container)) return element;
            element = std::move(parent);
        }
        return nullptr;
    }

    bool belongsToSystemShell(const ElementPtr& element) {
        auto translation = element->translation();
        if (!translation) return false;
        const auto pid = translation->pid();
        if (pid == appPid_ || pid <= 0) return false;
        auto path = ProcessList::machine().executablePath(pid);
        return path && (path->find("/SpringBoard.app/") != std::string::npos ||
                        path->find("/PineBoard.app/") != std::string::npos);
    }

    std::vector<ElementPtr> disconnectedRoots() {
        if (!translation_.answersObjectAtPoint() || appFrame_.isEmpty()) return {};
        const Rect app = appFrame_.standardized();
        const auto rows = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(app.size.height / 44)), 60);
        std::set<std::string> rootKeys;
        std::vector<Rect> rootFrames;
        std::vector<std::pair<ElementPtr, Rect>> roots;
        for (std::int64_t row = 0; row < rows && mayHitTest(); ++row) {
            for (int column = 0; column < 3 && mayHitTest(); ++column) {
                const Point p{app.origin.x + (2.0 * column + 1) * app.size.width / 6,
                              app.origin.y + 22 + static_cast<double>(row) * 44};
                bool known = false;
                for (const auto& f : rootFrames)
                    if (inside(p, f)) known = true;
                if (known) continue;
                auto hit = hitTest(p);
                if (!hit || seen_.count(keyOf(hit).value_or("")) || sameElement(hit, app_)) continue;
                auto candidate = rootFrom(hit, rootKeys);
                if (!candidate) continue;
                auto key = keyOf(candidate);
                if (!key || rootKeys.count(*key)) continue;
                rootKeys.insert(*key);
                const bool shell = belongsToSystemShell(candidate);
                const Rect frame = candidate->accessibilityFrame();
                const double area = std::fabs(frame.size.width * frame.size.height);
                const double appArea = app.size.width * app.size.height;
                if (!(focusEngine_ && (area >= 0.9 * appArea || shell))) rootFrames.push_back(frame);
                bool reachable = false;
                for (const auto& child : elementsOf(candidate->accessibilityAttributeValue(childrenAttribute))) {
                    setToken(child, token_);
                    if (auto childKey = keyOf(child); childKey && seen_.count(*childKey)) reachable = true;
                }
                if (!reachable && !shell) roots.emplace_back(candidate, frame);
            }
        }
        if (focusEngine_) sortByFramePosition(roots, [](const auto& item) { return item.second; });
        std::vector<ElementPtr> out;
        for (auto& [root, frame] : roots) out.push_back(root);
        return out;
    }

    // Climbs from a hit to the element with no parent (at most 30 moves);
    // null when the climb reaches what was already read.
    ElementPtr rootFrom(ElementPtr element, const std::set<std::string>& rootKeys) {
        for (int moves = 0;; ++moves) {
            setToken(element, token_);
            if (moves == 30) return element;
            auto parent = element->accessibilityAttributeValue(parentAttribute).element();
            if (!parent) return element;
            const auto parentKey = keyOf(parent);
            if (sameElement(parent, app_) || (parentKey && seen_.count(*parentKey))) return nullptr;
            if (focusEngine_ && parentKey && rootKeys.count(*parentKey)) return element;
            element = std::move(parent);
        }
    }

    AccessibilityTranslation& translation_;
    AccessibilityRead& read_;
    const std::string token_;
    const std::int64_t limit_;
    const bool focusEngine_;

    ElementPtr app_;
    std::int32_t appPid_ = 0;
    Rect appFrame_;
    std::vector<XpcValue> result_;
    std::set<std::string> seen_;
    std::int64_t skipped_ = 0;
    std::vector<Work> stack_;
};

}  // namespace

std::optional<std::string> TLSimulatorAccessibilityUnavailableReason(const std::shared_ptr<SimulatorPlatform>& platform) {
    // Kept per platform rather than once per process, so a platform that a
    // test installs is judged on its own.
    static std::mutex mutex;
    static auto* answers =
        new std::map<std::weak_ptr<SimulatorPlatform>, std::optional<std::string>, std::owner_less<>>();
    std::lock_guard lock(mutex);
    for (auto it = answers->begin(); it != answers->end();)
        it = it->first.expired() ? answers->erase(it) : std::next(it);
    if (auto it = answers->find(platform); it != answers->end()) return it->second;
    std::optional<std::string> reason;
    // A platform that can't hand out a translator at all lacks the
    // translation framework.
    if (auto caught = catchPlatformException([&] { reason = missingPiece(platform->accessibilityTranslation()); }))
        reason = "AccessibilityPlatformTranslation didn't load";
    answers->emplace(platform, reason);
    return reason;
}

std::optional<std::vector<XpcValue>> TLReadSimulatorAccessibility(const std::shared_ptr<SimulatorPlatform>& platform,
                                                                  const std::shared_ptr<Device>& device,
                                                                  std::int64_t limit, bool focusEngine,
                                                                  std::int64_t* truncated,
                                                                  std::optional<PlatformError>* error,
                                                                  double requestTimeout) {
    if (truncated) *truncated = 0;
    if (auto reason = TLSimulatorAccessibilityUnavailableReason(platform)) {
        setError(error, 1, *reason);
        return std::nullopt;
    }
    auto& translation = platform->accessibilityTranslation();
    RegisteredRead registered(translation, device, requestTimeout);
    std::optional<std::vector<XpcValue>> result;
    if (auto caught = catchPlatformException([&] {
            Traversal traversal(translation, *registered.read, registered.token, limit, focusEngine);
            result = traversal.run(truncated, error);
        })) {
        setError(error, 4, exceptionText(*caught));
        return std::nullopt;
    }
    return result;
}

std::int32_t TLSimulatorFrontmostProcess(const std::shared_ptr<SimulatorPlatform>& platform,
                                         const std::shared_ptr<Device>& device, std::optional<PlatformError>* error,
                                         double requestTimeout) {
    if (auto reason = TLSimulatorAccessibilityUnavailableReason(platform)) {
        setError(error, 1, *reason);
        return 0;
    }
    auto& translation = platform->accessibilityTranslation();
    RegisteredRead registered(translation, device, requestTimeout);
    std::int32_t pid = 0;
    if (auto caught = catchPlatformException([&] {
            auto front = translation.frontmostApplication(0, registered.token);
            if (registered.read->timedOut)
                setError(error, 3, "the simulator didn't answer");
            else if (front && front->pid() > 0)
                pid = front->pid();
            else
                setError(error, 2, "the simulator named no app in front");
        })) {
        setError(error, 4, exceptionText(*caught));
        return 0;
    }
    return pid;
}

std::optional<std::string> TLSimulatorAccessibilityUnavailableReason() {
    return TLSimulatorAccessibilityUnavailableReason(simulatorPlatform());
}

std::optional<std::vector<XpcValue>> TLReadSimulatorAccessibility(const std::shared_ptr<Device>& device,
                                                                  std::int64_t limit, bool focusEngine,
                                                                  std::int64_t* truncated,
                                                                  std::optional<PlatformError>* error,
                                                                  double requestTimeout) {
    return TLReadSimulatorAccessibility(simulatorPlatform(), device, limit, focusEngine, truncated, error,
                                        requestTimeout);
}

std::int32_t TLSimulatorFrontmostProcess(const std::shared_ptr<Device>& device, std::optional<PlatformError>* error,
                                         double requestTimeout) {
    return TLSimulatorFrontmostProcess(simulatorPlatform(), device, error, requestTimeout);
}

}  // namespace tolvane::priv
