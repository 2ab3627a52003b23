#pragma once
// Judging a piece of text typed from the Mac on a real iPhone or iPad: what
// its read-back found (the piece as typed, what another candidate layout
// would have typed with the same keys, or letters of another script), and
// what follows from it: the device's keyboard confirmed, its hardware layout
// learned and the piece typed again, or keys given up for the clipboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "accessibility/AccessibilityTree.h"
#include "typing/KeyboardLayout.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

// One other outcome of a piece: what the field would show if the device used
// a candidate layout while the piece's keys were pressed, and what the
// strokes alone type on that candidate.
struct PasteReading {
    std::string full;
    std::string typed;
    bool operator==(const PasteReading&) const = default;
};

// What the field that took a piece shows, judged.
struct PasteRead {
    // The field shows what another candidate layout would have typed.
    struct Other {
        PasteReading reading;
        bool operator==(const Other&) const = default;
    };
    // The keys came out as letters of another script.
    struct OtherScript {
        std::string script;
        bool operator==(const OtherScript&) const = default;
    };
    // The field shows the piece as typed.
    struct Typed {
        bool operator==(const Typed&) const = default;
    };
    using Verdict = std::variant<Other, OtherScript, Typed>;

    Verdict verdict = Typed{};
    std::string shows;                // the field's whole text at the verdict
    std::int64_t length = 0;          // characters at its end that the piece made; 0 when unknown
    std::optional<std::int64_t> app;  // the app in front, from the same reading
    bool knewWas = false;             // the field's text before typing was known
    bool operator==(const PasteRead&) const = default;
};

// The characters of the text, in order, that have a key on the layout.
std::string keyedCharacters(std::string_view text, const KeyboardLayout& layout);

// The app in front of a reading: the first node that carries a process id,
// none when a pid-less application node or the end comes first.
std::optional<std::int64_t> readingApp(const AccessibilityTree& tree);

// Types the piece with the engine's own typing, runs `afterTyping` with it,
// reads it back and judges what the field shows (retyping it, at most twice,
// once the device's layout is learned). True while the following pieces are
// still to be read back. Throws what the engine, `afterTyping` or the key
// presses throw, and the other-script advice when the keys came out in
// another script.
bool typePieceAndRead(const std::string& piece, std::optional<std::int64_t> app,
                      const std::shared_ptr<DeviceEngine>& engine,
                      const std::function<void(const std::string&)>& afterTyping,
                      const std::optional<AccessibilityTree>& tree);

}  // namespace TolvaneTools
}  // namespace tolvane
