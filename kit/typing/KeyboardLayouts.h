#pragma once
// The memory of which keyboard layout each device (and each app that keeps
// its own keyboard: "<udid>#<pid>") turns keys into text with, learned from
// what fields show after known strokes, and kept across runs in the user
// defaults. One shared instance; any thread.
//
// Every key starts on US. An observation the key's layout can't explain
// switches it to the first candidate layout that explains every recent one
// (the last 8 are kept); when none explains them together, the older ones
// are taken to be stale. A switch is saved under "keyboardLayouts" (memory
// key → layout id, US never stored), and the script a key's typing came out
// in under "keyboardOtherScripts".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "typing/KeyboardLayout.h"

namespace tolvane {

class UserDefaults;

class KeyboardLayouts {
public:
    // Strokes that were sent and what the field showed for them (what the
    // typing added: the comparison runs from its start).
    struct Typed {
        std::vector<HIDStroke> strokes;
        std::string shows;
        bool operator==(const Typed&) const = default;
    };

    // Made on first use with the standard user defaults.
    static KeyboardLayouts& shared();
    // nullptr: nothing is read or saved.
    explicit KeyboardLayouts(std::shared_ptr<UserDefaults> defaults);
    ~KeyboardLayouts();
    KeyboardLayouts(const KeyboardLayouts&) = delete;
    KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

    // The key's layout: the one learned or saved, else US.
    KeyboardLayout layout(const std::string& key);

    // Records the observation; the new layout when it made the key switch.
    // An observation no candidate explains, even alone, is dropped.
    std::optional<KeyboardLayout> learn(const std::vector<HIDStroke>& strokes, std::string_view shows,
                                        const std::string& key);
    // Records the observation only when the key's layout explains it.
    void note(const std::vector<HIDStroke>& strokes, std::string_view shows, const std::string& key);

    // The strokes for the text when every layout still possible (among
    // `among`, else the candidates) types it with the same strokes; nothing
    // before anything is known of the key.
    std::optional<std::vector<HIDStroke>> sureStrokes(std::string_view text, const std::string& key,
                                                      const std::optional<std::vector<KeyboardLayout>>& among = {});
    // The one plain key that types the character on every candidate that
    // explains the key's observations; nothing without observations.
    std::optional<std::uint16_t> certainKey(std::string_view character, const std::string& key);

    // A layout known from outside (the device's settings, an app's own
    // keyboard): the key types with it from now on, and no layout of the
    // key is ever saved in this process.
    void use(const KeyboardLayout& layout, const std::string& key);
    // The key's layout once it was learned, restored or observed.
    std::optional<KeyboardLayout> knownLayout(const std::string& key);

    // Apps confirmed to type with the key's current layout; a change of the
    // layout makes them unconfirmed again.
    bool isChecked(std::int32_t app, const std::string& key);
    void markChecked(std::int32_t app, const std::string& key);

    // Apps that turned the keys into another script's letters.
    bool typesOtherScript(std::int32_t app, const std::string& key);
    void markOtherScript(std::int32_t app, const std::string& key);

    // The script the key's typing came out in, as the caller named it; saved.
    std::optional<std::string> otherScript(const std::string& key);
    void setOtherScript(const std::string& script, const std::string& key);

    // Everything of the key, saved entries included; per-app keys of the
    // same device stay.
    void forget(const std::string& key);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
