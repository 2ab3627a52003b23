#pragma once
// Takes personal data out of text that leaves the machine or may be sent on
// (log lines, launch headers, bug reports, diagnostics): first the strings
// registered as personal, then anything shaped like personal data (e-mail
// addresses, device identifiers, user folders, chip identifiers, IP and MAC
// addresses, local host names). Devices stay recognisable through their log
// tags. Safe to use from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Regex.h"
#include "logging/RedactionList.h"

namespace tolvane {

struct Redactor {
    // One shape of personal data: what matches it, and what a match becomes
    // (nullopt leaves that match as it is).
    struct Shape {
        text::Regex regex;
        std::function<std::optional<std::string>(std::string_view)> replacement;
        // A cheap test that is false only where the pattern cannot match,
        // so most lines skip most patterns; none: always try the pattern.
        std::function<bool(std::string_view)> mayMatch;
    };

    Redactor() = delete;

    // The shared list, then the shapes.
    static std::string redact(std::string_view text);
    static std::string redactShapes(std::string_view text);
    // Every quoted passage (straight or curly quotes, within one line)
    // emptied to "…" between its quotes.
    static std::string stripQuotes(std::string_view text);

    // Adds a personal string to the shared list, which starts with this
    // machine's names, the home folder and the user's names.
    static void registerName(std::string_view value, std::string_view replacement);
    // Adds several personal strings that all become `replacement`, at once:
    // a device's identifiers and names, which read as its log tag.
    static void registerNames(const std::vector<std::string>& values, std::string_view replacement);
    // A copy of the shared list, taken under its lock.
    static RedactionList sharedList();

    // At least 3 characters and not just a product word ("iPhone", "iPad").
    static bool isPersonal(std::string_view text);
    // Letters, digits, blanks and apostrophes only, blanks trimmed.
    static std::string plainName(std::string_view text);
    static std::string lettersDigitsAndSpaces(std::string_view text);
    // Four lower-case hexadecimal digits of SHA-256 over this install's salt
    // and the value. The salt lives in the user defaults under
    // "diagnosticsSalt" and is made on first need.
    static std::string shortHash(std::string_view value);
    // Reads the salt from the user defaults again on next need.
    static void resetSaltForTesting();
    // The shared list as the process started with it: devices registered
    // by earlier tests are forgotten.
    static void resetListForTesting();
};

}  // namespace tolvane
