#pragma once
// What a tap or a key on an app's scene does to the UI state on each device
// that lays its screen out with this engine (the virtual simulator device
// and the virtual iPhone), where the outcome is alike: editing that ends, a
// screen that goes back, an app alert answered, what an element's action
// and an on-screen key ask of the state. What differs (how an app is
// opened, what Return does in Spotlight) each device hands in.
#include <functional>
#include <string>

#include "Scene.h"
#include "screens/SceneInteraction.h"

namespace tolvane::simdevice {

// The run of the app in front; none on the home screen.
AppRun* frontRunIn(UiState& ui);

// Editing ends: the selection and a waiting accent go, the app in front's
// field loses the focus, and the on-screen keyboard starts afresh (its
// letters, no shift).
void endEditingIn(UiState& ui, screens::SceneInteraction& interaction);

// The back button: the screen under this one shows (the first stays) and
// editing ends.
void goBackIn(UiState& ui, screens::SceneInteraction& interaction);

// A tap on the app alert's button `button`: the one that confirms a
// switch's going off turns that state off; the alert goes.
void answerAppAlert(UiState& ui, int button);

// What an element's action asked of the device beyond the app's state
// (SceneInteraction::perform): `launch` opens the app of that bundle
// identifier as the device opens apps.
void followEffect(const screens::ActionEffect& effect, UiState& ui, AppRun& run,
                  screens::SceneInteraction& interaction,
                  const std::function<void(const std::string&)>& launch);

// What a key of the on-screen keyboard did to the keyboard; `enter` is what
// Return does on this device now.
void followKeyboardKey(screens::SceneInteraction::KeyboardKey key, UiState& ui,
                       const std::function<void()>& enter);

}  // namespace tolvane::simdevice
