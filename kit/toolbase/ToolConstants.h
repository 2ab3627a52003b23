#pragma once
// The fixed tables the agent tools share: key codes, the gestures and text
// sizes offered to agents, Settings pages, short app names, screenshot
// image types and the small sets of words and characters the screen-reading
// and typing tools test against. Every table is built once, on first use
// (thread-safe), and never changes; any thread may read it. The one
// exception is simulatorsBeingCreated, a guarded set that changes.
//
// Maps are keyed by name and iterate in name order, which is the order the
// tool schemas list them in.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SystemGesture.h"
#include "foundation/EnumTable.h"
#include "foundation/Lock.h"

namespace tolvane {

// The image type of a saved screenshot, as a uniform type identifier.
enum class ScreenshotImageType { png, jpeg };

template <>
struct EnumTraits<ScreenshotImageType> {
    using E = ScreenshotImageType;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::png, "public.png"},
        {E::jpeg, "public.jpeg"},
    }}};
};

namespace TolvaneTools {

// Key names to macOS virtual key codes.
using KeyCodes = std::map<std::string, std::uint16_t, std::less<>>;
using NameMap = std::map<std::string, std::string, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// Keys with names (return, tab, arrows, …): 14 entries.
const KeyCodes& namedKeyCodes();
// The letters a to z and digits 0 to 9: 36 entries.
const KeyCodes& characterKeyCodes();
// Both of the above (their names never collide): the keys press_key takes.
const KeyCodes& pressKeyCodes();
// command, shift, option, control.
const KeyCodes& modifierKeyCodes();

// Every system gesture in declared order except the dock, which agents are
// not offered.
const std::vector<SystemGesture>& agentSystemGestures();

// The twelve text sizes, smallest first, in snake case ("extra_small" …
// "accessibility_extra_extra_extra_large").
const std::vector<std::string>& textSizeNames();

// Settings page names to the Settings address on Apple devices
// ("prefs:root=…") and to the settings action on Android ("android.settings.…").
// Both tables have the same 33 page names.
const NameMap& settingsPages();
const NameMap& androidSettingsPages();

// Short lower-case app names to bundle identifiers (Apple's own apps) and
// to package names (Android).
const NameMap& appAliases();
const NameMap& androidAppAliases();
// The key a short app name is looked up by: case and diacritics folded with
// no particular locale, white space and line breaks trimmed at both ends.
std::string appAliasKey(std::string_view name);
// The bundle identifier (package name) a short app name stands for, looked
// up by its key; nothing when the name is no alias.
std::optional<std::string> appAlias(std::string_view name);
std::optional<std::string> androidAppAlias(std::string_view name);

// File extension ("png", "jpg", "jpeg") to the image type it is saved as.
const std::map<std::string, ScreenshotImageType, std::less<>>& imageFormats();

// Accessibility node types that take typed text.
const NameSet& textInputTypes();
// The characters (one UTF-8 character each) a secure field shows in place of
// typed ones.
const NameSet& maskCharacters();
// Keyboard scripts whose typing check also looks at digits.
const NameSet& digitCheckedScripts();

// Names of the simulators being created right now; changed only under its
// lock, so a second creation of the same name can be refused.
Protected<std::set<std::string>>& simulatorsBeingCreated();

}  // namespace TolvaneTools
}  // namespace tolvane
