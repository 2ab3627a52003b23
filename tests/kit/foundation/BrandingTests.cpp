/*
 * Checks that the documentation, changelog and privacy addresses are the website's address plus a
 * fixed path, so a change of the site's address has to reach them all.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Branding.h"
#include "foundation/Regex.h"

using namespace tolvane;

TEST(Branding, EveryPageLiesUnderTheProductsWebsite) {
    // A std::string, so that + can join the paths to it.
    const std::string site(Branding::website);
    EXPECT_EQ(Branding::docs, site + "/docs");
    EXPECT_EQ(Branding::mcpDocs, site + "/docs/ai-agents/mcp");
    EXPECT_EQ(Branding::changelog, site + "/changelog");
    EXPECT_EQ(Branding::privacy, site + "/privacy");
    const text::Regex address(R"(https://[a-z0-9.-]+(/[a-z0-9/-]*)?)");
    for (auto url : {Branding::website, Branding::company}) EXPECT_TRUE(address.matches(url)) << url;
    EXPECT_TRUE(address.matches(Branding::mcpDocs));
    EXPECT_EQ(Branding::productName, "Tolvane");
    EXPECT_NE(std::string(Branding::supportEmail).find('@'), std::string::npos);
}
