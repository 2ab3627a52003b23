// A watch's keyboard: a sheet over the whole small screen, as a watch shows
// it when a text field is tapped. Every key is an accessibility element.
#include <array>
#include <cctype>
#include <string_view>

#include "Scene.h"

namespace tolvane::simdevice {

namespace {

// Each layer's rows, top first; characters as UTF-8 texts.
using WatchRows = std::array<std::vector<std::string_view>, 3>;

// The rows are static and their views point at string literals, so the returned reference stays
// valid for the program's life. A character counts as one entry even when it takes several UTF-8
// bytes. The layout divides the width by ten, so the first two rows may hold at most ten entries.
const WatchRows& watchRows(KeyboardPlane plane) {
    static const WatchRows letters{{{"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"},
                                    {"a", "s", "d", "f", "g", "h", "j", "k", "l"},
                                    {"z", "x", "c", "v", "b", "n", "m"}}};
    static const WatchRows digits{{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
                                   {"-", "/", ":", ";", "(", ")", "$", "&", "@", "\""},
                                   {".", ",", "?", "!", "'"}}};
    static const WatchRows symbols{{{"[", "]", "{", "}", "#", "%", "^", "*", "+", "="},
                                    {"_", "\\", "|", "~", "<", ">", "\u20AC", "\u00A3", "\u00A5", "\u2022"},
                                    {".", ",", "?", "!", "'"}}};
    return plane == KeyboardPlane::letters ? letters : plane == KeyboardPlane::digits ? digits : symbols;
}

}  // namespace

// Lays the sheet out from the bottom edge up and appends it to the scene: the text, Done, the
// keyboard group, then its keys. At 200 by 240 points the space row starts at 178, the shift row
// at 140 and the top letters at 72, just under the text, which ends at 64.
void layoutWatchKeyboard(Scene& scene, const UiState& state, const std::string& text, const std::string& placeholder) {
    const double width = scene.size.width, height = scene.size.height;
    const double keyHeight = 34, margin = 4, sideKey = 22;
    const double spaceTop = height - 62;
    const double shiftTop = spaceTop - keyHeight - 4;
    const double keysTop = shiftTop - 2 * keyHeight;

    // The pointer is to the item just appended. Finish with it before the next add, since
    // appending may move the items.
    auto add = [&](SceneItem item) {
        scene.items.push_back(std::move(item));
        return &scene.items.back();
    };
    auto shown = add(sceneItem(SceneItem::Kind::staticText, 0, "watch-keyboard/text", "AXStaticText",
                               text.empty() ? placeholder : text, 48, traitStaticText, Rect(8, 28, width - 88, 36)));
    // The label falls back to the placeholder, but the value stays empty, so the two can be told
    // apart.
    shown->value = text;
    shown->identifier = "watch-keyboard-text";
    auto done = sceneItem(SceneItem::Kind::key, 0, "watch-keyboard/done", "AXButton", "Done", 9, traitButton,
                          Rect(width - 68, 28, 64, 36));
    done.typed = "return";
    // tapOnScreenKey ignores a disabled key, so Done does nothing while the field is empty.
    done.enabled = !text.empty();
    add(std::move(done));

    // Taken before the group is appended, so it is the group's own index, which each key below
    // passes on.
    scene.keyboard = static_cast<int>(scene.items.size());
    add(sceneItem(SceneItem::Kind::keyboard, 0, "watch-keyboard", "AXGroup", "", 19, 0,
                  Rect(0, keysTop, width, height - keysTop)));
    // A touch finds its item again by key, so labels without an identifier must differ within a
    // layer.
    auto key = [&](std::string typed, std::string label, std::string identifier, Rect frame) {
        auto item = sceneItem(SceneItem::Kind::key, scene.keyboard,
                              "watch-keyboard/" + (identifier.empty() ? label : identifier), "AXButton", label, 20,
                              traitKeyboardKey, frame);
        item.identifier = std::move(identifier);
        item.typed = std::move(typed);
        return add(std::move(item));
    };

    const Rect shiftFrame(margin, shiftTop, sideKey, keyHeight);
    const Rect moreFrame(width - margin - sideKey, shiftTop, sideKey, keyHeight);
    const auto& rows = watchRows(state.plane);
    const double unit = (moreFrame.maxX() - shiftFrame.minX()) / 10;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double top = keysTop + static_cast<double>(r) * keyHeight;
        const auto count = static_cast<double>(rows[r].size());
        // The third row shares its line with shift and more and stretches to fill the gap: at
        // width 200, seven letters share 148 points, about 21 each.
        const double w = r == 2 ? (moreFrame.minX() - shiftFrame.maxX()) / count : unit;
        // Shorter rows are centred: nine keys start half a unit in.
        const double start = r == 2 ? shiftFrame.maxX() : shiftFrame.minX() + (10 - count) * unit / 2;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::string character(rows[r][c]);
            // Only letters are a single byte here; the typed text carries the capital too.
            if (state.plane == KeyboardPlane::letters && state.shift)
                character[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(character[0])));
            key(character, character, "", Rect(start + w * static_cast<double>(c), top, w, keyHeight));
        }
    }
    const char* shiftLabel = state.plane == KeyboardPlane::letters  ? "shift"
                             : state.plane == KeyboardPlane::digits ? "symbols"
                                                                    : "numbers";
    auto* shift = key("shift", shiftLabel, "shift", shiftFrame);
    if (state.plane == KeyboardPlane::letters && state.shift) {
        shift->selected = true;
        shift->traits |= traitSelected;
    }
    key("more", state.plane == KeyboardPlane::letters ? "numbers" : "letters", "more", moreFrame);
    key(" ", "space", "", Rect(40, spaceTop, width - 88, keyHeight));
    key("delete", "delete", "delete", Rect(width - 44, spaceTop, 40, keyHeight));
}

}  // namespace tolvane::simdevice
