/*
 * Plays the three helper programs that runAppProcess can start: one writes the screen's view
 * hierarchy, one types text into the screen, and one reads or reorders the phone's languages.
 * runDeviceHelper picks the program by its class name and hands on the class path, in which the
 * first two look for the uiautomator jar. They return status 0 even when they refuse, so a refusal
 * shows in the text they print or write.
 */
#include "DeviceHelpers.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <fstream>
#include <optional>

#include "PhoneDevice.h"
#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"

namespace tolvane::androiddevice {

namespace {

constexpr const char* helperPackage = "com.vantorel.tolvane.";
constexpr const char* uiAutomatorJar = "/system/framework/uiautomator.jar";

// Paths are compared as text, so another spelling of the same path isn't found.
bool onClassPath(const std::vector<std::string>& classPath, const std::string& entry) {
    return std::find(classPath.begin(), classPath.end(), entry) != classPath.end();
}

// Java's Long.parseLong and Integer.parseInt: an optional sign and decimal
// digits that fit.
template <class Number>
std::optional<Number> javaNumber(const std::string& text) {
    std::string_view digits = text;
    // from_chars takes a minus sign but no plus, so one leading plus is dropped first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.starts_with('+')) return std::nullopt;
    Number value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Refuses trailing characters and overflow: as std::int32_t, "2147483647" parses and
    // "2147483648" gives none.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Writes to the file the program was given: the terminal is the command's
// output. False when the file can't be opened.
bool writeTo(PhoneState& state, const std::string& file, const std::string& bytes, ShellIO& io) {
    if (file == "/dev/tty") {
        io.out(bytes);
        return true;
    }
    auto host = state.hostPath(file);
    // A path with no place on the host fails like a file that can't be opened, and the caller
    // chooses what to do instead.
    if (!host) return false;
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << bytes;
    return bool(out);
}

int viewHierarchy(PhoneDevice& phone, const std::vector<std::string>& classPath, const std::vector<std::string>& arguments,
                  ShellIO& io) {
    // The answer goes where the hierarchy would have gone; standard output
    // when that can't be opened.
    auto answer = [&](const std::string* file, const std::string& line) {
        if (!file || !writeTo(phone.state(), *file, line + "\n", io)) io.out(line + "\n");
        return 0;
    };
    // Comes before arguments[0] is touched; with no file known yet, the answer goes to standard
    // output.
    if (arguments.size() != 3) return answer(nullptr, "ERROR: expected a file, an idle time and a wait in milliseconds");
    const auto& file = arguments[0];
    // Both numbers are checked for their form only; the hierarchy is written without waiting.
    if (!javaNumber<long long>(arguments[1]) || !javaNumber<long long>(arguments[2]))
        return answer(&file, "ERROR: the idle time and the wait must be whole milliseconds");
    if (!onClassPath(classPath, uiAutomatorJar))
        return answer(&file, "UNSUPPORTED: java.lang.NoClassDefFoundError: Failed resolution of: "
                             "Lcom/android/uiautomator/core/UiAutomationShellWrapper;");
    if (phone.state().options().oldUiAutomator)
        return answer(&file, "UNSUPPORTED: java.lang.NoSuchMethodError: No virtual method setCompressedLayoutHierarchy(Z)V "
                             "in class Lcom/android/uiautomator/core/UiAutomationShellWrapper; or its super classes "
                             "(declaration of 'com.android.uiautomator.core.UiAutomationShellWrapper' appears in "
                             "/system/framework/uiautomator.jar)");
    // The dumper keeps a file it can't write to quiet (it only logs).
    if (!writeTo(phone.state(), file, phone.screen().uiAutomatorXml(), io))
        phone.state().log({"main", 'E', "AccessibilityNodeInfoDumper", "failed to dump window to file", PhoneState::now(),
                           phone.state().newPid()});
    // A failed dump ends with 0 too, leaving the log entry as its only trace.
    return 0;
}

int insertText(PhoneDevice& phone, const std::vector<std::string>& classPath, const std::vector<std::string>& arguments,
               ShellIO& io) {
    auto answer = [&](const char* word) {
        io.out(word);
        return 0;
    };
    const auto count = arguments.size() == 1 ? javaNumber<std::int32_t>(arguments[0]) : std::nullopt;
    if (!count || *count < 0) return answer("KEYS");
    std::string text;
    // The count is in bytes, and input comes in pieces of any size. With a count of 5, "hel" and
    // "lo!" end the loop at 6 bytes, and the resize below cuts them to "hello".
    while (text.size() < std::size_t(*count)) {
        auto bytes = io.input();
        // Input that ends early types nothing, not even the part that came.
        if (!bytes) return answer("KEYS");
        text += *bytes;
    }
    text.resize(std::size_t(*count));
    // Looked at only after the announced bytes were read, so they are taken from the input even
    // when the answer is KEYS.
    if (!onClassPath(classPath, uiAutomatorJar)) return answer("KEYS");
    return answer(phone.screen().typeText(text) ? "INSERTED" : "KEYS");
}

// A language tag as Java's Locale.forLanguageTag and toLanguageTag give it
// back: the well-formed beginning (language, script, region, variants) in
// their usual cases, "und" when not even the language is well formed.
std::string canonicalTag(const std::string& tag) {
    // The split gives at least one part, even for an empty tag, so parts[0] exists. "zh-hant-tw"
    // gives three parts and comes back as "zh-Hant-TW", while "de_DE" stays one part and fails on
    // its underscore.
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= tag.size();) {
        const auto dash = std::min(tag.find('-', from), tag.size());
        parts.push_back(tag.substr(from, dash - from));
        from = dash + 1;
    }
    auto all = [](const std::string& s, int (*test)(int)) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) { return test(c) != 0; });
    };
    auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    if (parts[0].size() < 2 || parts[0].size() > 8 || !all(parts[0], isalpha)) return "und";
    std::string out = lower(parts[0]);
    std::size_t i = 1;
    // i moves on only when the part fits, so without a script the same part is tried as the
    // region: "en-us" becomes "en-US".
    if (i < parts.size() && parts[i].size() == 4 && all(parts[i], isalpha)) {
        auto script = lower(parts[i++]);
        script[0] = char(std::toupper(static_cast<unsigned char>(script[0])));
        out += "-" + script;
    }
    if (i < parts.size() && ((parts[i].size() == 2 && all(parts[i], isalpha)) || (parts[i].size() == 3 && all(parts[i], isdigit)))) {
        auto region = parts[i++];
        for (auto& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
        out += "-" + region;
    }
    for (; i < parts.size(); ++i) {
        const auto& v = parts[i];
        // Four characters count only with a leading digit, as in "de-1996". The first part that
        // doesn't fit ends the tag, so "en-US-x-abc" gives "en-US".
        const bool variant = all(v, isalnum) && ((v.size() >= 5 && v.size() <= 8) || (v.size() == 4 && std::isdigit(static_cast<unsigned char>(v[0]))));
        if (!variant) break;
        out += "-" + lower(v);
    }
    return out;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    for (std::size_t from = 0; from <= text.size();) {
        const auto comma = std::min(text.find(',', from), text.size());
        // Empty pieces are dropped: "en-US,,de" gives two, and empty text gives none, which is
        // what sends phoneLocales to its fallback.
        if (comma > from) pieces.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return pieces;
}

// The list lives in the system setting the platform keeps it in;
// persist.sys.locale names its first locale.
std::vector<std::string> phoneLocales(const PhoneState& state) {
    auto list = splitAtCommas(state.setting("system", "system_locales").value_or(""));
    if (list.empty()) list = splitAtCommas(state.property("persist.sys.locale").value_or("en-US"));
    return list;
}

int systemLocales(PhoneDevice& phone, const std::vector<std::string>& arguments, ShellIO& io) {
    auto& state = phone.state();
    if (!arguments.empty()) {
        const auto requested = splitAtCommas(arguments[0]);
        if (requested.size() != 1) {
            io.out("FAILED java.lang.IllegalArgumentException: not one locale tag: " + arguments[0] + "\n");
            return 0;
        }
        const auto wanted = canonicalTag(requested[0]);
        std::vector<std::string> order{wanted};
        // Ignores letter case; the four-iterator equal also compares lengths, so "en" and "en-US"
        // stay different.
        auto sameTag = [](const std::string& a, const std::string& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
                return std::tolower(x) == std::tolower(y);
            });
        };
        // Leaves out the wanted tag, which already stands first, and keeps the others in order:
        // with "en-US,de-DE" stored, a request for "de-de" stores "de-DE,en-US".
        for (const auto& existing : phoneLocales(state))
            if (!sameTag(existing, wanted)) order.push_back(existing);
        std::string joined;
        for (const auto& tag : order) joined += (joined.empty() ? "" : ",") + tag;
        state.putSetting("system", "system_locales", joined);
        state.setProperty("persist.sys.locale", wanted);
    }
    std::string joined;
    // Read back from the state, so a change and a plain query are answered in the same way.
    for (const auto& tag : phoneLocales(state)) joined += (joined.empty() ? "" : ",") + tag;
    io.out("LOCALES " + joined + "\n");
    return 0;
}

}  // namespace

// A name accepted here needs its branch in runDeviceHelper, whose last return takes whatever the
// first two don't match.
bool isDeviceHelperClass(const std::string& className) {
    return className == std::string(helperPackage) + "ViewHierarchy" || className == std::string(helperPackage) + "InsertText" ||
           className == std::string(helperPackage) + "SystemLocales";
}

// runAppProcess puts such a path on the class path without looking for a file on the host.
bool isFrameworkJar(const std::string& devicePath) { return devicePath == uiAutomatorJar; }

int runDeviceHelper(PhoneDevice& phone, const std::string& className, const std::vector<std::string>& classPath,
                    const std::vector<std::string>& arguments, ShellIO& io) {
    // Expects a name that isDeviceHelperClass accepted: substr throws when the name is shorter
    // than the prefix, and an unknown program would run systemLocales.
    const auto program = className.substr(std::string(helperPackage).size());
    if (program == "ViewHierarchy") return viewHierarchy(phone, classPath, arguments, io);
    if (program == "InsertText") return insertText(phone, classPath, arguments, io);
    return systemLocales(phone, arguments, io);
}

}  // namespace tolvane::androiddevice
