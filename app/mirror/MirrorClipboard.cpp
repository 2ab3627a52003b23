/*
 * Carries text between the desktop clipboard and the device, choosing the route by whether the
 * engine implements clipboard sharing and has it switched on. Paste and a text copy first finish
 * the view's composition, then submit an action that runs the device work through the session.
 * Copied text returns over the main queue to be stored, while a copy without sharing falls back to
 * the picture of the screen.
 */
#include "mirror/MirrorClipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {

namespace {

// Null both for an engine without the interface and for one that has it but isn't sharing now, so
// callers need a single test.
ClipboardSharing* sharingClipboard(DeviceEngine& engine) {
    auto* sharing = dynamic_cast<ClipboardSharing*>(&engine);
    return sharing && sharing->sharesClipboard() ? sharing : nullptr;
}

void clipboardFeature(DeviceSession& session, AnalyticsFeature feature) {
    if (session.featureUsed) session.featureUsed(rawValue(feature));
}

}  // namespace

std::optional<std::string> desktopClipboardText() {
    // The clipboard belongs to QGuiApplication: with no application, or only a QCoreApplication,
    // the cast gives null and the clipboard is never touched.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

MirrorClipboard::MirrorClipboard(std::shared_ptr<DeviceSession> session, std::shared_ptr<HostPasteboard> pasteboard,
                                 Hooks hooks)
    : session_(std::move(session)), pasteboard_(std::move(pasteboard)), hooks_(std::move(hooks)) {}

bool MirrorClipboard::sharesClipboard(const DeviceEngine& engine) {
    const auto* sharing = dynamic_cast<const ClipboardSharing*>(&engine);
    return sharing && sharing->sharesClipboard();
}

void MirrorClipboard::paste() {
    // The text is read at the moment of the paste and travels with the action, so a clipboard
    // change while the action waits its turn doesn't alter what is pasted.
    const auto text = hooks_.clipboardText ? hooks_.clipboardText() : std::nullopt;
    if (!text || text->empty()) return;
    if (hooks_.finishComposition) hooks_.finishComposition();
    // The action owns the session and the text rather than pointing at this object, so it can
    // still run after the clipboard helper is gone.
    submit([session = session_, text = *text] {
        session->clearActionWarning();
        clipboardFeature(*session, AnalyticsFeature::paste);
        auto operation = [text](DeviceEngine& engine) {
            // Sharing is asked of the engine when the operation runs, not when paste() was called.
            if (auto* sharing = sharingClipboard(engine))
                sharing->pasteFromMac(text);
            else
                engine.type(text);
        };
        session->perform(Localization::lookup("paste"), std::string(rawValue(AnalyticsFeature::paste)),
                         session->engine, operation);
    });
}

void MirrorClipboard::copy() {
    if (!sharesClipboard(*session_->engine)) {
        copyScreen();
        return;
    }
    if (hooks_.finishComposition) hooks_.finishComposition();
    submit([session = session_, pasteboard = pasteboard_] {
        session->clearActionWarning();
        clipboardFeature(*session, AnalyticsFeature::copy);
        // The operation refers to its session weakly; if the session ends before the text arrives,
        // the text is dropped and the pasteboard stays as it was.
        std::weak_ptr<DeviceSession> weak = session;
        auto operation = [weak, pasteboard](DeviceEngine& engine) {
            auto* sharing = dynamic_cast<ClipboardSharing*>(&engine);
            if (!sharing) return;
            auto text = sharing->copySelection();
            // The pasteboard and the notice belong to the main thread, so the result is posted
            // there instead of being stored from the operation.
            MainQueue::post([weak, pasteboard, text = std::move(text)] {
                if (auto session = weak.lock()) storeCopiedText(*session, *pasteboard, text);
            });
        };
        session->perform(Localization::lookup("copy"), std::string(rawValue(AnalyticsFeature::copy)),
                         session->engine, operation);
    });
}

void MirrorClipboard::copyScreen() { session_->copyScreen(*pasteboard_); }

void MirrorClipboard::storeCopiedText(DeviceSession& session, HostPasteboard& pasteboard,
                                      const std::optional<std::string>& text) {
    // The pasteboard is cleared only once there is text to replace its contents: an empty copy
    // leaves what the user had there.
    if (text && !text->empty()) {
        pasteboard.clearContents();
        pasteboard.writeString(*text);
        return;
    }
    session.showNotice(Localization::lookup("Nothing to Copy"),
                       Localization::lookup("The device's clipboard has no text: select some first."));
}

void MirrorClipboard::submit(Action action) {
    if (hooks_.submit)
        hooks_.submit(std::move(action));
    else
        action();
}

}  // namespace tolvane
