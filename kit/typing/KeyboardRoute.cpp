/*
 * Turns a device's keyboard settings into a typing route. The first input mode that types text
 * decides, current keyboards being read before enabled ones; the preferred language steps in when
 * there is no such mode. The deciding mode gives a named layout, US for a Latin layout it can't
 * name, or free text, and the other modes only settle how sure a named layout is and which Latin
 * layouts stay possible.
 */
#include "typing/KeyboardRoute.h"

#include <algorithm>

#include "typing/KeyboardInputMode.h"

namespace tolvane {
namespace {

// The distinct Latin layouts the modes name; nothing once one of them types
// through a Latin layout that can't be named.
std::optional<std::vector<KeyboardLayout>> latinLayoutsOf(const std::vector<KeyboardInputMode>& modes) {
    std::vector<KeyboardLayout> layouts;
    for (const auto& mode : modes) {
        if (KeyboardInputMode::converts(mode.mode)) continue;
        const auto name = mode.hardwareName();
        if (!name) continue;
        // One unnamed layout makes the whole list unusable: nullopt says the candidates are
        // unknown, while an empty list says no mode named one.
        if (*name == "Group-Latin") return std::nullopt;
        auto layout = KeyboardLayout::namedOnIOS(*name);
        if (!layout || !layout->typesLatinLetters()) continue;
        // Layouts compare by id.
        if (std::find(layouts.begin(), layouts.end(), *layout) == layouts.end()) layouts.push_back(std::move(*layout));
    }
    return layouts;
}

}  // namespace

KeyboardRoute routeOf(const DeviceKeyboards& keyboards) {
    std::vector<KeyboardInputMode> typing;
    for (const auto* identifiers : {&keyboards.current, &keyboards.enabled})
        for (const auto& identifier : *identifiers)
            if (auto mode = KeyboardInputMode::parse(identifier); mode && mode->typesText())
                typing.push_back(std::move(*mode));

    KeyboardInputMode deciding;
    std::optional<std::vector<KeyboardLayout>> latin = std::vector<KeyboardLayout>{};
    if (typing.empty()) {
        auto preferred = KeyboardInputMode::preferred(keyboards.languages, keyboards.locale);
        if (!preferred) return {KeyboardRoute::Keys{KeyboardLayout::us(), false, std::nullopt}};
        deciding = std::move(*preferred);
    } else {
        deciding = typing.front();
        latin = latinLayoutsOf(typing);
    }

    const auto keys = deciding.keys();
    switch (keys.kind) {
        case KeyboardInputMode::Keys::Kind::someLatinLayout:
            return {KeyboardRoute::Keys{KeyboardLayout::us(), false, std::nullopt}};
        case KeyboardInputMode::Keys::Kind::other:
            return {KeyboardRoute::Free{deciding.name()}};
        case KeyboardInputMode::Keys::Kind::layout:
            break;
    }
    const auto& layout = *keys.layout;
    // Without a current keyboard the deciding mode is just the first enabled one or the language's
    // guess, so the layout is neither sure nor narrowed by a list.
    if (keyboards.current.empty()) return {KeyboardRoute::Keys{layout, false, std::nullopt}};
    // With no typing mode the route rests on the preferred language, and
    // nothing contradicts it.
    const bool sure = std::all_of(typing.begin(), typing.end(), [&](const KeyboardInputMode& mode) {
        // A current US keyboard with a German one also enabled gives sure = false, since the ids
        // differ.
        const auto own = mode.keys();
        return own.kind == KeyboardInputMode::Keys::Kind::layout && own.layout->id() == layout.id();
    });
    return {KeyboardRoute::Keys{layout, sure, std::move(latin)}};
}

}  // namespace tolvane
