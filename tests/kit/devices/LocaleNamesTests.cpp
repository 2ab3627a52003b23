// Tags in their maximal form and their English names, as ICU's locale data
// gives them.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "devices/LocaleServices.h"

namespace tolvane {
namespace {

TEST(LocaleNames, MaximalFormsAddTheLikelyScriptAndRegion) {
    // An underscore is accepted and comes back as a hyphen. Parts already given are kept, so
    // "sr-Latn" gains just RS and does not switch to Cyrillic, the likelier script for Serbian.
    const std::pair<const char*, std::optional<std::string>> forms[] = {
        {"ja", "ja-Jpan-JP"},      {"en", "en-Latn-US"},    {"zh_TW", "zh-Hant-TW"},
        {"sr-Latn", "sr-Latn-RS"}, {"fr-CA", "fr-Latn-CA"}, {"not a tag", std::nullopt},
    };
    for (const auto& [tag, form] : forms) EXPECT_EQ(LocaleServices::maximalIdentifier(tag), form) << tag;
}

TEST(LocaleNames, EnglishNamesComeFromTheEnglishLocaleData) {
    EXPECT_EQ(LocaleServices::englishDisplayName("fr-CA"), "French (Canada)");
    EXPECT_EQ(LocaleServices::englishDisplayName("hi"), "Hindi");
    EXPECT_EQ(LocaleServices::englishDisplayName("zh-Hant"), "Chinese (Traditional)");
    // ICU's display name calls hand back the code itself when they know no name, so that case has
    // to be told apart and turned into nullopt.
    EXPECT_EQ(LocaleServices::englishDisplayName("qq"), std::nullopt) << "a language ICU has no name for";
    EXPECT_EQ(LocaleServices::englishDisplayName("not a tag"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
