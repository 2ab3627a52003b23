/*
 * Gives a TV's laid-out scene its one focused item and works out which item an arrow leads to.
 * apply() marks the focus in a fresh scene from the key it remembers; move() reads that mark back,
 * picks a neighbour and changes only the remembered key. The mark itself therefore moves when the
 * next scene is laid out and handed to apply(). Both draw their candidates from the same filter,
 * which lets an open Control Center or an alert shut out the items beneath it.
 */
#include "TVFocus.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::simdevice {

namespace {

constexpr std::uint64_t focusButtonTrait = 1ull << 0;  // the button trait
constexpr std::uint64_t focusTextTrait = 1ull << 6;    // the static text trait

bool takesFocus(const SceneItem& item) {
    using Kind = SceneItem::Kind;
    switch (item.kind) {
        case Kind::back: case Kind::button: case Kind::switchControl: case Kind::slider: case Kind::textField:
        case Kind::icon: case Kind::alertButton:
            return true;
        default:
            return false;
    }
}

// The items that may take the focus now, top row first, then from the left.
std::vector<int> focusable(const Scene& scene) {
    std::vector<int> out;
    // Control Center counts as open when the last item is Power Off, so addControlCenter() has to
    // push that item last and nothing may be appended after it.
    const bool controlCenter = !scene.items.empty() && scene.items.back().key == powerOffKey;
    for (int i = 0; i < static_cast<int>(scene.items.size()); ++i) {
        const auto& item = scene.items[i];
        if (!takesFocus(item)) continue;
        if (controlCenter ? item.key != powerOffKey
                          : scene.alert >= 0 && item.kind != SceneItem::Kind::alertButton)
            continue;
        out.push_back(i);
    }
    // Tops are compared exactly, so an item at 100.5 comes after one at 100 however far left it
    // is. Items with the same corner keep their scene order.
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        const Rect& x = scene.items[a].frame;
        const Rect& y = scene.items[b].frame;
        return x.minY() != y.minY() ? x.minY() < y.minY() : x.minX() < y.minX();
    });
    return out;
}

// Control Center: a panel at the right over everything, with its one item.
void addControlCenter(Scene& scene) {
    using Kind = SceneItem::Kind;
    // On a 1920 by 1080 scene the panel starts at x 1360 and measures 500 by 960, which leaves 60
    // free above, below and at the right.
    const Rect panel(scene.size.width - 560, 60, 500, std::max(0.0, scene.size.height - 120));
    scene.items.push_back(sceneItem(Kind::alert, -1, "controlCenter", "AXGroup", "Control Center", 19, 0, panel));
    const int parent = static_cast<int>(scene.items.size()) - 1;
    scene.items.push_back(sceneItem(Kind::alertTitle, parent, "controlCenter/title", "AXStaticText", "Control Center",
                                    48, focusTextTrait,
                                    Rect(panel.minX() + 40, panel.minY() + 30, panel.width() - 80, 60)));
    auto powerOff = sceneItem(Kind::button, parent, powerOffKey, "AXButton", "Power Off", 9, focusButtonTrait,
                              Rect(panel.minX() + 40, panel.minY() + 120, panel.width() - 80, 100));
    powerOff.identifier = "PowerOff";
    scene.items.push_back(std::move(powerOff));
}

}  // namespace

std::optional<RemoteKey> remoteKey(std::uint32_t usageCode) {
    switch (usageCode) {
        case 0x4F: return RemoteKey::right;
        case 0x50: return RemoteKey::left;
        case 0x51: return RemoteKey::down;
        case 0x52: return RemoteKey::up;
        case 0x28: return RemoteKey::select;
        case 0x29: return RemoteKey::back;
        default: return std::nullopt;
    }
}

void TVFocus::apply(Scene& scene) {
    scene.focusEngine = true;
    if (scene.locked) {
        if (!scene.items.empty()) scene.items[0].label = tvShellName;
        return;
    }
    // This appends items on each call, so the scene must be freshly laid out, and it has to come
    // before focusable() looks at the last item.
    if (controlCenter_) addControlCenter(scene);
    const auto candidates = focusable(scene);
    if (candidates.empty()) return;  // the focus comes back where it was when its element does
    auto kept = std::find_if(candidates.begin(), candidates.end(), [&](int i) { return scene.items[i].key == key_; });
    const int chosen = kept == candidates.end() ? candidates.front() : *kept;
    // The fallback is remembered too: once an alert's button has taken the focus, the item focused
    // before it is forgotten.
    key_ = scene.items[chosen].key;
    scene.items[chosen].focused = true;
}

int TVFocus::focusedItem(const Scene& scene) {
    for (int i = 0; i < static_cast<int>(scene.items.size()); ++i)
        if (scene.items[i].focused) return i;
    return -1;
}

bool TVFocus::move(const Scene& scene, RemoteKey arrow) {
    const int from = focusedItem(scene);
    if (from < 0) return false;
    const Rect& a = scene.items[from].frame;
    // Elements level with the focused one (overlapping it across the
    // arrow's direction) come first, the nearest of them; else the nearest
    // anywhere that way, distance across counting double.
    int best = -1;
    bool bestLevel = false;
    double bestScore = 0;
    for (int i : focusable(scene)) {
        if (i == from) continue;
        const Rect& b = scene.items[i].frame;
        const bool horizontal = arrow == RemoteKey::left || arrow == RemoteKey::right;
        const double sign = arrow == RemoteKey::right || arrow == RemoteKey::down ? 1 : -1;
        const double along = sign * (horizontal ? b.midX() - a.midX() : b.midY() - a.midY());
        const double across = std::fabs(horizontal ? b.midY() - a.midY() : b.midX() - a.midX());
        const bool level = horizontal ? b.minY() < a.maxY() && b.maxY() > a.minY()
                                      : b.minX() < a.maxX() && b.maxX() > a.minX();
        // Drops whatever lies behind or has its centre less than half a point ahead.
        if (along < 0.5) continue;
        const double score = level ? along + across : along + 2 * across;
        // A level item wins even with the worse score: 500 straight ahead (score 500) beats one
        // 100 ahead and 150 aside (100 + 2 * 150 = 400).
        if (best < 0 || (level && !bestLevel) || (level == bestLevel && score < bestScore)) {
            best = i;
            bestLevel = level;
            bestScore = score;
        }
    }
    if (best < 0) return false;
    key_ = scene.items[best].key;
    return true;
}

}  // namespace tolvane::simdevice
