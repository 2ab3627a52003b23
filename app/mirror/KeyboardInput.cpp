#include "mirror/KeyboardInput.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <chrono>
#include <cmath>

#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "engine/DeviceEngine.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"
#include "logging/Log.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MacKeyCode.h"
#include "mirror/MirrorClipboard.h"
#include "mirror/MirrorInputMethod.h"
#include "mirror/OrderedDeviceInput.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {

namespace {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DeviceKeyboard::Flags flagsOf(Qt::KeyboardModifiers modifiers) {
    // The computer's Ctrl stands for Command, Alt for Option and Super for
    // Control.
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::MetaModifier),
            modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::ControlModifier)};
}

// A key event that types printing characters and nothing else. Read by
// whole characters: one beyond the basic plane (an emoji) comes as two
// UTF-16 units, neither of which prints on its own.
bool typesAsText(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) return false;
    for (const char32_t c : text.toUcs4())
        if (!QChar::isPrint(c)) return false;
    return true;
}

}  // namespace

KeyboardInput::KeyboardInput(DeviceScreenView& view) : QObject(&view), session_(view.session()) {
    // Text composed with the desktop's input methods is shown over the
    // screen and typed in its turn; an engine that can't take composed text
    // gets keys only.
    QPointer<KeyboardInput> self(this);
    QPointer<DeviceScreenView> shown(&view);
    MirrorInputMethod::Hooks methodHooks;
    methodHooks.type = [self](const std::string& text) {
        if (self) self->orderedInput().type(text);
    };
    methodHooks.pendingText = [self] {
        return self && self->orderedInput_ ? self->orderedInput_->pendingText() : "";
    };
    methodHooks.screenRect = [shown] { return shown ? shown->screenRect() : Rect(); };
    inputMethod_ = new MirrorInputMethod(&view, std::move(methodHooks));
    view.setAttribute(Qt::WA_InputMethodEnabled,
                      session_->engine && MirrorInputMethod::takesComposedText(*session_->engine));
    MirrorClipboard::Hooks clipboardHooks;
    clipboardHooks.clipboardText = desktopClipboardText;
    clipboardHooks.finishComposition = [self] {
        if (self) self->inputMethod_->finishComposition();
    };
    clipboardHooks.submit = [self](MirrorClipboard::Action action) {
        if (self) self->submit(std::move(action));
    };
    clipboard_ =
        std::make_unique<MirrorClipboard>(session_, HostPasteboard::general(), std::move(clipboardHooks));
}

KeyboardInput::~KeyboardInput() {
    // Leaving: nothing stays held on the device.
    if (orderedInput_) {
        orderedInput_->willType = nullptr;
        orderedInput_->didType = nullptr;
        orderedInput_->onChange = nullptr;
    }
    releaseAllKeys();
}

// ---- Ordered input

OrderedDeviceInput& KeyboardInput::orderedInput() {
    if (orderedInput_) return *orderedInput_;
    std::weak_ptr<DeviceSession> weakSession = session_;
    auto engine = session_->engine;
    auto typeText = [engine](const std::string& text, std::function<void(std::exception_ptr)> done) {
        // Typing waits on the device: it runs on a thread of its own and
        // ends on the main thread.
        DispatchQueue::global().async([engine, text, done = std::move(done)] {
            std::exception_ptr error;
            try {
                auto* composed = dynamic_cast<ComposedTextTyping*>(engine.get());
                if (composed && composed->takesComposedText())
                    composed->typeComposedText(text);
                else
                    engine->type(text);
            } catch (...) {
                error = std::current_exception();
            }
            MainQueue::post([done, error] { done(error); });
        });
    };
    auto failed = [weakSession](std::exception_ptr error) {
        auto session = weakSession.lock();
        if (!session) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            Log::error("[" + session->device().get().logTag() + "] typing composed text failed: " + e.what());
            session->showActionWarning("Couldn't type the text", e);
        } catch (...) {
        }
    };
    QPointer<KeyboardInput> self(this);
    auto after = [self](double seconds, std::function<void()> work) {
        QTimer::singleShot(std::chrono::milliseconds(std::llround(seconds * 1000)), Qt::PreciseTimer,
                           self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance(),
                           std::move(work));
    };
    orderedInput_ = std::make_shared<OrderedDeviceInput>(typeText, failed, monotonicSeconds, after);
    orderedInput_->willType = [self] {
        if (!self) return;
        for (const auto& up : self->keyboard_.liftModifiers()) self->session_->engine->key(up);
    };
    orderedInput_->didType = [self] {
        if (!self) return;
        for (const auto& down : self->keyboard_.restoreModifiers()) self->session_->engine->key(down);
    };
    // The bubble shows what is still to be typed.
    orderedInput_->onChange = [self] {
        if (self && self->inputMethod_) self->inputMethod_->refreshBubble();
    };
    return *orderedInput_;
}

void KeyboardInput::submit(std::function<void()> action) {
    if (!orderedInput_) {
        action();
        return;
    }
    orderedInput_->submit(std::move(action));
}

// ---- Keys

bool KeyboardInput::viewEvent(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys without Ctrl belong to the device; Ctrl shortcuts stay with
        // the app's menus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->modifiers().testFlag(Qt::ControlModifier) && key->key() != Qt::Key_Control) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab reach the device instead of moving the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return false;
}

void KeyboardInput::sendKey(const KeyInput& input) {
    auto engine = session_->engine;
    if (!engine) return;
    submit([engine, input] { engine->key(input); });
}

void KeyboardInput::keyPressEvent(QKeyEvent* event) {
    const auto code = macKeyCode(*event);
    DeviceKeyboard::Flags flags = flagsOf(event->modifiers());
    if (code && DeviceKeyboard::modifierOf(*code)) {
        if (event->isAutoRepeat()) return;
        switch (*DeviceKeyboard::modifierOf(*code)) {
            case DeviceKeyboard::Modifier::shift: flags.shift = true; break;
            case DeviceKeyboard::Modifier::control: flags.control = true; break;
            case DeviceKeyboard::Modifier::option: flags.option = true; break;
        }
        if (const auto input = keyboard_.modifierChanged(*code, true, flags)) sendKey(*input);
        return;
    }
    if (!code && !flags.command && typesAsText(*event)) {
        // A character no key of the device makes (the desktop's layout has
        // it, a US keyboard doesn't) is typed as text, in its turn.
        inputMethod_->finishComposition();
        orderedInput().type(event->text().toStdString());
        return;
    }
    if (!code || flags.command) {
        // Command shortcuts and keys the device can't take go on to the app.
        event->ignore();
        return;
    }
    // Backspace takes back text composed but not sent yet, and the device
    // never hears of it; any other key goes after the composed text.
    if (event->key() == Qt::Key_Backspace && inputMethod_->deleteBackward()) {
        swallowedKeys_.insert(*code);
        return;
    }
    inputMethod_->finishComposition();
    if (const auto input = keyboard_.keyDown(*code, event->text().toStdString(), flags)) sendKey(*input);
}

void KeyboardInput::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const auto code = macKeyCode(*event);
    if (!code) {
        event->ignore();
        return;
    }
    // The device never had the press of a key that only edited unsent text.
    if (swallowedKeys_.erase(*code)) return;
    DeviceKeyboard::Flags flags = flagsOf(event->modifiers());
    if (const auto modifier = DeviceKeyboard::modifierOf(*code)) {
        switch (*modifier) {
            case DeviceKeyboard::Modifier::shift: flags.shift = false; break;
            case DeviceKeyboard::Modifier::control: flags.control = false; break;
            case DeviceKeyboard::Modifier::option: flags.option = false; break;
        }
        if (const auto input = keyboard_.modifierChanged(*code, false, flags)) sendKey(*input);
        return;
    }
    if (const auto input = keyboard_.keyUp(*code, event->text().toStdString(), flags))
        sendKey(*input);
    else
        event->ignore();
}

void KeyboardInput::releaseAllKeys() {
    for (const auto& up : keyboard_.releaseAll()) sendKey(up);
}

void KeyboardInput::releaseDeviceModifiers() {
    auto engine = session_->engine;
    auto* releasing = dynamic_cast<ModifierReleasing*>(engine.get());
    if (!releasing || keyboard_.holdsModifier()) return;
    submit([engine, releasing] { releasing->releaseModifiers(); });
}

// ---- Input methods and the clipboard

void KeyboardInput::inputMethodEvent(QInputMethodEvent* event) {
    inputMethod_->inputMethodEvent(event);
}

QVariant KeyboardInput::inputMethodQuery(Qt::InputMethodQuery query) const {
    return inputMethod_->inputMethodQuery(query);
}

void KeyboardInput::copy() {
    clipboard_->copy();
}

void KeyboardInput::paste() {
    clipboard_->paste();
}

}  // namespace tolvane
