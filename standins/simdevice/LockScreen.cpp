/*
 * Keeps the lock's state and draws it. DeviceLock moves between nothing shown, the Lock Screen and
 * the keypad as Home, keys and sleep come in, and records in its LockView what may be seen.
 * layoutLockScreen builds the scene items from that view alone, so the entry's text never reaches
 * the scene, only its length.
 */
#include "LockScreen.h"

#include <algorithm>

#include <fmt/format.h>

#include "Scene.h"

namespace tolvane::simdevice {

namespace {

// Indexed by the digit itself; 0 and 1 carry no letters.
constexpr const char* keypadLetters[] = {"", "", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};

// True for an empty string as well; submitsItself tests the length first.
bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares without stopping at the first difference.
bool samePasscode(const std::string& a, const std::string& b) {
    // A length difference is recorded up front, because the shorter string is padded with zeros
    // below and a trailing zero byte would otherwise compare equal.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

}  // namespace

// Starts afresh with an empty entry and no failed attempts, but leaves what is shown as it is.
// Slots is set only for a passcode that submits itself.
void DeviceLock::setPasscode(std::optional<std::string> passcode) {
    passcode_ = std::move(passcode);
    entry_.clear();
    view_.entered = 0;
    view_.slots = submitsItself() ? passcode_->size() : 0;
    view_.failedAttempts = 0;
}

// The count of failed attempts stays, so locking again does not clear it.
void DeviceLock::lockNow() {
    entry_.clear();
    view_.entered = 0;
    view_.shown = LockView::Shown::lockScreen;
}

void DeviceLock::sleep() {
    if (passcode_) lockNow();
}

// False means that nothing was showing and Home is left to the caller. The keypad takes Home
// without changing.
bool DeviceLock::home() {
    switch (view_.shown) {
        case LockView::Shown::none:
            return false;
        case LockView::Shown::lockScreen:
            view_.shown = passcode_ ? LockView::Shown::keypad : LockView::Shown::none;
            return true;
        case LockView::Shown::keypad:
            return true;
    }
    return false;
}

void DeviceLock::enter(const std::string& character) {
    if (view_.shown != LockView::Shown::keypad || !passcode_) return;
    entry_ += character;
    view_.entered = entry_.size();
    // With passcode "1234", the fourth character triggers the check and no Return is needed.
    if (submitsItself() && entry_.size() >= passcode_->size()) check();
}

void DeviceLock::deleteOrCancel() {
    if (view_.shown != LockView::Shown::keypad) return;
    if (entry_.empty()) {
        view_.shown = LockView::Shown::lockScreen;
        return;
    }
    entry_.pop_back();
    view_.entered = entry_.size();
}

void DeviceLock::submit() {
    // Return on an empty entry is ignored, so it does not count as a failed attempt.
    if (view_.shown == LockView::Shown::keypad && passcode_ && !entry_.empty()) check();
}

// Needs a passcode to be set, which both callers test first. The entry is emptied whether or not
// it was right, so the next try starts from nothing.
void DeviceLock::check() {
    const bool right = samePasscode(entry_, *passcode_);
    entry_.clear();
    view_.entered = 0;
    if (right) {
        view_.shown = LockView::Shown::none;
        view_.failedAttempts = 0;
    } else {
        ++view_.failedAttempts;
    }
}

// True for "1234" and "123456"; "12345" and "12a4" wait for submit().
bool DeviceLock::submitsItself() const {
    return passcode_ && (passcode_->size() == 4 || passcode_->size() == 6) && allDigits(*passcode_);
}

// Every state other than lockScreen is drawn as the keypad, so call this only while something is
// shown. Items are appended to the scene's list, after those already there.
void layoutLockScreen(Scene& scene, const LockView& view) {
    using Kind = SceneItem::Kind;
    const double w = scene.size.width, h = scene.size.height;
    auto text = [&](std::string key, std::string label, Rect frame) {
        scene.items.push_back(sceneItem(Kind::lockText, 0, "lock/" + key, "AXStaticText", std::move(label), 48,
                                        traitStaticText, frame));
        return &scene.items.back();
    };
    if (view.shown == LockView::Shown::lockScreen) {
        text("time", scene.statusTime, Rect(0, h * 0.14, w, 80));
        text("open", "Press home to open", Rect(0, h - 110, w, 30));
        return;
    }
    // The keypad: its title, the dots, then four rows of keys.
    const double top = h * 0.32;
    // Keys shrink on short displays: a height of 800 reaches the cap of 94, while 400 gives (400 -
    // 128 - 16) / 4.6, about 55.7. The title, dots and keys are all placed from this step.
    const double step = std::min(94.0, (h - top - 16) / 4.6);
    const double side = step * 0.84;
    text("title", "Enter Passcode", Rect(0, top - step * 1.5, w, 30));
    auto dots = sceneItem(Kind::passcodeDots, 0, "lock/dots", "AXStaticText", "Passcode entry", 48, traitStaticText,
                          Rect(w / 2 - 90, top - step * 1.5 + 34, 180, 24));
    // The value holds one bullet for each unit of the entry's length, never the entry itself.
    for (std::size_t i = 0; i < view.entered; ++i) dots.value += "\u2022";
    dots.dots = {view.entered, view.slots};
    scene.items.push_back(std::move(dots));
    if (view.failedAttempts > 0)
        text("failed",
             view.failedAttempts == 1 ? "1 Failed Passcode Attempt"
                                      : fmt::format("{} Failed Passcode Attempts", view.failedAttempts),
             Rect(0, top - step * 1.5 + 60, w, 24));
    // Takes the key's centre, and the frame is worked out from it. The typed text is the bare
    // digit.
    auto key = [&](int digit, double cx, double cy) {
        auto item = sceneItem(Kind::passcodeKey, 0, fmt::format("lock/key/{}", digit), "AXButton",
                              std::to_string(digit), 9, traitButton, Rect(cx - side / 2, cy - side / 2, side, side));
        item.identifier = fmt::format("passcode-key-{}", digit);
        item.value = keypadLetters[digit];
        item.typed = std::to_string(digit);
        scene.items.push_back(std::move(item));
    };
    // Digit 5 has column (4 % 3) - 1 = 0 and row 4 / 3 = 1, the middle of the second row. Zero is
    // placed separately below 8.
    for (int digit = 1; digit <= 9; ++digit)
        key(digit, w / 2 + ((digit - 1) % 3 - 1) * step * 1.1, top + ((digit - 1) / 3) * step + side / 2);
    const double lastRow = top + 3 * step + side / 2;
    key(0, w / 2, lastRow);
    // The label follows deleteOrCancel: with characters entered it deletes one, with none it goes
    // back to the Lock Screen.
    auto cancel = sceneItem(Kind::lockButton, 0, "lock/delete", "AXButton", view.entered ? "Delete" : "Cancel", 9,
                            traitButton, Rect(w / 2 + step * 1.1 - side / 2, lastRow - 15, side, 30));
    cancel.identifier = "passcode-delete";
    cancel.typed = "delete";
    scene.items.push_back(std::move(cancel));
}

}  // namespace tolvane::simdevice
