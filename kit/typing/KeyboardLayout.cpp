/*
 * Models a keyboard layout as four layers of 48 cells plus dead keys, and translates both ways
 * between text and key strokes. Construction checks and copies the rows, registers the dead keys
 * and then derives a map from each character to its cheapest strokes. The finished data is shared
 * as const, so copies of a layout are cheap and a variant such as the ISO one is built as new
 * data. Text becomes strokes through the derived map, or through HIDKeyMap for the layout "US";
 * strokes become text by walking the layers with at most one dead key pending.
 */
#include "typing/KeyboardLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "foundation/Text.h"
#include "typing/HIDKeyMap.h"

namespace tolvane {

namespace {

// Both are positions in keyUsages and have to move with it, since iso() swaps these cells by
// number.
constexpr std::size_t kGraveCell = 43;    // usage 53
constexpr std::size_t kSectionCell = 47;  // usage 100

bool isASCII(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The key under which a character is looked up: its composed form.
std::string characterKey(std::string_view character) {
    // ASCII text is already in composed form, so normalization is skipped for it.
    return isASCII(character) ? std::string(character) : text::nfc(character);
}

std::string scalarText(char32_t c) {
    return characterKey(text::fromUTF32(std::u32string_view(&c, 1)));
}

// The layer number is two bits, 1 for Shift and 2 for Option, so layer 3 is both. layerOf() is the
// inverse.
HIDStroke strokeOf(std::uint16_t usage, int layer) {
    return HIDStroke{usage, (layer & 1) != 0, (layer & 2) != 0};
}

int layerOf(const HIDStroke& s) {
    return (s.option ? 2 : 0) + (s.shift ? 1 : 0);
}

// Keys an ISO keyboard may exchange are used only when nothing else types
// the character.
int keyCost(std::uint16_t usage, int layer) {
    // The surcharge of 4 exceeds the highest layer, 3: a character on usage 53 without modifiers
    // costs 4 and loses to an ordinary key that needs Option and Shift.
    return layer + ((usage == 53 || usage == 100) ? 4 : 0);
}

std::uint16_t isoExchanged(std::uint16_t usage) {
    if (usage == 53) return 100;
    if (usage == 100) return 53;
    return usage;
}

// The keys that type the same on every layout and in every layer.
constexpr std::pair<std::string_view, std::uint16_t> fixedKeys[] = {{"\n", 40}, {"\r", 40}, {"\t", 43}, {" ", 44}};

// What a fixed key types when read back.
std::optional<char32_t> fixedCharacter(std::uint16_t usage) {
    // Return reads back as a newline, so "\r" goes out as key 40 and comes back as "\n".
    switch (usage) {
        case 40:
            return U'\n';
        case 43:
            return U'\t';
        case 44:
            return U' ';
        default:
            return std::nullopt;
    }
}

// Ends the process; it is meant for layout tables that are malformed, not for input at run time.
[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "KeyboardLayout: %s\n", why.c_str());
    std::abort();
}

}  // namespace

// Filled in by the constructor or iso() and shared as const from then on, which is what lets
// copies of a layout point to the same object.
struct KeyboardLayout::Data {
    std::string id;
    std::string name;
    std::array<Cells, 4> layers{};
    std::unordered_map<Stroke, DeadKey, StrokeHash> deadKeys;
    // The dead keys in the order they were listed, so that deriving the key
    // map visits them in a fixed order.
    std::vector<Stroke> deadKeyOrder;
    // Derived from the layers and dead keys by deriveKeys(), with composed characters as keys. It
    // is stale if either changes without a new derivation.
    std::unordered_map<std::string, std::vector<HIDStroke>> keys;

    void addDeadKey(DeadKey key) {
        Stroke stroke{key.usage, key.layer};
        // The first dead key listed for a stroke wins; a repeat enters neither the map nor the
        // order. The stroke is copied out beforehand because the key is moved from here.
        if (deadKeys.emplace(stroke, std::move(key)).second) deadKeyOrder.push_back(stroke);
    }
    void deriveKeys();
};

// The order defines what each cell of a layer row means. keyIndex() is its inverse and must be
// changed along with it.
const std::array<std::uint16_t, 48> KeyboardLayout::keyUsages = {
    4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 100};

// Usages 4 to 39 are consecutive, and the rest are listed one by one, such as 53 at cell 43. The
// keys 40, 43 and 44 have no cell, so text() reads them through fixedCharacter().
std::optional<int> KeyboardLayout::keyIndex(std::uint16_t usage) {
    if (usage >= 4 && usage <= 39) return usage - 4;
    switch (usage) {
        case 45:
            return 36;
        case 46:
            return 37;
        case 47:
            return 38;
        case 48:
            return 39;
        case 49:
            return 40;
        case 51:
            return 41;
        case 52:
            return 42;
        case 53:
            return 43;
        case 54:
            return 44;
        case 55:
            return 45;
        case 56:
            return 46;
        case 100:
            return 47;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint16_t> KeyboardLayout::fixedKey(std::string_view character) {
    for (const auto& fixed : fixedKeys)
        if (fixed.first == character) return fixed.second;
    return std::nullopt;
}

KeyboardLayout::DeadKey KeyboardLayout::DeadKey::make(std::uint16_t usage, int layer,
                                                      std::u32string_view pairs) {
    DeadKey key{usage, layer, {}};
    // The pairs are laid out flat as base, result, base, result: "aáeé" maps a to á and e to é. A
    // leftover last character is ignored, and a repeated base keeps its last result.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) key.composes[pairs[i]] = pairs[i + 1];
    return key;
}

// Works in two passes: single keys first, then dead key sequences, which must beat the single key
// on cost to replace it.
void KeyboardLayout::Data::deriveKeys() {
    struct Way {
        int cost = 0;
        std::vector<HIDStroke> strokes;
    };
    // Plain keys: lower layers first, then earlier cells; a character keeps
    // the first way unless a later one is strictly cheaper.
    std::unordered_map<std::string, Way> plain;
    for (int layer = 0; layer < 4; ++layer) {
        for (std::size_t cell = 0; cell < keyUsages.size(); ++cell) {
            char32_t c = layers[layer][cell];
            std::uint16_t usage = keyUsages[cell];
            // A dead stroke doesn't type its cell's character by itself, so the cell is left out
            // here and the accent is offered below with a space after it.
            if (c == 0 || deadKeys.count(Stroke{usage, layer})) continue;
            int cost = keyCost(usage, layer);
            auto [it, added] = plain.try_emplace(scalarText(c), Way{cost, {strokeOf(usage, layer)}});
            // A character at usage 53 without modifiers enters at cost 4; if layer 2 of an
            // ordinary key has it too, that way costs 2 and replaces it.
            if (!added && cost < it->second.cost) it->second = Way{cost, {strokeOf(usage, layer)}};
        }
    }

    // Bases are looked up in the untouched plain map while results go into the copy. A composed
    // character therefore can't become the base of another, and no sequence grows beyond two
    // strokes.
    auto working = plain;
    auto offer = [&working](std::string character, int cost, std::vector<HIDStroke> strokes) {
        auto it = working.find(character);
        if (it == working.end())
            working.emplace(std::move(character), Way{cost, std::move(strokes)});
        else if (cost < it->second.cost)
            it->second = Way{cost, std::move(strokes)};
    };
    for (const Stroke& stroke : deadKeyOrder) {
        const DeadKey& key = deadKeys.at(stroke);
        auto index = keyIndex(key.usage);
        // A dead key on a usage without a cell, or outside layers 0 to 3, adds no way to type
        // anything.
        if (!index || key.layer < 0 || key.layer > 3) continue;
        char32_t accent = layers[key.layer][*index];
        if (accent == 0) continue;
        HIDStroke dead = strokeOf(key.usage, key.layer);
        int deadCost = keyCost(key.usage, key.layer);
        // Dead key and then space types the bare accent, which is how text() reads the pair back.
        offer(scalarText(accent), deadCost + 5, {dead, HIDStroke{44, false, false}});

        std::vector<std::pair<char32_t, char32_t>> pairs(key.composes.begin(), key.composes.end());
        // At equal cost the first offer stays, so sorting makes the choice between two bases the
        // same on each run.
        std::sort(pairs.begin(), pairs.end());
        for (const auto& pair : pairs) {
            auto base = plain.find(scalarText(pair.first));
            if (base == plain.end()) continue;
            // The added 3 equals the dearest ordinary key, Option with Shift, and only a strictly
            // cheaper way replaces one, so a sequence can't displace it. It can displace usage 53
            // or 100: dead key on layer 2 plus an unshifted base costs 5, less than their 7 on
            // layer 3.
            offer(scalarText(pair.second), deadCost + base->second.cost + 3,
                  {dead, base->second.strokes.front()});
        }
    }

    keys.clear();
    keys.reserve(working.size() + 4);
    for (auto& entry : working) keys.emplace(entry.first, std::move(entry.second.strokes));
    // Written last, so that these characters use their fixed keys even if a layer holds them too.
    for (const auto& fixed : fixedKeys) keys[std::string(fixed.first)] = {HIDStroke{fixed.second, false, false}};
}

KeyboardLayout::KeyboardLayout(std::string id, std::string name,
                               const std::array<std::u32string_view, 4>& rows,
                               const std::vector<DeadKey>& deadKeys) {
    auto data = std::make_shared<Data>();
    data->id = std::move(id);
    data->name = std::move(name);
    for (std::size_t layer = 0; layer < rows.size(); ++layer) {
        // Checked before the copy, which would otherwise run past the row's cells or leave some
        // empty. Sizes count code points, one per cell, and 0 marks a cell that types nothing.
        if (rows[layer].size() != 48)
            stop("layer " + std::to_string(layer) + " of " + data->id + " has " +
                 std::to_string(rows[layer].size()) + " cells, not 48");
        std::copy(rows[layer].begin(), rows[layer].end(), data->layers[layer].begin());
    }
    for (const DeadKey& key : deadKeys) data->addDeadKey(key);
    // Has to follow the dead keys, because the derivation skips their strokes when it collects
    // plain keys.
    data->deriveKeys();
    data_ = std::move(data);
}

KeyboardLayout::KeyboardLayout(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

// This and the accessors below return references into the shared data, valid only while some
// layout still holds it.
const std::string& KeyboardLayout::id() const {
    return data_->id;
}
const std::string& KeyboardLayout::name() const {
    return data_->name;
}
const std::array<KeyboardLayout::Cells, 4>& KeyboardLayout::layers() const {
    return data_->layers;
}
const std::unordered_map<KeyboardLayout::Stroke, KeyboardLayout::DeadKey, KeyboardLayout::StrokeHash>&
KeyboardLayout::deadKeys() const {
    return data_->deadKeys;
}
const std::unordered_map<std::string, std::vector<HIDStroke>>& KeyboardLayout::keys() const {
    return data_->keys;
}

KeyboardLayout KeyboardLayout::iso() const {
    auto data = std::make_shared<Data>();
    // The changed id also steers characterStrokes(): "US+iso" no longer equals "US", so the
    // swapped keys derived below are used instead of HIDKeyMap.
    data->id = data_->id + "+iso";
    data->name = data_->name;
    data->layers = data_->layers;
    // Cells and dead keys must be exchanged together, or a dead key would take its accent from the
    // wrong cell.
    for (Cells& cells : data->layers) std::swap(cells[kGraveCell], cells[kSectionCell]);
    for (const Stroke& stroke : data_->deadKeyOrder) {
        DeadKey key = data_->deadKeys.at(stroke);
        key.usage = isoExchanged(key.usage);
        Stroke moved{isoExchanged(stroke.usage), stroke.layer};
        if (data->deadKeys.emplace(moved, std::move(key)).second) data->deadKeyOrder.push_back(moved);
    }
    // Derived afresh and not copied, because the stored strokes name usages that have just changed
    // places.
    data->deriveKeys();
    return KeyboardLayout(std::shared_ptr<const Data>(std::move(data)));
}

std::optional<std::vector<HIDStroke>> KeyboardLayout::characterStrokes(std::string_view character) const {
    if (data_->id == "US") return HIDKeyMap::strokesFor(character);
    auto it = data_->keys.find(characterKey(character));
    if (it == data_->keys.end()) return std::nullopt;
    return it->second;
}

// All or nothing: one character the layout can't type makes the whole result nothing. Empty text
// gives an empty list, which is a success.
std::optional<std::vector<HIDStroke>> KeyboardLayout::strokes(std::string_view text) const {
    std::vector<HIDStroke> all;
    for (const std::string& character : text::graphemes(text)) {
        auto one = characterStrokes(character);
        if (!one) return std::nullopt;
        all.insert(all.end(), one->begin(), one->end());
    }
    return all;
}

// Demands exactly one stroke without modifiers, so a character that needs Shift, Option or a dead
// key has no shortcut key.
std::optional<std::uint16_t> KeyboardLayout::shortcutKey(std::string_view character) const {
    auto strokes = characterStrokes(character);
    if (!strokes || strokes->size() != 1 || strokes->front().shift || strokes->front().option)
        return std::nullopt;
    return strokes->front().usage;
}

// Capitals aren't tested; the question is whether each letter has a key of its own without
// modifiers.
bool KeyboardLayout::typesLatinLetters() const {
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (!shortcutKey(std::string_view(&letter, 1))) return false;
    }
    return true;
}

std::optional<char32_t> KeyboardLayout::character(std::uint16_t usage, int layer) const {
    auto index = keyIndex(usage);
    // Dead strokes answer nothing here even though their cell holds an accent; deadKeyText() reads
    // that.
    if (!index || layer < 0 || layer > 3 || data_->deadKeys.count(Stroke{usage, layer})) return std::nullopt;
    char32_t c = data_->layers[layer][*index];
    if (c == 0) return std::nullopt;
    return c;
}

std::string KeyboardLayout::deadKeyText(std::uint16_t usage, int layer) const {
    auto index = keyIndex(usage);
    if (!index || layer < 0 || layer > 3) return {};
    char32_t c = data_->layers[layer][*index];
    if (c == 0) return {};
    return text::fromUTF32(std::u32string_view(&c, 1));
}

// A dead key is held back until the next character shows whether it composes. With strict set, a
// stroke that types nothing fails the whole reading; otherwise it is skipped and a held dead key
// keeps waiting.
std::optional<std::string> KeyboardLayout::text(const std::vector<HIDStroke>& typedBy, bool strict) const {
    std::string out;
    const DeadKey* pending = nullptr;
    auto appendScalar = [&out](char32_t c) { out += text::fromUTF32(std::u32string_view(&c, 1)); };
    auto flushPending = [&]() {
        if (pending) out += deadKeyText(pending->usage, pending->layer);
        pending = nullptr;
    };
    for (const HIDStroke& stroke : typedBy) {
        int layer = layerOf(stroke);
        auto dead = data_->deadKeys.find(Stroke{stroke.usage, layer});
        if (dead != data_->deadKeys.end()) {
            // A second dead key doesn't combine with the first: the earlier accent is written out
            // and the new one waits.
            flushPending();
            pending = &dead->second;
            continue;
        }
        // The fixed keys come first and ignore the layer, so space with Shift still reads as a
        // space.
        auto c = fixedCharacter(stroke.usage);
        if (!c) c = character(stroke.usage, layer);
        if (!c) {
            if (strict) return std::nullopt;
            continue;
        }
        if (!pending) {
            appendScalar(*c);
            continue;
        }
        // The space is used up in releasing the accent and isn't written itself.
        if (*c == U' ') {
            flushPending();
            continue;
        }
        auto composed = pending->composes.find(*c);
        if (composed != pending->composes.end()) {
            appendScalar(composed->second);
            pending = nullptr;
        } else {
            // Without a composition both characters appear: an acute dead key followed by x gives
            // the accent and then x.
            flushPending();
            appendScalar(*c);
        }
    }
    flushPending();
    return out;
}

// Shows what text typed with another layout's keys yields on this one: y on US keys comes out as z
// on a German layout.
std::string KeyboardLayout::text(std::string_view typing, const KeyboardLayout& withKeysOf) const {
    std::string out;
    std::vector<HIDStroke> collected;
    auto flush = [&]() {
        if (collected.empty()) return;
        out += text(collected, false).value_or("");
        collected.clear();
    };
    for (const std::string& character : text::graphemes(typing)) {
        if (auto strokes = withKeysOf.characterStrokes(character)) {
            // Strokes are gathered across characters and read together, because a dead key here
            // may compose with the key of the next character.
            collected.insert(collected.end(), strokes->begin(), strokes->end());
        } else {
            // A character the other layout can't type is passed through unchanged. What was
            // gathered has to be written first to keep the order, and that also releases a pending
            // accent.
            flush();
            out += character;
        }
    }
    flush();
    return out;
}

// Brings typed and displayed text to a common form despite automatic punctuation: lower case,
// straight quotes, no special spaces and no space next to a double quote. « Oui » becomes "oui"
// with straight quotes.
std::string KeyboardLayout::normalized(std::string_view original) {
    std::string out;
    for (const std::string& c : text::graphemes(text::lowercased(original))) {
        if (c == "\u00A0" || c == "\u202F" || c == "\u2009") continue;
        if (c == " " && !out.empty() && out.back() == '"') continue;
        if (c == "\u2019" || c == "\u2018")
            out += '\'';
        else if (c == "\u201C" || c == "\u201D" || c == "\u00AB" || c == "\u00BB")
            out += '"';
        else
            out += c;
    }
    std::string collapsed;
    collapsed.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A space before a quote needs a second pass, since the first can't see what follows.
        // Going byte by byte is fine, as the bytes of longer UTF-8 characters are never equal to
        // an ASCII space or quote.
        if (out[i] == ' ' && i + 1 < out.size() && out[i + 1] == '"') continue;
        collapsed += out[i];
    }
    return collapsed;
}

// True when the shown text begins with what the strokes type, after normalizing both: strokes for
// "Hel" explain "hello there".
bool KeyboardLayout::explains(std::string_view shown, const std::vector<HIDStroke>& strokes) const {
    auto typed = text(strokes, true);
    if (!typed) return false;
    std::string expected = normalized(*typed);
    // An empty text would be a prefix of anything, so it explains nothing.
    if (expected.empty()) return false;
    // Compared by whole characters in composed form, so a typed "e" doesn't match the start of a
    // shown "é".
    auto want = text::graphemes(text::nfc(expected));
    auto have = text::graphemes(text::nfc(normalized(shown)));
    // The size test must come first, because std::equal reads as many elements from the second
    // list as the first one has.
    return want.size() <= have.size() && std::equal(want.begin(), want.end(), have.begin());
}

}  // namespace tolvane
