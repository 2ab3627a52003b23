/*
 * Flattens a laid-out scene into a list of accessibility elements and answers lookups over that
 * list. accessibilitySnapshotOf keeps the order of the scene's items, so an element has the same
 * index as its item, and parent and child links are plain indexes into one vector. hitTest follows
 * those links from a root down to the deepest frame under a point. Indexes hold within one
 * snapshot only; the id hashed from an item's key is what carries over to the next.
 */
#include "AccessibilitySnapshot.h"

#include "screens/InterfaceTurns.h"
#include "Scene.h"

namespace tolvane::simdevice {

namespace {

// FNV-1a of the element's stable name: the same element, the same id.
std::uint64_t objectIDFor(const std::string& key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // 0 is not a valid object id, so a key that hashes to 0 gets 1 instead.
    return hash ? hash : 1;
}

bool activates(SceneItem::Kind kind) {
    using Kind = SceneItem::Kind;
    switch (kind) {
        case Kind::back: case Kind::button: case Kind::textField: case Kind::switchControl: case Kind::slider:
        case Kind::icon: case Kind::key: case Kind::alertButton: case Kind::lockButton: case Kind::passcodeKey:
        case Kind::assistiveTouch: case Kind::panelToggle: case Kind::appCard: case Kind::panelButton:
            return true;
        default:
            return false;
    }
}

}  // namespace

const AccessibilityElement* AccessibilitySnapshot::find(std::uint64_t objectID) const {
    auto index = indexOf(objectID);
    return index ? &elements[*index] : nullptr;
}

std::optional<std::size_t> AccessibilitySnapshot::indexOf(std::uint64_t objectID) const {
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].objectID == objectID) return i;
    return std::nullopt;
}

std::optional<std::size_t> AccessibilitySnapshot::hitTest(Point point) const {
    if (elements.empty() || !Rect(0, 0, size.width, size.height).contains(point)) return std::nullopt;
    auto descend = [&](std::size_t at) {
        for (bool deeper = true; deeper;) {
            deeper = false;
            const auto& children = elements[at].children;
            // The last child is tried first, so of two overlapping siblings the later one wins. A
            // child is reached only through its parent: a part that sticks out of the parent's
            // frame is not hit.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (elements[*child].frame.contains(point)) {
                    at = *child;
                    deeper = true;
                    break;
                }
            }
        }
        return at;
    };
    // Roots other than the application lie over it.
    for (std::size_t i = elements.size(); i-- > 1;)
        if (!elements[i].parent && elements[i].frame.contains(point)) return descend(i);
    // The application's own frame isn't tested: any point on the screen that no other root takes
    // ends here.
    return descend(0);
}

AccessibilitySnapshot accessibilitySnapshotOf(const Scene& scene, Size panel, int turns, std::int32_t pid,
                                              std::optional<std::string> bundleID, std::int32_t shellPid) {
    AccessibilitySnapshot snapshot;
    snapshot.bundleID = scene.home || scene.locked ? std::nullopt : std::move(bundleID);
    snapshot.pid = pid;
    snapshot.panelSpace = scene.home || scene.locked;
    snapshot.size = snapshot.panelSpace ? panel : scene.size;
    auto place = [&](const Rect& r) { return snapshot.panelSpace ? panelRect(r, panel, turns) : r; };
    snapshot.elements.reserve(scene.items.size());
    for (const auto& item : scene.items) {
        AccessibilityElement element;
        element.objectID = objectIDFor(item.key);
        // AssistiveTouch's items belong to no app.
        element.pid = item.kind == SceneItem::Kind::assistiveTouch ? 0 : item.shell ? shellPid : pid;
        element.role = item.role;
        element.subrole = item.subrole;
        element.label = item.label;
        element.value = item.value;
        element.identifier = item.identifier;
        element.placeholder = item.placeholder;
        element.frame = place(item.frame);
        element.focused = item.focused;
        element.selected = item.selected;
        element.enabled = item.enabled;
        element.automationType = item.automationType;
        // Traits of 0 leave the optional empty, so the service sends no AXTraits at all.
        if (item.traits) element.traits = item.traits;
        if (activates(item.kind)) element.activationPoint = element.frame.center();
        if (item.parent >= 0) {
            element.parent = static_cast<std::size_t>(item.parent);
            // A parent has to come before its children in the scene's items, because its element
            // is indexed here. The current size is the index this element gets when it is pushed
            // below.
            snapshot.elements[item.parent].children.push_back(snapshot.elements.size());
        }
        if (item.focused) snapshot.focused = snapshot.elements.size();
        snapshot.elements.push_back(std::move(element));
    }
    return snapshot;
}

}  // namespace tolvane::simdevice
