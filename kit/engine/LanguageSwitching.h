#pragma once
// What an engine that can read and change the whole device's language
// offers besides DeviceEngine; the tools find it by cast.
#include <optional>
#include <string>

#include "devices/DeviceLanguage.h"

namespace tolvane {

class LanguageSwitching {
public:
    virtual ~LanguageSwitching() = default;
    // The device's languages and region now; changes nothing. Blocks; throws.
    virtual DeviceLanguage deviceLanguage() = 0;
    // Puts the language (a checked tag) first and stores the region format
    // (a checked locale, else one the engine derives), then answers what the
    // device reports afterwards. Blocks; throws.
    virtual DeviceLanguage setLanguage(const std::string& language, const std::optional<std::string>& locale) = 0;
};

}  // namespace tolvane
