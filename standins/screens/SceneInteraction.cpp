#include "screens/SceneInteraction.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/Text.h"

namespace tolvane::screens {

Point dragStart(Point down, Point past) {
    const double moved = std::hypot(past.x - down.x, past.y - down.y);
    const double share = moved > dragDistance ? dragDistance / moved : 1;
    return {down.x + (past.x - down.x) * share, down.y + (past.y - down.y) * share};
}

double draggedScroll(double offset, Point from, Point to, double most) {
    return std::clamp(offset - (to.y - from.y), 0.0, most);
}

ActionEffect SceneInteraction::perform(const ActionDefinition& action, const ElementDefinition& element,
                                       AppState& state, std::string& focus, double fraction) {
    using Type = ActionDefinition::Type;
    ActionEffect effect;
    switch (action.type) {
        case Type::set: {
            auto& value = state[action.state];
            if (action.from == "touchX")
                value = std::clamp(fraction, 0.0, 1.0);
            else if (action.add && std::holds_alternative<double>(value))
                value = std::get<double>(value) + *action.add;
            else if (action.value)
                value = *action.value;
            break;
        }
        case Type::toggle: {
            auto* on = std::get_if<bool>(&state[action.state]);
            if (!on) break;
            if (!*on || action.title.empty()) {
                *on = !*on;
                break;
            }
            // Going off asks first; the alert's confirming button turns it off.
            effect.kind = ActionEffect::Kind::alert;
            effect.title = action.title;
            effect.buttons = action.buttons;
            const auto confirm = std::find(action.buttons.begin(), action.buttons.end(), action.confirm);
            effect.confirmButton = static_cast<int>(confirm - action.buttons.begin());
            effect.confirmState = action.state;
            break;
        }
        case Type::focus:
            if (focus == element.id) break;
            // Another field: nothing of it is selected yet.
            focus = element.id;
            endEditing();
            effect.kind = ActionEffect::Kind::focused;
            break;
        case Type::navigate:
            effect.kind = ActionEffect::Kind::navigate;
            effect.target = action.screen;
            break;
        case Type::launch:
            effect.kind = ActionEffect::Kind::launch;
            effect.target = action.bundleID;
            break;
        case Type::alert:
            effect.kind = ActionEffect::Kind::alert;
            effect.title = action.title;
            effect.buttons = action.buttons;
            break;
        case Type::zoom:  // two fingers work it, not a tap
        case Type::none:
            break;
    }
    return effect;
}

void SceneInteraction::endEditing() {
    selected_ = false;
    pendingAccent_.reset();
}

void SceneInteraction::type(std::string& field, std::string_view text) {
    // Nothing typed (an empty pasteboard) leaves the selection in place.
    if (text.empty()) return;
    if (std::exchange(selected_, false)) field.clear();
    field += text;
}

void SceneInteraction::backspace(std::string& field) {
    if (std::exchange(selected_, false))
        field.clear();
    else if (!field.empty())
        field = text::prefixGraphemes(field, text::graphemeCount(field) - 1);
}

SceneInteraction::KeyboardKey SceneInteraction::onScreenKey(std::string& field, const std::string& typed) {
    if (typed == "shift") return KeyboardKey::shift;
    if (typed == "more") return KeyboardKey::layer;
    if (typed == "return") return KeyboardKey::enter;
    if (typed == "next") return KeyboardKey::none;
    if (typed == "delete") {
        backspace(field);
        return KeyboardKey::deleted;
    }
    type(field, typed);
    return KeyboardKey::typed;
}

SceneInteraction::KeyResult SceneInteraction::key(std::string& field, const KeyPress& press) {
    using Kind = KeyPress::Kind;
    using Result = KeyResult::Kind;
    // Whatever comes after a dead key takes its accent or lets it go.
    const auto accent = std::exchange(pendingAccent_, std::nullopt);
    switch (press.kind) {
        case Kind::none:
            return {};
        case Kind::text:
            type(field, accent ? accenting_(accent->usage, press.text) : press.text);
            return {Result::edited};
        case Kind::deadKey:
            // A second dead key types the first one's accent on its own and waits in its place.
            pendingAccent_ = press;
            if (!accent) return {};
            type(field, accent->text);
            return {Result::edited};
        case Kind::enter:
            return {Result::enter};
        case Kind::backspace:
            // Delete after a dead key takes the accent back, not a character.
            if (accent || (field.empty() && !selected_)) return {};
            backspace(field);
            return {Result::edited};
        case Kind::selectAll:
            selected_ = !field.empty();
            return {};
        case Kind::copy:
            if (!selected_) return {};
            return {Result::unchanged, field};
        case Kind::cut: {
            if (!selected_) return {};
            KeyResult cut{Result::edited, std::exchange(field, {})};
            selected_ = false;
            return cut;
        }
        case Kind::paste:
            return {Result::paste};
    }
    return {};
}

bool SceneInteraction::keyInto(std::string& field, const KeyPress& press, const KeyActions& actions) {
    const auto result = key(field, press);
    if (result.copied && actions.copy) actions.copy(*result.copied);
    switch (result.kind) {
        case KeyResult::Kind::unchanged:
            return false;
        case KeyResult::Kind::edited:
            return true;
        case KeyResult::Kind::enter:
            actions.enter();
            return true;
        case KeyResult::Kind::paste:
            return actions.paste();
    }
    return false;
}

}  // namespace tolvane::screens
