/*
 * Plays the accessibility service of a simulator device out of a tree held in memory. Tests build
 * the tree with add() and may change it between requests. sendAccessibilityRequest() first asks
 * the fault script what becomes of a request, then has respond() build the answer from the tree,
 * and last queues that answer or drops it. The tree, the settings and the counters share one mutex
 * that is not recursive, so respond(), reference() and attributesOf() expect the caller to hold it
 * and take no lock themselves.
 */
#include "ScriptedAccessibilityDevice.h"

#include "foundation/DispatchQueue.h"

namespace tolvane::testing {

using priv::XpcValue;

// Ids start at 1 and are not reused. A parent must have been added before its child: an unknown
// parent id throws std::out_of_range before anything is stored.
std::uint64_t ScriptedAccessibilityDevice::add(ScriptedElement element) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    if (element.parent) elements_.at(*element.parent).children.push_back(id);
    elements_.emplace(id, std::move(element));
    order_.push_back(id);
    return id;
}

// The role is set after `extra` and so wins over an AXRole in it; an empty role leaves `extra` as
// given. The child takes over its parent's pid, while a root keeps the default of 100. No lock is
// held here, because element() and the other add() each take it.
std::uint64_t ScriptedAccessibilityDevice::add(std::optional<std::uint64_t> parent, const std::string& role,
                                               std::optional<Rect> frame, XpcValue extra) {
    ScriptedElement e;
    e.parent = parent;
    e.frame = frame;
    e.attributes = std::move(extra);
    if (!role.empty()) e.attributes.set("AXRole", XpcValue::string(role));
    if (parent) e.pid = element(*parent).pid;
    return add(std::move(e));
}

// The reference stays good while more elements are added, since a std::map does not move its
// entries. The lock ends with the call, though, so changes through the reference must not overlap
// a request.
ScriptedElement& ScriptedAccessibilityDevice::element(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return elements_.at(id);
}

// The id is not checked here. An unknown one throws std::out_of_range later, when the frontmost
// application is asked for.
void ScriptedAccessibilityDevice::setFrontmost(std::optional<std::uint64_t> id) {
    std::lock_guard lock(mutex_);
    frontmost_ = id;
}

void ScriptedAccessibilityDevice::setInlineAttributes(bool on) {
    std::lock_guard lock(mutex_);
    inline_ = on;
}

// `faults` runs with the mutex held, so it must not call back into this device, or it would
// deadlock.
void ScriptedAccessibilityDevice::setFaults(Faults faults, std::chrono::milliseconds lateBy) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
    lateBy_ = lateBy;
}

// Requests whose reply is late or never sent count as well; one that raises does not, since it
// never reaches respond().
int ScriptedAccessibilityDevice::requests(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(kind);
    return it == requests_.end() ? 0 : it->second;
}

std::vector<Point> ScriptedAccessibilityDevice::hitTestPoints() const {
    std::lock_guard lock(mutex_);
    return hitTestPoints_;
}

XpcValue ScriptedAccessibilityDevice::reference(std::uint64_t id) const {
    const auto& e = elements_.at(id);
    auto ref = XpcValue::dictionary({{"pid", XpcValue::int64(e.pid)}, {"objectID", XpcValue::uint64(id)}});
    // With inline attributes on, this and attributesOf() call each other down the tree, so a
    // reference to the root carries the whole subtree.
    if (inline_) ref.set("attributes", attributesOf(id));
    return ref;
}

XpcValue ScriptedAccessibilityDevice::attributesOf(std::uint64_t id) const {
    const auto& e = elements_.at(id);
    XpcValue attributes = e.attributes;
    // The frame travels as x, y, width, height; an element without one gets no AXFrame from here.
    if (e.frame)
        attributes.set("AXFrame", XpcValue::dictionary({{"rect", XpcValue::array({
                                                                     XpcValue::real(e.frame->origin.x),
                                                                     XpcValue::real(e.frame->origin.y),
                                                                     XpcValue::real(e.frame->size.width),
                                                                     XpcValue::real(e.frame->size.height),
                                                                 })}}));
    XpcValue::Array children;
    for (auto child : e.children) children.push_back(XpcValue::dictionary({{"element", reference(child)}}));
    attributes.set("AXChildren", XpcValue::array(std::move(children)));
    if (e.parent) {
        // A parent goes without its attributes, or an inline tree would
        // never end.
        const auto& p = elements_.at(*e.parent);
        attributes.set("AXParent", XpcValue::dictionary({{"element", XpcValue::dictionary({
                                                                          {"pid", XpcValue::int64(p.pid)},
                                                                          {"objectID", XpcValue::uint64(*e.parent)},
                                                                      })}}));
    }
    return attributes;
}

XpcValue ScriptedAccessibilityDevice::respond(const XpcValue& request) {
    const std::string* kind = request["request"].asString();
    if (!kind) return XpcValue::dictionary();
    // Counted before the rest of the request is looked at, so one with an unknown element id or a
    // malformed point still counts.
    ++requests_[*kind];
    if (*kind == "frontmostApplication") {
        if (!frontmost_) return XpcValue::dictionary();
        return XpcValue::dictionary({{"element", reference(*frontmost_)}});
    }
    if (*kind == "attributes") {
        const auto id = request["element"]["objectID"].asUint64();
        if (!id || !elements_.count(*id)) return XpcValue::dictionary();
        return XpcValue::dictionary({{"attributes", attributesOf(*id)}});
    }
    if (*kind == "hitTest") {
        const auto* point = request["point"].asArray();
        if (!point || point->size() != 2) return XpcValue::dictionary();
        const Point p{(*point)[0].asDouble().value_or(0), (*point)[1].asDouble().value_or(0)};
        // Recorded before the search, so points that hit nothing are kept too.
        hitTestPoints_.push_back(p);
        // The element added last that lies under the point.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            // Going backwards lets a child win over its parent, which was added earlier. With a
            // root of 390 by 844 at the origin and then a button at 10, 10 of 100 by 40, the point
            // 20, 20 finds the button and 200, 200 the root.
            const auto& e = elements_.at(*it);
            if (e.hitTestable && e.frame && e.frame->contains(p))
                return XpcValue::dictionary({{"element", reference(*it)}});
        }
        return XpcValue::dictionary();
    }
    return XpcValue::dictionary();
}

void ScriptedAccessibilityDevice::sendAccessibilityRequest(const XpcValue& request,
                                                           std::shared_ptr<DispatchQueue> queue,
                                                           std::function<void(std::optional<XpcValue>)> answer) {
    std::unique_lock lock(mutex_);
    const Reply reply = faults_ ? faults_(request) : Reply::now;
    // Thrown in the caller's own thread, before anything is queued; unwinding releases the lock.
    if (reply == Reply::raise) {
        const std::string* kind = request["request"].asString();
        throw priv::PlatformException("NSInternalInconsistencyException",
                                      "the scripted device refused " + (kind ? *kind : std::string("a request")));
    }
    // The answer is built now, even for a late reply, so it shows the tree as it was when the
    // request came in. For Reply::never it is built and then dropped, which still updates the
    // counters.
    auto response = respond(request);
    const auto lateBy = lateBy_;
    lock.unlock();
    auto deliver = [answer = std::move(answer), response = std::move(response)] { answer(response); };
    if (reply == Reply::now)
        queue->async(std::move(deliver));
    else if (reply == Reply::late)
        queue->asyncAfter(lateBy, std::move(deliver));
}

}  // namespace tolvane::testing
