#pragma once
// Turning the text an agent or a command gives for a device into the device
// meant: by UDID, by its full name in any letter case, or by a loose form of
// the name («labs iphone» for «Lab’s iPhone»). Also used for simulators,
// emulators, apps and plain name lists through the generic matcher.
//
// Text equality here is Unicode canonical equivalence: a precomposed "é"
// equals "e" followed by a combining acute accent. Everything is a pure
// function of its arguments and may run on any thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/TolvaneError.h"

namespace tolvane {

struct AndroidEmulator;
struct DeviceRecord;
struct SimulatorInfo;
namespace DeviceCtl {
struct AppInfo;
}

namespace DeviceName {

// The apostrophe-like scalars dropped before folding (U+0027, U+2019,
// U+2018, U+02BC, U+0060, U+00B4, U+FF07).
const std::u32string& apostrophes();

// The fold key: apostrophes dropped, case, diacritics and width folded, and
// the runs of letters, marks and numbers joined by one blank.
// «Lab’s iPhone» → «labs iphone»; "!!!" → "".
std::string matchKey(std::string_view text);

// Which of `count` items match `name`, in item order; `keysOf(i)` gives the
// keys of item i. `exact` is true when they matched without folding.
struct MatchIndices {
    std::vector<std::size_t> indices;
    bool exact = false;
};
MatchIndices matchIndices(std::string_view name, std::size_t count,
                          const std::function<std::vector<std::string>(std::size_t)>& keysOf);

template <class T>
struct Matches {
    std::vector<T> found;  // in list order, none twice
    bool exact = false;    // matched without folding
};

// The items whose keys match the name: first equal ignoring case after
// trimming; failing that, equal fold keys.
template <class T, class KeysOf>
Matches<T> matches(std::string_view name, const std::vector<T>& items, KeysOf&& keysOf) {
    auto hit = matchIndices(name, items.size(), [&](std::size_t i) { return std::vector<std::string>(keysOf(items[i])); });
    Matches<T> result;
    result.exact = hit.exact;
    result.found.reserve(hit.indices.size());
    for (auto i : hit.indices) result.found.push_back(items[i]);
    return result;
}

// The simulators named `name` (by their name only, never their UDID), and
// the emulators named by their AVD name or their name; several found means
// the name is ambiguous among them.
Matches<SimulatorInfo> matching(std::string_view name, const std::vector<SimulatorInfo>& simulators);
Matches<AndroidEmulator> matching(std::string_view name, const std::vector<AndroidEmulator>& emulators);

// The record meant by `name` (its UDID, its name, or a serial adb lists it
// by), or nothing when none fits. Throws the
// ambiguity TolvaneError when several fit and none can be preferred.
std::optional<DeviceRecord> device(std::string_view name, const std::vector<DeviceRecord>& records);

// «"<name>" could be <label> or <label>. Name one by its full name, or by
// what's in brackets.» The name is shown exactly as the caller passed it.
TolvaneError ambiguityError(std::string_view name, const std::vector<std::string>& labels);

// True when the texts are not all the same (canonical equivalence).
bool hasSeveralNames(const std::vector<std::string>& names);

// Throws the ambiguity error of `name` with every item's label when the
// items do not all share one name; an empty list passes.
template <class T, class NameOf, class LabelOf>
void requireOneName(std::string_view name, const std::vector<T>& items, NameOf&& nameOf, LabelOf&& labelOf) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items) names.push_back(std::string(nameOf(item)));
    if (!hasSeveralNames(names)) return;
    std::vector<std::string> labels;
    labels.reserve(items.size());
    for (const auto& item : items) labels.push_back(std::string(labelOf(item)));
    throw ambiguityError(name, labels);
}

// The installed apps called `name`: equal ignoring case when any are,
// else equal after folding; in list order.
std::vector<DeviceCtl::AppInfo> apps(std::string_view name, const std::vector<DeviceCtl::AppInfo>& installed);

}  // namespace DeviceName
}  // namespace tolvane
