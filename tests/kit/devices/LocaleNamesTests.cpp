// Tags in their maximal form and their English names, as ICU's locale data
// gives them.
#include <gtest/gtest.h>

#include "devices/LocaleServices.h"

namespace tolvane {
namespace {

TEST(LocaleNames, MaximalFormsAddTheLikelyScriptAndRegion) {
    const std::pair<const char*, const char*> forms[] = {
        {"ja", "ja-Jpan-JP"},     {"en", "en-Latn-US"},       {"zh_TW", "zh-Hant-TW"},
        {"sr-Latn", "sr-Latn-RS"}, {"fr-CA", "fr-Latn-CA"},    {"not a tag", "not a tag"},
        {"", ""},
    };
    for (const auto& [tag, form] : forms) EXPECT_EQ(LocaleServices::maximalIdentifier(tag), form) << tag;
}

TEST(LocaleNames, EnglishNamesComeFromTheUSEnglishLocale) {
    EXPECT_EQ(LocaleServices::englishName("fr-CA"), "French (Canada)");
    EXPECT_EQ(LocaleServices::englishName("hi"), "Hindi");
    EXPECT_EQ(LocaleServices::englishName("zh-Hant"), "Chinese (Traditional)");
    EXPECT_EQ(LocaleServices::englishName("qq"), std::nullopt) << "a language ICU has no name for";
    EXPECT_EQ(LocaleServices::englishName("not a tag"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
