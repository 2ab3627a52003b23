#include "devices/DeviceName.h"

#include <algorithm>
#include <cctype>

#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::DeviceName {

namespace {

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Comparable form for "equal ignoring case": case folded, composed, so that
// canonically equivalent spellings compare equal. Every call's device name
// is matched against every listed device's names, most of them plain ASCII,
// whose folded form is their lower case: that form costs no normalization.
std::string caseKey(std::string_view s) {
    if (isASCII(s)) {
        std::string lower(s);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }
    return text::nfc(text::folded(text::nfd(s), {.caseInsensitive = true,
                                                 .diacriticInsensitive = false,
                                                 .widthInsensitive = false}));
}

}  // namespace

const std::u32string& apostrophes() {
    static const std::u32string set = {U'\u0027', U'\u2019', U'\u2018', U'\u02BC',
                                        U'\u0060', U'\u00B4', U'\uFF07'};
    return set;
}

namespace {

// matchKey of an ASCII text: its letters and digits in lower case, runs of
// anything else but apostrophes one blank between words.
std::string asciiMatchKey(std::string_view text) {
    std::string key;
    bool gap = false;
    for (const char c : text) {
        if (c == '\'' || c == '`') continue;
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte)) {
            gap = true;
            continue;
        }
        if (gap && !key.empty()) key.push_back(' ');
        gap = false;
        key.push_back(static_cast<char>(std::tolower(byte)));
    }
    return key;
}

}  // namespace

std::string matchKey(std::string_view text) {
    if (isASCII(text)) return asciiMatchKey(text);
    // Decomposed first, so a precomposed letter and its decomposed spelling
    // lose the same accents.
    std::u32string scalars = text::toUTF32(text::nfd(text));
    const auto& drop = apostrophes();
    std::erase_if(scalars, [&](char32_t c) { return drop.find(c) != std::u32string::npos; });
    auto folded = text::toUTF32(text::nfc(text::folded(text::fromUTF32(scalars))));

    std::u32string key;
    bool gap = false;
    for (char32_t c : folded) {
        if (!text::isLetterOrDigit(c)) {
            gap = true;
            continue;
        }
        if (gap && !key.empty()) key.push_back(U' ');
        gap = false;
        key.push_back(c);
    }
    return text::fromUTF32(key);
}

MatchIndices matchIndices(std::string_view name, std::size_t count,
                          const std::function<std::vector<std::string>(std::size_t)>& keysOf) {
    MatchIndices result;
    auto trimmed = text::trimmed(name);
    if (trimmed.empty()) return result;

    auto wanted = caseKey(trimmed);
    for (std::size_t i = 0; i < count; ++i) {
        auto keys = keysOf(i);
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return caseKey(key) == wanted; }))
            result.indices.push_back(i);
    }
    if (!result.indices.empty()) {
        result.exact = true;
        return result;
    }

    auto foldedName = matchKey(trimmed);
    if (foldedName.empty()) return result;
    for (std::size_t i = 0; i < count; ++i) {
        auto keys = keysOf(i);
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return matchKey(key) == foldedName; }))
            result.indices.push_back(i);
    }
    return result;
}

namespace {

// The keys an Android phone is also known by: its market name, its model,
// and the market name without " 5G".
std::vector<std::string> phoneKeys(const DeviceRecord& record) {
    std::vector<std::string> keys;
    auto marketing = record.marketingName();
    if (marketing) keys.push_back(*marketing);
    if (record.productType) keys.push_back(*record.productType);
    if (marketing) {
        std::string without = *marketing;
        for (auto at = without.find(" 5G"); at != std::string::npos; at = without.find(" 5G", at))
            without.erase(at, 3);
        keys.push_back(std::move(without));
    }
    return keys;
}

const char* kindWord(const DeviceRecord& record) {
    if (!record.isVirtual()) return "real device";
    return record.isEmulator() ? "emulator" : "simulator";
}

}  // namespace

Matches<SimulatorInfo> matching(std::string_view name, const std::vector<SimulatorInfo>& simulators) {
    return matches(name, simulators, [](const SimulatorInfo& s) { return std::vector<std::string>{s.name}; });
}

Matches<AndroidEmulator> matching(std::string_view name, const std::vector<AndroidEmulator>& emulators) {
    return matches(name, emulators,
                   [](const AndroidEmulator& e) { return std::vector<std::string>{e.avdName, e.name}; });
}

namespace {

// The texts a device is named by wherever it is listed: its UDID, its name
// and each serial adb lists it by (an emulator's "emulator-5554", each of an
// Android phone's links: its USB serial, "127.0.0.1:51665" over Wi-Fi),
// which agents take from `adb devices`.
std::vector<std::string> deviceKeys(const DeviceRecord& record) {
    std::vector<std::string> keys{record.udid.text(), record.name};
    if (record.emulator && record.emulator->serial) keys.push_back(*record.emulator->serial);
    if (record.androidPhone)
        for (const auto& link : record.androidPhone->links)
            if (link.serial) keys.push_back(*link.serial);
    return keys;
}

}  // namespace

std::optional<DeviceRecord> device(std::string_view name, const std::vector<DeviceRecord>& records) {
    auto found = matches(name, records, deviceKeys).found;
    if (found.empty()) {
        std::vector<DeviceRecord> phones;
        for (const auto& r : records)
            if (r.isAndroidPhone()) phones.push_back(r);
        found = matches(name, phones, phoneKeys).found;
    }
    if (found.empty()) return std::nullopt;
    if (found.size() == 1) return found.front();

    std::vector<std::string> names;
    for (const auto& r : found) names.push_back(r.name);
    if (hasSeveralNames(names)) {
        std::vector<std::string> labels;
        for (const auto& r : found) labels.push_back(r.name + " (udid " + r.udid.text() + ")");
        throw ambiguityError(name, labels);
    }
    if (std::any_of(found.begin(), found.end(), [&](const DeviceRecord& r) { return r.isVirtual() != found.front().isVirtual(); })) {
        std::vector<std::string> labels;
        for (const auto& r : found)
            labels.push_back(r.name + " (" + kindWord(r) + ", udid " + r.udid.text() + ")");
        throw ambiguityError(name, labels);
    }

    std::vector<const DeviceRecord*> connected;
    for (const auto& r : found)
        if (r.isConnected()) connected.push_back(&r);
    if (connected.size() == 1) return *connected.front();
    if (connected.empty()) {
        // Several copies, none in use: the one on the newest OS.
        const DeviceRecord* best = &found.front();
        for (const auto& r : found)
            if (text::compareNumeric(best->osVersion.value_or(""), r.osVersion.value_or("")) < 0) best = &r;
        return *best;
    }
    std::string message = "\"" + std::string(name) + "\" names " + std::to_string(connected.size()) + " running devices: ";
    for (std::size_t i = 0; i < connected.size(); ++i) {
        const auto& r = *connected[i];
        if (i > 0) message += ", ";
        message += r.name + " (" + r.platformName() + " " + r.osVersion.value_or("?") + ", udid " +
                   r.udid.text() + ")";
    }
    message += ". Name the one you mean by its UDID.";
    throw TolvaneError(std::move(message));
}

TolvaneError ambiguityError(std::string_view name, const std::vector<std::string>& labels) {
    std::string message = "\"" + std::string(name) + "\" could be ";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) message += " or ";
        message += labels[i];
    }
    message += ". Name one by its full name, or by what's in brackets.";
    return TolvaneError(std::move(message));
}

bool hasSeveralNames(const std::vector<std::string>& names) {
    if (names.size() < 2) return false;
    auto first = text::nfc(names.front());
    return std::any_of(names.begin() + 1, names.end(), [&](const std::string& n) { return text::nfc(n) != first; });
}

std::vector<DeviceCtl::AppInfo> apps(std::string_view name, const std::vector<DeviceCtl::AppInfo>& installed) {
    return matches(name, installed, [](const DeviceCtl::AppInfo& app) { return std::vector<std::string>{app.name}; })
        .found;
}

}  // namespace tolvane::DeviceName
