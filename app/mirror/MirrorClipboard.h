#pragma once
// Copy, Paste and Copy Screen of a mirror view, between this computer's
// clipboard and the device. Paste puts the clipboard's text on the device:
// through the device's own clipboard when the engine shares clipboards,
// else by typing it. Copy brings the device's selected text here when the
// engine shares clipboards, else copies the picture of the screen. Copy
// Screen always copies the picture.
//
// Paste and Copy keep their place among the view's other input (through
// its ordered input, after finishing any composition); Copy Screen goes at
// once. Main thread only; the device work runs through the session.
//
//   MirrorClipboard clipboard(session, HostPasteboard::general(), desktopClipboardText,
//                             [this] { inputMethod_->finishComposition(); },
//                             [this](auto action) { orderedInput().submit(std::move(action)); });
//   clipboard.paste();
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class DeviceEngine;
class DeviceSession;
class HostPasteboard;

// The desktop clipboard's text; none when it holds no text (an image only)
// or there is no application.
std::optional<std::string> desktopClipboardText();

class MirrorClipboard {
  public:
    using Action = std::function<void()>;
    struct Hooks {
        // The text on this computer's clipboard, if any.
        std::function<std::optional<std::string>()> clipboardText;
        // Commits and sends the view's composition before the clipboard
        // action.
        std::function<void()> finishComposition;
        // Carries an input action out in its turn (the ordered input's
        // submit); none runs it at once.
        std::function<void(Action)> submit;
    };

    // `pasteboard` is where copies go (the general pasteboard).
    MirrorClipboard(std::shared_ptr<DeviceSession> session, std::shared_ptr<HostPasteboard> pasteboard, Hooks hooks);

    // Whether the engine shares its clipboard with this computer.
    static bool sharesClipboard(const DeviceEngine& engine);

    void paste();
    void copy();
    void copyScreen();

    // Copied device text onto the pasteboard; none or empty shows the
    // notice that there was nothing to copy.
    static void storeCopiedText(DeviceSession& session, HostPasteboard& pasteboard,
                                const std::optional<std::string>& text);

  private:
    void submit(Action action);

    std::shared_ptr<DeviceSession> session_;
    std::shared_ptr<HostPasteboard> pasteboard_;
    Hooks hooks_;
};

}  // namespace tolvane
