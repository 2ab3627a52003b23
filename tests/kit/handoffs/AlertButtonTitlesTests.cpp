/*
 * Pins down how a button's title is recognised as accepting or dismissing. Titles are folded to a
 * key, the key is looked up in an ordered list for the wanted action, and the earliest list entry
 * that is on the screen decides which button index comes back. For accepting, a title prefix is
 * the last resort. Because list order is the priority, the tests fix sizes and positions as well
 * as contents.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "handoffs/AlertButtonTitles.h"

namespace tt = tolvane::TolvaneTools;

TEST(AlertButtonTitles, ListsKeepEveryTitleInOrder) {
    const auto& accept = tt::acceptButtonTitles();
    const auto& dismiss = tt::dismissButtonTitles();
    // Fatal checks, since the fixed positions below would read past the end of a shorter list.
    // Adding a title means changing these sizes and perhaps the positions too.
    ASSERT_EQ(accept.size(), 146u);
    ASSERT_EQ(dismiss.size(), 129u);
    EXPECT_EQ(accept.front(), "allow while using app");
    // "allow" stands behind "allow while using app" at 0, so the narrower permission wins when a
    // prompt offers both.
    EXPECT_EQ(accept[29], "allow");
    EXPECT_EQ(accept[75], "ok");
    // Folding may change the characters of this title, so the expected key is computed instead of
    // written out.
    EXPECT_EQ(accept[140], tt::alertTitleKey("ペーストを許可"));
    EXPECT_EQ(accept.back(), "sta plakken toe");
    EXPECT_EQ(dismiss.front(), "don't allow");
    EXPECT_EQ(dismiss[30], "not now");
    EXPECT_EQ(dismiss[31], "cancel");
    EXPECT_EQ(dismiss[116], "don't allow paste");
    EXPECT_EQ(dismiss.back(), "sta plakken niet toe");
    EXPECT_EQ(tt::acceptTitlePrefixes(), std::vector<std::string>{"share all"});

    // A button must never count as both accepting and dismissing.
    const std::set<std::string> accepted(accept.begin(), accept.end());
    // Both lists hold folded keys, so comparing the strings as they are is enough.
    for (const auto& key : dismiss) EXPECT_FALSE(accepted.contains(key)) << key;
}

TEST(AlertButtonTitles, KeysIgnoreCaseDiacriticsBlanksAndTypographicApostrophes) {
    struct Case {
        const char* title;
        const char* key;
    };
    // Each row shows one or more foldings: curly to straight apostrophe, outer blanks and line
    // breaks removed, accents dropped, and "ß" written as "ss".
    const Case cases[] = {
        {"Don\u2019t Allow", "don't allow"},
        {"  ALLOW \n", "allow"},
        {"Não Permitir", "nao permitir"},
        {"Schließen", "schliessen"},
        {"Demander à l\u2019app de ne pas suivre", "demander a l'app de ne pas suivre"},
        {"Share All ", "share all"},
    };
    for (const auto& c : cases) EXPECT_EQ(tt::alertTitleKey(c.title), c.key) << c.title;
}

TEST(AlertButtonTitles, ChoosesTheButtonByListOrderThenScreenOrder) {
    struct Case {
        std::vector<std::string> buttons;
        const char* action;
        // An index into buttons, or empty when nothing fits.
        std::optional<std::size_t> chosen;
    };
    // In the first row "allow" is at 29 in the accept list and "allow while using app" at 0, so
    // index 1 wins although it is second on the screen. In the second, "not now" at 30 beats
    // "cancel" at 31.
    const Case cases[] = {
        // The earlier title of the accept list wins over the screen order.
        {{"Allow", "Allow While Using App"}, "accept", 1},
        {{"Cancel", "Not Now"}, "dismiss", 1},
        {{"Not Now", "Cancel"}, "dismiss", 0},
        // Of two buttons with the same title the first on screen is taken.
        {{"OK", "OK"}, "accept", 0},
        {{"Don\u2019t Allow", "OK"}, "dismiss", 0},
        {{"Cancel", "  ALLOW  "}, "accept", 1},
        {{"No", "Sí"}, "accept", 1},
        {{"ペーストを許可しない", "ペーストを許可"}, "accept", 1},
        {{"ペーストを許可しない", "ペーストを許可"}, "dismiss", 0},
        // Any action other than dismiss accepts.
        {{"Cancel", "Continue"}, "", 1},
        // A photo-library prompt: no listed title, so the prefix decides,
        // and only for accepting.
        {{"Select Photos…", "Share All 12 Photos", "Keep Current Selection"}, "accept", 1},
        {{"Select Photos…", "Share All 12 Photos", "Keep Current Selection"}, "dismiss", std::nullopt},
        {{"Allow", "Share All Photos"}, "accept", 0},
        {{"Share", "Sharing All"}, "accept", std::nullopt},
        {{}, "accept", std::nullopt},
    };
    for (const auto& c : cases) {
        // Joins the titles for the failure message, because the rows have no names.
        std::string shown;
        for (const auto& b : c.buttons) shown += "[" + b + "]";
        EXPECT_EQ(tt::alertButtonIndex(c.buttons, c.action), c.chosen) << shown << " " << c.action;
    }
}
