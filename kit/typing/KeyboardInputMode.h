#pragma once
// One input mode of a device's software keyboards, as the device's settings
// name it ("en_US@sw=QWERTY;hw=Automatic", "ja_JP-Kana@sw=Kana;hw=US",
// "emoji@sw=Emoji", "dictation"), and whether and through which hardware
// layout its keys type the letters they carry.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "typing/KeyboardLayout.h"

namespace tolvane {

struct KeyboardInputMode {
    // The identifier's part before its settings: "en_US", "zh_Hans-Pinyin".
    std::string mode;
    // The layout its "hw=" setting names ("German"); nothing when it names
    // none or "Automatic".
    std::optional<std::string> hardware;

    bool operator==(const KeyboardInputMode&) const = default;

    // How the mode's keys type.
    struct Keys {
        enum class Kind {
            layout,           // through `layout`, which types Latin letters
            someLatinLayout,  // through a Latin layout the catalogue can't name
            other,  // not letter for key, or through a layout that isn't known or isn't Latin
        };
        Kind kind = Kind::other;
        std::optional<KeyboardLayout> layout;  // with Kind::layout only

        static Keys of(KeyboardLayout layout) { return {Kind::layout, std::move(layout)}; }
        static Keys someLatin() { return {Kind::someLatinLayout, std::nullopt}; }
        static Keys none() { return {Kind::other, std::nullopt}; }
        bool operator==(const Keys&) const = default;
    };

    // An identifier → its mode; nothing for an empty identifier or one made
    // only of "@".
    static std::optional<KeyboardInputMode> parse(std::string_view identifier);

    // Dictation and emoji keyboards type no text.
    bool typesText() const;
    Keys keys() const;
    // The mode's language in English ("Japanese"), else the mode itself.
    std::string name() const;
    // The hardware layout name the keys go through: the "hw=" setting, else
    // the automatic layout of the mode or of its part before a hyphen.
    std::optional<std::string> hardwareName() const;

    // Whether a mode turns keys into something other than the letters on
    // them: a transliterating suffix, or a language written in a script
    // other than Latin.
    static bool converts(std::string_view mode);
    // The mode a device with no usable input mode types through, from its
    // first preferred language and, for the region, its locale.
    static std::optional<KeyboardInputMode> preferred(const std::vector<std::string>& languages,
                                                      const std::optional<std::string>& locale);

    // Which hardware layout a mode types with when its "hw=" setting is
    // "Automatic", in the setting's own vocabulary; "Group-Latin" means some
    // layout of Latin letters without naming one.
    static const std::unordered_map<std::string_view, std::string_view>& automaticLayouts();
    // The same entries as a list in ascending byte order of the mode.
    static std::span<const std::pair<std::string_view, std::string_view>> automaticLayoutList();
    // The layout for an input-mode identifier without its "@" part.
    static std::optional<std::string_view> automaticLayout(std::string_view inputMode);
};

}  // namespace tolvane
