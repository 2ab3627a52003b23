#pragma once
// The memory of which keyboard layout each device (and each app that keeps
// its own keyboard: "<udid>#<pid>") turns keys into text with, learned from
// what fields show after known strokes, and kept across runs in the user
// defaults. One shared instance; any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "typing/KeyboardLayout.h"

namespace tolvane {

class UserDefaults;

class KeyboardLayouts {
public:
    // Made on first use with the standard user defaults.
    static KeyboardLayouts& shared();
    // nullptr: nothing is read or saved.
    explicit KeyboardLayouts(std::shared_ptr<UserDefaults> defaults);
    ~KeyboardLayouts();
    KeyboardLayouts(const KeyboardLayouts&) = delete;
    KeyboardLayouts& operator=(const KeyboardLayouts&) = delete;

    // The key's layout: the one learned or saved, else US.
    KeyboardLayout layout(const std::string& key);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
