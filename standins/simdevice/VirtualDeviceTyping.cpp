// What a virtual device's keyboard does: hardware keys typed into the
// focused field, its editing ended, copies and cuts onto runtime/pasteboard,
// and pastes from it, with the system's "Allow Paste?" alert when the app
// may not.
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "SceneOutcomes.h"
#include "VirtualDevice.h"
#include "VirtualDeviceState.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "logging/Log.h"

namespace tolvane::simdevice {

// The text of the field that has the focus.
std::string* VirtualDevice::Impl::focusedText() {
    if (ui.panel == SystemPanel::spotlight) return &ui.spotlightQuery;
    if (ui.panel != SystemPanel::none) return nullptr;
    auto* run = frontRun();
    if (!run || run->focus.empty()) return nullptr;
    const auto* definition = elementDefinition(run->focus);
    if (!definition) return nullptr;
    auto value = run->state.find(definition->action.state);
    if (value == run->state.end()) return nullptr;
    return std::get_if<std::string>(&value->second);
}

void VirtualDevice::Impl::type(const std::string& text) {
    if (auto* field = focusedText()) interaction.type(*field, text);
}

void VirtualDevice::Impl::backspace() {
    if (auto* field = focusedText()) interaction.backspace(*field);
}

void VirtualDevice::Impl::endEditing() {
    endEditingIn(ui, interaction);
}

// Return, on either keyboard: Spotlight opens its top hit; in an app the
// editing ends.
void VirtualDevice::Impl::returnKey(std::vector<std::function<void()>>& later) {
    if (ui.panel == SystemPanel::spotlight)
        openTopHit(later);
    else
        endEditing();
}

// A key of the on-screen keyboard: it types into the focused field, or
// shifts, changes the keyboard's plane or ends the editing.
void VirtualDevice::Impl::tapOnScreenKey(const SceneItem& item, std::vector<std::function<void()>>& later) {
    auto* field = focusedText();
    if (!item.enabled || !field) return;
    followKeyboardKey(interaction.onScreenKey(*field, item.typed), ui, [&] { returnKey(later); });
}

// The system asks whether the app in front may paste this text, naming
// where the text comes from when an app of the device copied it.
void VirtualDevice::Impl::askToPaste(const std::string& bundleID, const std::string& text) {
    auto nameOf = [&](const std::string& id) {
        auto app = model.apps.find(id);
        return app == model.apps.end() ? id : app->second.name;
    };
    const std::string source = copied && copied->text == text ? "\u201C" + nameOf(copied->bundleID) + "\u201D"
                                                              : std::string("outside the simulator");
    ui.alert = AlertState{"\u201C" + nameOf(bundleID) + "\u201D would like to paste from " + source,
                          {"Don't Allow Paste", "Allow Paste"}, "Do you want to allow this?", true};
    pasteAsker = bundleID;
}

// "Allow Paste" pastes once, without granting anything for later.
void VirtualDevice::Impl::answerPasteAlert(bool allow) {
    if (!allow || ui.front != pasteAsker || !focusedText()) return;
    type(pasteboardText(options.runtimePath));
}

// A copy or a cut puts the text on runtime/pasteboard, noting the app
// it came from.
void VirtualDevice::Impl::copy(const std::string& text) {
    const auto& runtime = options.runtimePath;
    if (runtime.empty()) return;
    try {
        writeFileReplacing(runtime / "pasteboard", text, 0600);
    } catch (const std::system_error& failed) {
        Log::error(fmt::format("virtual device: couldn't copy ({})", failed.what()));
    }
    // Spotlight's field is the home process's, no app's.
    if (ui.front) copied = Copied{*ui.front, text};
}

std::string VirtualDevice::Impl::pasteboardText(const std::filesystem::path& runtime) {
    return paths::readContents(runtime / "pasteboard").value_or("");
}

void VirtualDevice::keyboardKey(std::uint32_t usageCode, bool down) {
    auto& d = *impl_;
    if (d.tv) {
        d.remoteKeyUp(usageCode, down);
        return;
    }
    if (!hid::isModifier(usageCode) && d.lockKeyTaken(usageCode, down)) return;
    std::optional<std::string> pasteFor;
    std::vector<DeviceEvent> events;
    std::vector<std::function<void()>> later;
    {
        std::lock_guard guard(d.lock);
        if (hid::isModifier(usageCode)) {
            if (down)
                d.modifiers.insert(usageCode);
            else
                d.modifiers.erase(usageCode);
            return;
        }
        auto* field = d.focusedText();
        if (!down || d.ui.locked || !field) return;
        SceneInteraction::KeyActions actions;
        actions.copy = [&](const std::string& text) { d.copy(text); };
        actions.enter = [&] { d.returnKey(later); };
        actions.paste = [&] {
            // Spotlight's field is the home process's, which pastes nothing;
            // an app's paste asks for its permission off the lock, below.
            if (d.ui.front) pasteFor = *d.ui.front;
            return false;
        };
        const bool changed = d.interaction.keyInto(*field, hid::keyPress(usageCode, d.modifiers), actions);
        if (!changed && !pasteFor) return;
        if (changed) events = d.redraw();
    }
    if (pasteFor) {
        // The permission may look things up or ask; never under the lock.
        auto permission = [&] {
            std::lock_guard guard(d.lock);
            return d.pastePermission;
        }();
        const bool allowed = permission(*pasteFor);
        const auto text = Impl::pasteboardText(d.options.runtimePath);
        std::lock_guard guard(d.lock);
        if (d.ui.front != pasteFor || !d.focusedText()) return;
        if (allowed) {
            d.type(text);
        } else {
            Log::info(fmt::format("virtual device: refused a paste into {}; asking", *pasteFor));
            d.askToPaste(*pasteFor, text);
        }
        events = d.redraw();
    }
    d.deliver(std::move(events), std::move(later));
}

}  // namespace tolvane::simdevice
