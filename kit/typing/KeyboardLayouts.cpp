#include "typing/KeyboardLayouts.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Lock.h"
#include "foundation/UserDefaults.h"

namespace tolvane {
namespace {

constexpr const char* layoutsEntry = "keyboardLayouts";
constexpr const char* otherScriptsEntry = "keyboardOtherScripts";
// Few enough that every candidate replays them all, under the lock, at
// each switch.
constexpr std::size_t keptObservations = 8;

using Typed = KeyboardLayouts::Typed;

// A saved dictionary; one that is missing or holds anything but strings
// counts as empty.
std::map<std::string, std::string> savedDictionary(const UserDefaults& defaults, const char* entry) {
    return defaults.stringMap(entry).value_or(std::map<std::string, std::string>{});
}

// How many apps of one device keep a saved entry of their own. Process ids
// only grow until the device restarts, so the lowest go first: mostly apps
// that have long quit.
constexpr std::size_t savedAppsPerDevice = 32;

// Drops the per-app entries ("<udid>#<pid>") of the key's device beyond the
// bound, lowest process ids first.
void boundAppEntries(nlohmann::json& dictionary, const std::string& key) {
    const auto mark = key.find('#');
    if (mark == std::string::npos) return;
    const auto prefix = key.substr(0, mark + 1);
    std::vector<std::pair<long long, std::string>> apps;
    for (const auto& [name, value] : dictionary.items()) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        long long pid = -1;
        try {
            pid = std::stoll(name.substr(prefix.size()));
        } catch (const std::exception&) {
        }
        apps.emplace_back(pid, name);
    }
    if (apps.size() <= savedAppsPerDevice) return;
    std::sort(apps.begin(), apps.end());
    for (std::size_t i = 0; i + savedAppsPerDevice < apps.size(); ++i) dictionary.erase(apps[i].second);
}

// Sets or (with no value) removes one key of a saved dictionary, read and
// written as one step so that concurrent learnings lose nothing.
void saveEntry(UserDefaults& defaults, const char* entry, const std::string& key,
               const std::optional<std::string>& value) {
    defaults.change(entry, [&](nlohmann::json& dictionary) {
        if (!dictionary.is_object()) dictionary = nlohmann::json::object();
        if (value) {
            dictionary[key] = *value;
            boundAppEntries(dictionary, key);
        } else {
            dictionary.erase(key);
        }
        if (dictionary.empty()) dictionary = nullptr;
    });
}

bool explainsAll(const KeyboardLayout& layout, const std::vector<Typed>& seen) {
    return std::all_of(seen.begin(), seen.end(),
                       [&](const Typed& typed) { return layout.explains(typed.shows, typed.strokes); });
}

std::vector<KeyboardLayout> explainingAll(const std::vector<KeyboardLayout>& layouts, const std::vector<Typed>& seen) {
    std::vector<KeyboardLayout> pool;
    std::copy_if(layouts.begin(), layouts.end(), std::back_inserter(pool),
                 [&](const KeyboardLayout& layout) { return explainsAll(layout, seen); });
    return pool;
}

void keepRecent(std::vector<Typed>& seen) {
    if (seen.size() > keptObservations)
        seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(keptObservations));
}

}  // namespace

struct KeyboardLayouts::State {
    // What is known of one memory key.
    struct Device {
        KeyboardLayout layout;
        std::vector<Typed> seen;  // oldest first, at most keptObservations
        bool learned = false;     // chosen from observations or restored from the defaults
    };

    explicit State(std::shared_ptr<UserDefaults> store) : defaults(std::move(store)) {}

    // Each memory has a lock of its own, and no operation holds two at once.
    Protected<std::map<std::string, Device>> devices;
    Protected<std::map<std::string, std::map<std::int32_t, std::string>>> checkedApps;  // → layout id then
    Protected<std::set<std::string>> passing;  // keys whose layouts came from use(), never saved
    Protected<std::map<std::string, std::set<std::int32_t>>> otherScriptApps;
    Protected<std::map<std::string, std::optional<std::string>>> otherScripts;  // absences cached too
    const std::shared_ptr<UserDefaults> defaults;

    // The key's memory, made on first use from its saved layout (or US);
    // the defaults are read for a key only then.
    Device device(const std::string& key) {
        return devices.write([&](std::map<std::string, Device>& all) { return memoryOf(all, key); });
    }

    // Under the lock of `devices`.
    Device& memoryOf(std::map<std::string, Device>& all, const std::string& key) {
        if (auto it = all.find(key); it != all.end()) return it->second;
        std::optional<KeyboardLayout> saved;
        if (defaults) {
            const auto dictionary = savedDictionary(*defaults, layoutsEntry);
            if (auto entry = dictionary.find(key); entry != dictionary.end()) saved = KeyboardLayout::named(entry->second);
        }
        Device made = saved ? Device{*saved, {}, true} : Device{KeyboardLayout::us(), {}, false};
        return all.emplace(key, std::move(made)).first->second;
    }

    // Outside the locks. No layout is the absence of one; US is never stored.
    void saveLayout(const std::string& key, const std::optional<KeyboardLayout>& layout, bool evenWhenPassing) {
        if (!defaults) return;
        if (!evenWhenPassing && passing.read([&](const std::set<std::string>& keys) { return keys.contains(key); }))
            return;
        const bool none = !layout || layout->id() == KeyboardLayout::us().id();
        saveEntry(*defaults, layoutsEntry, key, none ? std::nullopt : std::optional(layout->id()));
    }
};

KeyboardLayouts& KeyboardLayouts::shared() {
    static KeyboardLayouts instance(UserDefaults::standard());
    return instance;
}

KeyboardLayouts::KeyboardLayouts(std::shared_ptr<UserDefaults> defaults)
    : state_(std::make_unique<State>(std::move(defaults))) {}

KeyboardLayouts::~KeyboardLayouts() = default;

KeyboardLayout KeyboardLayouts::layout(const std::string& key) { return state_->device(key).layout; }

std::optional<KeyboardLayout> KeyboardLayouts::learn(const std::vector<HIDStroke>& strokes, std::string_view shows,
                                                     const std::string& key) {
    Typed observation{strokes, std::string(shows)};
    // Decided whole under the lock, against the layout the memory holds
    // then, so that two observations of one key are decided one after the
    // other and only one of them reports a switch.
    auto chosen = state_->devices.write([&](std::map<std::string, State::Device>& all) -> std::optional<KeyboardLayout> {
        auto& memory = state_->memoryOf(all, key);
        if (memory.layout.explains(observation.shows, observation.strokes)) {
            memory.seen.push_back(std::move(observation));
            keepRecent(memory.seen);
            return std::nullopt;
        }
        auto seen = memory.seen;
        seen.push_back(observation);
        auto survivors = explainingAll(KeyboardLayout::candidates(), seen);
        if (survivors.empty()) {
            // Nothing explains the old observations and the new one together:
            // the old ones are stale.
            seen = {observation};
            survivors = explainingAll(KeyboardLayout::candidates(), seen);
            if (survivors.empty()) return std::nullopt;
        }
        keepRecent(seen);
        memory = State::Device{survivors.front(), std::move(seen), true};
        return survivors.front();
    });
    if (chosen) state_->saveLayout(key, chosen, false);
    return chosen;
}

void KeyboardLayouts::note(const std::vector<HIDStroke>& strokes, std::string_view shows, const std::string& key) {
    state_->devices.write([&](std::map<std::string, State::Device>& all) {
        auto& memory = state_->memoryOf(all, key);
        if (!memory.layout.explains(shows, strokes)) return;
        memory.seen.push_back(Typed{strokes, std::string(shows)});
        keepRecent(memory.seen);
    });
}

std::optional<std::vector<HIDStroke>> KeyboardLayouts::sureStrokes(
    std::string_view text, const std::string& key, const std::optional<std::vector<KeyboardLayout>>& among) {
    // Copied under the lock, tested outside it.
    const auto memory = state_->device(key);
    const auto& layout = memory.layout;
    std::vector<KeyboardLayout> pool;
    if (memory.seen.empty()) {
        if (!memory.learned) return std::nullopt;
        pool.push_back(layout);
    } else {
        pool = explainingAll(among ? *among : KeyboardLayout::candidates(), memory.seen);
        if (std::find(pool.begin(), pool.end(), layout) == pool.end()) pool.push_back(layout);
    }
    auto strokes = layout.strokes(text);
    if (!strokes) return std::nullopt;
    for (const auto& possible : pool)
        if (possible.strokes(text) != strokes) return std::nullopt;
    return strokes;
}

std::optional<std::uint16_t> KeyboardLayouts::certainKey(std::string_view character, const std::string& key) {
    const auto seen = state_->devices.read([&](const std::map<std::string, State::Device>& all) {
        auto it = all.find(key);
        return it == all.end() ? std::vector<Typed>{} : it->second.seen;
    });
    if (seen.empty()) return std::nullopt;
    std::optional<std::uint16_t> agreed;
    for (const auto& possible : explainingAll(KeyboardLayout::candidates(), seen)) {
        const auto usage = possible.shortcutKey(character);
        if (!usage || (agreed && agreed != usage)) return std::nullopt;
        agreed = usage;
    }
    return agreed;
}

void KeyboardLayouts::use(const KeyboardLayout& layout, const std::string& key) {
    state_->passing.write([&](std::set<std::string>& keys) { keys.insert(key); });
    if (state_->device(key).layout.id() == layout.id()) return;
    state_->devices.write(
        [&](std::map<std::string, State::Device>& all) { all.insert_or_assign(key, State::Device{layout, {}, false}); });
}

std::optional<KeyboardLayout> KeyboardLayouts::knownLayout(const std::string& key) {
    auto memory = state_->device(key);
    if (memory.learned || !memory.seen.empty()) return std::move(memory.layout);
    return std::nullopt;
}

bool KeyboardLayouts::isChecked(std::int32_t app, const std::string& key) {
    const auto id = state_->device(key).layout.id();
    return state_->checkedApps.read([&](const std::map<std::string, std::map<std::int32_t, std::string>>& all) {
        auto apps = all.find(key);
        if (apps == all.end()) return false;
        auto checked = apps->second.find(app);
        return checked != apps->second.end() && checked->second == id;
    });
}

void KeyboardLayouts::markChecked(std::int32_t app, const std::string& key) {
    auto id = state_->device(key).layout.id();
    state_->checkedApps.write(
        [&](std::map<std::string, std::map<std::int32_t, std::string>>& all) { all[key][app] = std::move(id); });
}

bool KeyboardLayouts::typesOtherScript(std::int32_t app, const std::string& key) {
    return state_->otherScriptApps.read([&](const std::map<std::string, std::set<std::int32_t>>& all) {
        auto apps = all.find(key);
        return apps != all.end() && apps->second.contains(app);
    });
}

void KeyboardLayouts::markOtherScript(std::int32_t app, const std::string& key) {
    state_->otherScriptApps.write([&](std::map<std::string, std::set<std::int32_t>>& all) { all[key].insert(app); });
}

std::optional<std::string> KeyboardLayouts::otherScript(const std::string& key) {
    return state_->otherScripts.write([&](std::map<std::string, std::optional<std::string>>& cache) {
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        std::optional<std::string> saved;
        if (state_->defaults) {
            const auto dictionary = savedDictionary(*state_->defaults, otherScriptsEntry);
            if (auto entry = dictionary.find(key); entry != dictionary.end()) saved = entry->second;
        }
        cache.emplace(key, saved);
        return saved;
    });
}

void KeyboardLayouts::setOtherScript(const std::string& script, const std::string& key) {
    if (otherScript(key) == script) return;
    state_->otherScripts.write(
        [&](std::map<std::string, std::optional<std::string>>& cache) { cache.insert_or_assign(key, script); });
    if (!state_->defaults) return;
    saveEntry(*state_->defaults, otherScriptsEntry, key, script);
}

void KeyboardLayouts::forget(const std::string& key) {
    state_->devices.write([&](std::map<std::string, State::Device>& all) { all.erase(key); });
    state_->checkedApps.write([&](std::map<std::string, std::map<std::int32_t, std::string>>& all) { all.erase(key); });
    state_->otherScriptApps.write([&](std::map<std::string, std::set<std::int32_t>>& all) { all.erase(key); });
    state_->saveLayout(key, std::nullopt, true);
    state_->otherScripts.write([&](std::map<std::string, std::optional<std::string>>& cache) {
        cache.insert_or_assign(key, std::nullopt);
    });
    if (!state_->defaults) return;
    saveEntry(*state_->defaults, otherScriptsEntry, key, std::nullopt);
}

}  // namespace tolvane
