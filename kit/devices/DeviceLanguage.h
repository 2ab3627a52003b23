#pragma once
// A device's preferred languages and region, and the rules that turn an
// agent's language tag and region format into what a device stores.
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DeviceLanguage {
    std::vector<std::string> languages;  // most preferred first
    std::optional<std::string> locale;    // the region's locale identifier
    bool restarted = false;               // the interface was restarted to apply a change

    bool operator==(const DeviceLanguage&) const = default;

    // An agent's region format checked and written language[-Script]_REGION
    // ("fr_FR", "zh-Hans_CN"); keywords after "@" are dropped. Refuses
    // (invalidArguments, nothing sent) what isn't one, quoting `locale` as
    // given.
    static std::string localeIdentifier(const std::string& locale);
    // The locale identifier to store on an iPhone, iPad or their simulator:
    // the given locale checked as above; without one, the language (with
    // its script) in the current region, else in its own region, keeping
    // the current identifier's keywords ("fr" on en_US@rg=gbzzzz gives
    // fr_US@rg=gbzzzz).
    static std::string appleLocale(const std::string& language, const std::optional<std::string>& locale,
                                   const std::optional<std::string>& current);
    // The new preferred-language list: the language first, then the old
    // list without the entries that equal it or an earlier one, ignoring case.
    static std::vector<std::string> preferred(const std::string& language, const std::vector<std::string>& then);
};

}  // namespace tolvane
