/*
 * Finds the device's preferred language in its global preferences and puts system texts into that
 * language from a small built-in table. preferredLanguage() gives a tag or nothing, and
 * systemText() takes either. A text or language that the table lacks comes out in English.
 */
#include "SystemLanguage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::simdevice {

namespace {

struct Translation {
    const char* language;  // lower case, "-" between the parts
    const char* text;
};

struct SystemString {
    const char* english;
    // Fill all seven places in a new entry: a shorter list compiles but leaves null pointers,
    // which systemText() would compare with a string.
    std::array<Translation, 7> translations;
};

// The texts the system draws, in the languages the device speaks besides English.
const SystemString systemStrings[] = {
    {"Tolvane Test",
     {{{"fr", "Test Tolvane"},
       {"de", "Tolvane-Test"},
       {"es", "Prueba de Tolvane"},
       {"pt", "Teste Tolvane"},
       {"ja", "Tolvane \u30C6\u30B9\u30C8"},
       {"zh-hans", "Tolvane \u6D4B\u8BD5"},
       {"zh-hant", "Tolvane \u6E2C\u8A66"}}}},
    {"Settings",
     {{{"fr", "R\u00E9glages"},
       {"de", "Einstellungen"},
       {"es", "Ajustes"},
       {"pt", "Ajustes"},
       {"ja", "\u8A2D\u5B9A"},
       {"zh-hans", "\u8BBE\u7F6E"},
       {"zh-hant", "\u8A2D\u5B9A"}}}},
};

// The tag, then its language and script, then its language: "zh_Hans_CN"
// gives zh-hans-cn, zh-hans, zh.
std::vector<std::string> candidates(std::string_view language) {
    std::string tag = text::lowercased(language);
    std::replace(tag.begin(), tag.end(), '_', '-');
    std::vector<std::string> parts;
    // Running to tag.size() inclusive yields one empty part even for an empty tag, so parts[0]
    // exists below.
    for (std::size_t start = 0; start <= tag.size();) {
        const auto end = std::min(tag.find('-', start), tag.size());
        parts.push_back(tag.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> out{tag};
    // A second part of four letters is taken as the script. "fr-CA" has two there, so it gives
    // only fr-ca and fr.
    if (parts.size() > 1 && parts[1].size() == 4) out.push_back(parts[0] + "-" + parts[1]);
    out.push_back(parts[0]);
    return out;
}

}  // namespace

std::string systemText(std::string_view english, std::string_view language) {
    if (language.empty()) return std::string(english);
    for (const auto& entry : systemStrings) {
        if (english != entry.english) continue;
        // The candidates are the outer loop so that the most specific tag wins over the order of
        // the table. "pt-BR" finds nothing as pt-br and then matches pt.
        for (const auto& candidate : candidates(language))
            for (const auto& translation : entry.translations)
                if (candidate == translation.language) return translation.text;
    }
    return std::string(english);
}

std::string preferredLanguage(const std::filesystem::path& data) {
    const auto contents = paths::readContents(data / "Library/Preferences/.GlobalPreferences.plist");
    if (!contents) return {};
    try {
        const auto list = PropertyList::read(std::string_view(*contents));
        const auto* global = list.dictionary();
        const auto* languages = global ? global->find("AppleLanguages") : nullptr;
        const auto* array = languages ? languages->array() : nullptr;
        // Only the first entry counts; if it isn't a string, later ones are not tried.
        if (!array || array->empty() || !array->front().string()) return {};
        return *array->front().string();
    } catch (const PropertyListError&) {
        return {};
    }
}

}  // namespace tolvane::simdevice
