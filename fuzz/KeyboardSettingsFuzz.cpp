// A device's keyboard settings as the engine reads them, one entry a line:
// the first byte says which list the rest joins ('c' current, 'e' enabled,
// 'l' languages, 'L' the locale). Every identifier reads back to itself
// without its settings, and the route types only through Latin layouts.
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "typing/KeyboardInputMode.h"
#include "typing/KeyboardRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    DeviceKeyboards keyboards;
    const auto text = fuzz::text(data, size);
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::string value(line.substr(1));
        switch (line.front()) {
            case 'c': keyboards.current.push_back(value); break;
            case 'e': keyboards.enabled.push_back(value); break;
            case 'l': keyboards.languages.push_back(value); break;
            case 'L': keyboards.locale = value; break;
            default: break;
        }
        auto mode = KeyboardInputMode::parse(value);
        if (!mode) continue;
        fuzz::check(!mode->mode.empty() && mode->mode.find('@') == std::string::npos, "a mode is a piece without @");
        fuzz::check(mode->hardware != "Automatic", "Automatic names no layout");
        fuzz::check(KeyboardInputMode::parse(mode->mode) == KeyboardInputMode{mode->mode, std::nullopt},
                    "a mode reads back to itself");
        fuzz::check(!mode->name().empty(), "every mode has a name");
        const auto keys = mode->keys();
        fuzz::check((keys.kind == KeyboardInputMode::Keys::Kind::layout) == keys.layout.has_value(),
                    "only keys through a layout carry one");
        fuzz::check(!keys.layout || keys.layout->typesLatinLetters(), "keys go through Latin layouts only");
    }

    const auto route = routeOf(keyboards);
    if (const auto* keys = route.keys()) {
        fuzz::check(keys->layout.typesLatinLetters(), "the route's layout types Latin letters");
        if (keys->among)
            for (std::size_t i = 0; i < keys->among->size(); ++i) {
                fuzz::check((*keys->among)[i].typesLatinLetters(), "the layouts among are Latin");
                for (std::size_t j = 0; j < i; ++j)
                    fuzz::check(!((*keys->among)[i] == (*keys->among)[j]), "the layouts among are distinct");
            }
    }
    return 0;
}
