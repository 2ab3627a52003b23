#pragma once
// The languages the virtual device's own system speaks: the texts it draws
// itself (its home screen's app names) in the
// device's first preferred language, as a real system shows them once its
// home screen process has started again in that language. The language
// comes from the simulator's global preferences, where simctl spawn
// defaults writes AppleLanguages.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::simdevice {

// The English text in the language (a tag such as "fr", "fr-CA" or
// "zh_Hans_CN"): the table's entry for the whole tag, else for its language
// and script, else for its language alone; the English text itself when
// the table has none.
std::string systemText(std::string_view english, std::string_view language);

// The first of the preferred languages the global preferences file names
// (AppleLanguages); empty when there is no file or it names none.
std::string preferredLanguage(const std::filesystem::path& data);

}  // namespace tolvane::simdevice
