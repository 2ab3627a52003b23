#pragma once
// A scripted engine whose screen a test changes as taps arrive, for the
// checks that a tap moved the cursor: every tap is recorded and then hands
// the screen to `onTap`, which may move the focus (and makes a newer
// reading); a newer reading is the screen when it changed since the one
// given, unless `newer` answers instead. It takes composed text as a
// simulator that routes keyboards does, unless `composed` is false.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "support/ScreenTextEngine.h"
#include "typing/KeyboardRouting.h"

namespace tolvane::testing {

class FocusEngine : public ScreenTextEngine, public KeyboardRouting {
public:
    using ScreenTextEngine::ScreenTextEngine;

    bool composed = true;
    std::function<void(AccessibilityTree& screen)> onTap;
    std::function<std::optional<AccessibilityTree>(const AccessibilityTree& than)> newer;

    void setScreen(AccessibilityTree screen) {
        std::lock_guard guard(mutex_);
        screen_ = std::move(screen);
    }
    AccessibilityTree screen() const {
        std::lock_guard guard(mutex_);
        return screen_;
    }

    AccessibilityTree accessibilityTree(bool) override {
        ++treeReads;
        return screen();
    }
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double) override {
        if (newer) return newer(than);
        auto now = screen();
        if (now.generation > than.generation) return now;
        return std::nullopt;
    }
    void tap(NormalizedPoint point) override {
        ScreenTextEngine::tap(point);
        std::lock_guard guard(mutex_);
        if (!onTap) return;
        onTap(screen_);
        ++screen_.generation;
    }

    // KeyboardRouting: typing itself is not what these tests look at.
    void typeWithoutKeyboard(const std::string&) override {}
    bool routesKeyboards() const override { return composed; }
    bool takesComposedText() const override { return composed; }
    std::optional<KeyboardRoute> keyboardRoute() override { return std::nullopt; }
    void type(const std::string&, const KeyboardLayout&) override {}
    using ScreenTextEngine::type;

private:
    mutable std::mutex mutex_;
    AccessibilityTree screen_;
};

}  // namespace tolvane::testing
