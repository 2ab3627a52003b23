/*
 * Checks random identifiers for their bits and text, for independence after fork(), and for the
 * exact text that parse() takes. The round trip ties string() to parse(): upper-case text must
 * parse back to an equal value. The fork test carries the child's raw bytes to the parent through
 * a pipe.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "foundation/Uuid.h"

using namespace tolvane;

TEST(Uuid, RandomIsVersionFourWithUpperCaseText) {
    std::set<Uuid> seen;
    for (int i = 0; i < 2000; ++i) {
        const Uuid id = Uuid::random();
        // In E621E1F8-C36C-495A-93FC-0C247A3E6E5F byte 6 is 0x49, whose high half is 4, and byte 8
        // is 0x93, whose top two bits leave 0x80.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);             // version 4
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);        // RFC 4122 variant
        const std::string text = id.string();
        ASSERT_EQ(text.size(), 36u);
        for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");
}

// A child made by fork() hands out identifiers of its own, not the ones its
// parent's thread was about to.
TEST(Uuid, AForkedChildMakesOtherIdentifiersThanItsParent) {
    // Drawn before the fork so that any state the generator keeps is already there to be copied
    // into the child.
    Uuid::random();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto bytes = Uuid::random().bytes();
        const bool written = ::write(pipe[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::array<std::uint8_t, 16> fromChild{};
    std::size_t got = 0;
    // A pipe may deliver fewer bytes than asked. With the parent's own write end closed, read()
    // gives 0 if the child dies early instead of blocking for ever.
    while (got < fromChild.size()) {
        const auto n = ::read(pipe[0], fromChild.data() + got, fromChild.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, fromChild.size());
    // The parent's first draw since the fork, the one a copied state would repeat.
    const auto ours = Uuid::random().bytes();
    EXPECT_NE(std::vector<std::uint8_t>(ours.begin(), ours.end()),
              std::vector<std::uint8_t>(fromChild.begin(), fromChild.end()));
}

TEST(Uuid, ParseAcceptsEitherCaseInTheCanonicalFormOnly) {
    const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), upper);
    EXPECT_EQ(Uuid::parse("e621E1f8-C36c-495A-93fC-0c247A3E6e5F"), upper);
    EXPECT_EQ(upper->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // The misplaced hyphen, the G and the plus sign keep the length at 36, so a length check alone
    // would let them through.
    const std::vector<std::string> rejected = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",        // no hyphens
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",  // braces
        "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",    // hyphen in the wrong place
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // one digit short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",   // one digit too many
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",    // not hexadecimal
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-+C247A3E6E5F",
    };
    for (const auto& text : rejected) EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}
