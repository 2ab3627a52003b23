/*
 * Applies the outcome of taps, actions and on-screen keys to a UiState that each function changes
 * in place. Going back and navigating both pass through endEditingIn, so the screen that shows
 * next starts with no focus and a fresh keyboard. Opening an app and the enter key are left to the
 * caller's callbacks.
 */
#include "SceneOutcomes.h"

namespace tolvane::simdevice {

AppRun* frontRunIn(UiState& ui) {
    if (!ui.front) return nullptr;
    // The front app may have no entry in running, which also gives null. A result points into that
    // entry and lasts no longer than it does.
    auto run = ui.running.find(*ui.front);
    return run == ui.running.end() ? nullptr : &run->second;
}

void endEditingIn(UiState& ui, screens::SceneInteraction& interaction) {
    interaction.endEditing();
    if (auto* run = frontRunIn(ui)) run->focus.clear();
    ui.shift = false;
    ui.plane = KeyboardPlane::letters;
}

void goBackIn(UiState& ui, screens::SceneInteraction& interaction) {
    // With two screens one is popped; with one nothing is, yet editing still ends.
    if (auto* run = frontRunIn(ui); run && run->screens.size() > 1) run->screens.pop_back();
    endEditingIn(ui, interaction);
}

void answerAppAlert(UiState& ui, int button) {
    auto* run = frontRunIn(ui);
    // A negative confirmButton means that no button confirms, so the range check keeps a negative
    // button from matching it.
    if (ui.alert && run && ui.alert->confirmButton >= 0 && button == ui.alert->confirmButton)
        run->state[ui.alert->confirmState] = false;
    ui.alert.reset();
}

void followEffect(const screens::ActionEffect& effect, UiState& ui, AppRun& run,
                  screens::SceneInteraction& interaction,
                  const std::function<void(const std::string&)>& launch) {
    using Kind = screens::ActionEffect::Kind;
    switch (effect.kind) {
        case Kind::focused:
            ui.shift = false;
            ui.plane = KeyboardPlane::letters;
            break;
        case Kind::navigate:
            endEditingIn(ui, interaction);
            run.screens.push_back(effect.target);
            break;
        case Kind::launch:
            launch(effect.target);
            break;
        case Kind::alert:
            ui.alert = AlertState{effect.title, effect.buttons, {}, false};
            ui.alert->confirmButton = effect.confirmButton;
            ui.alert->confirmState = effect.confirmState;
            break;
        case Kind::none:
            break;
    }
}

void followKeyboardKey(screens::SceneInteraction::KeyboardKey key, UiState& ui,
                       const std::function<void()>& enter) {
    using Key = screens::SceneInteraction::KeyboardKey;
    switch (key) {
        case Key::typed:
            // Shift holds for one typed character.
            ui.shift = false;
            break;
        case Key::shift:
            // Off the letters (only a watch's keyboard has a shift there),
            // shift switches between the digits and the symbols.
            if (ui.plane == KeyboardPlane::digits)
                ui.plane = KeyboardPlane::symbols;
            else if (ui.plane == KeyboardPlane::symbols)
                ui.plane = KeyboardPlane::digits;
            else
                ui.shift = !ui.shift;
            break;
        case Key::layer:
            // Digits and symbols both lead back to letters.
            ui.plane = ui.plane == KeyboardPlane::letters ? KeyboardPlane::digits : KeyboardPlane::letters;
            ui.shift = false;
            break;
        case Key::enter:
            enter();
            break;
        case Key::deleted:
        case Key::none:
            break;
    }
}

}  // namespace tolvane::simdevice
