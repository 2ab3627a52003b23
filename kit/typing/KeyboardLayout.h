#pragma once
// A hardware keyboard layout: which character each of 48 keys types in each
// of four layers (none, Shift, Option, Shift+Option), its dead keys, and the
// two directions typing needs: a character to the strokes that type it, and
// strokes to the text they type. Also the built-in catalogue of layouts,
// looked up by id or by the name iOS gives a hardware layout.
//
// Layouts are immutable values (copies share their tables) and compare by
// id. A character is one user-perceived character as UTF-8, compared in its
// composed (NFC) form.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/HIDStroke.h"

namespace tolvane {

class KeyboardLayout {
public:
    // A key in a layer: layer = (option ? 2 : 0) + (shift ? 1 : 0).
    struct Stroke {
        std::uint16_t usage = 0;
        int layer = 0;
        bool operator==(const Stroke&) const = default;
    };
    struct StrokeHash {
        std::size_t operator()(const Stroke& s) const noexcept { return (std::size_t(s.usage) << 2) ^ std::size_t(s.layer); }
    };
    struct DeadKey {
        std::uint16_t usage = 0;
        int layer = 0;
        std::unordered_map<char32_t, char32_t> composes;  // base -> composed
        // Alternating base and composed scalars; a later base replaces an
        // earlier one; an odd last scalar is ignored.
        static DeadKey make(std::uint16_t usage, int layer, std::u32string_view pairs);
    };
    // One layer: the character of each key, 0 for none.
    using Cells = std::array<char32_t, 48>;

    // HID usages 4...39, then 45 46 47 48 49 51 52 53 54 55 56 100.
    static const std::array<std::uint16_t, 48> keyUsages;
    static std::optional<int> keyIndex(std::uint16_t usage);
    // The keys that type the same on every layout and in every layer: line
    // feed and carriage return (Return), tab and space; nothing for others.
    static std::optional<std::uint16_t> fixedKey(std::string_view character);

    // Four layer strings of exactly 48 scalars each (U+0000: no character);
    // anything else stops the program.
    KeyboardLayout(std::string id, std::string name, const std::array<std::u32string_view, 4>& rows,
                   const std::vector<DeadKey>& deadKeys);

    const std::string& id() const;
    const std::string& name() const;
    const std::array<Cells, 4>& layers() const;
    const std::unordered_map<Stroke, DeadKey, StrokeHash>& deadKeys() const;
    // The cheapest strokes of each character (keyed by NFC UTF-8).
    const std::unordered_map<std::string, std::vector<HIDStroke>>& keys() const;
    bool operator==(const KeyboardLayout& other) const { return id() == other.id(); }

    // The layout typed through a keyboard whose grave and section keys come
    // out exchanged ("+iso" added to the id).
    KeyboardLayout iso() const;

    // The catalogue.
    static const KeyboardLayout& us();
    static const std::vector<KeyboardLayout>& common();
    static const std::vector<KeyboardLayout>& more();
    // The common layouts, then their ISO variants.
    static const std::vector<KeyboardLayout>& candidates();
    // iOS hardware layout name -> catalogue id.
    static const std::unordered_map<std::string, std::string>& iosNames();
    static std::optional<KeyboardLayout> named(std::string_view id);
    static std::optional<KeyboardLayout> namedOnIOS(std::string_view iosName);

    // Typing: on the layout whose id is "US" the US key map answers; on any
    // other layout, keys().
    std::optional<std::vector<HIDStroke>> characterStrokes(std::string_view character) const;
    // Every character's strokes in order; nothing when any has none.
    std::optional<std::vector<HIDStroke>> strokes(std::string_view text) const;
    // The key that types the character in one plain stroke.
    std::optional<std::uint16_t> shortcutKey(std::string_view character) const;
    // Each of a to z is one stroke without Shift or Option.
    bool typesLatinLetters() const;

    // Reading strokes back.
    std::optional<char32_t> character(std::uint16_t usage, int layer) const;
    std::string deadKeyText(std::uint16_t usage, int layer) const;
    std::optional<std::string> text(const std::vector<HIDStroke>& typedBy, bool strict) const;
    std::string text(std::string_view typing, const KeyboardLayout& withKeysOf) const;
    bool explains(std::string_view shown, const std::vector<HIDStroke>& strokes) const;
    // The comparison form of a text: lower-cased, narrow and no-break
    // spaces dropped, curly quotes and guillemets straight, no spaces
    // around double quotes.
    static std::string normalized(std::string_view text);

private:
    struct Data;
    explicit KeyboardLayout(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> data_;
};

// The catalogue's rows as written in the source: each layer one string of
// 48 scalars, U+0000 for no character.
struct KeyboardLayoutDeadKeyRow {
    std::uint16_t usage = 0;
    int layer = 0;
    std::u32string_view composes;
};
struct KeyboardLayoutRow {
    std::string_view id;
    std::string_view name;
    std::array<std::u32string_view, 4> layers;
    std::vector<KeyboardLayoutDeadKeyRow> deadKeys;
};
namespace KeyboardLayoutCatalog {
// The 52 layouts typing learns among, in their order (US first).
const std::vector<KeyboardLayoutRow>& commonRows();
// The 63 further layouts reached by id or iOS name only.
const std::vector<KeyboardLayoutRow>& moreRows();
}  // namespace KeyboardLayoutCatalog

}  // namespace tolvane
