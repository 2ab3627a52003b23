/*
 * Covers the byte cursor and two helpers, for Darwin error names and property list dates. The
 * cursor keeps a position in a buffer it doesn't copy; a read that fits moves the position on, and
 * one that doesn't gives an empty result and leaves it alone. The tests rely on this by chaining
 * reads on one cursor, so the order of the calls decides which bytes each of them sees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Cursor.h"
#include "protocols/quellink/DarwinErrno.h"
#include "protocols/quellink/PlistUtils.h"

namespace tolvane::quellink {
namespace {

using ByteList = std::vector<std::uint8_t>;

TEST(Cursor, NumbersReadInEitherByteOrder) {
    const ByteList bytes{0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                      0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F};
    Cursor le(bytes);
    EXPECT_EQ(le.readLeU16(), 0x1234);
    // FF FF FF FE read lowest byte first is 0xFEFFFFFF, which is -0x01000001. The big-endian
    // cursor below reads the same four bytes as 0xFFFFFFFE, or -2.
    EXPECT_EQ(le.readLeI32(), -0x01000001);
    EXPECT_EQ(le.readLeU64(), 0x0807060504030201u);
    EXPECT_EQ(le.readBeF32(), 1.0f);
    EXPECT_EQ(le.readLeF32(), 1.0f);
    EXPECT_EQ(le.pos(), bytes.size());

    Cursor be(bytes);
    EXPECT_EQ(be.readBeU16(), 0x3412);
    EXPECT_EQ(be.readBeI32(), -2);
    EXPECT_EQ(be.readBeI64(), 0x0102030405060708);

    // Signed and unsigned readers of one width read the same bits.
    const ByteList ones(16, 0xFF);
    Cursor wide(ones);
    EXPECT_EQ(wide.readBeI128(), __int128(-1));
    Cursor wideUnsigned(ones);
    EXPECT_EQ(wideUnsigned.readLeU128(), ~static_cast<unsigned __int128>(0));
    ByteList counting(16);
    std::iota(counting.begin(), counting.end(), std::uint8_t{1});
    Cursor ordered(counting);
    auto big = ordered.readBeU128();
    ASSERT_TRUE(big);
    EXPECT_EQ(static_cast<std::uint64_t>(*big >> 64), 0x0102030405060708u);
    EXPECT_EQ(static_cast<std::uint64_t>(*big), 0x090A0B0C0D0E0F10u);
    Cursor little(counting);
    auto small = little.readLeI128();
    ASSERT_TRUE(small);
    EXPECT_EQ(static_cast<std::uint64_t>(*small >> 64), 0x100F0E0D0C0B0A09u);
    EXPECT_EQ(static_cast<std::uint64_t>(*small), 0x0807060504030201u);
    const ByteList minus257{0xFF, 0xFE};
    Cursor sixteen(minus257);
    // Little-endian FF FE is 0xFEFF, and 65279 - 65536 is -257.
    EXPECT_EQ(sixteen.readLeI16(), -257);
}

TEST(Cursor, ShortInputAnswersNothingAndLeavesThePosition) {
    const ByteList bytes{1, 2, 3, 4, 5};
    Cursor cursor(bytes);
    // Moves to position 2 and leaves three bytes, so the requests for four or eight that follow
    // all come up short.
    ASSERT_TRUE(cursor.readAssertZero(2));
    EXPECT_FALSE(cursor.readBeU32());
    EXPECT_FALSE(cursor.readLeI64());
    EXPECT_FALSE(cursor.take4());
    EXPECT_FALSE(cursor.read(4));
    EXPECT_FALSE(cursor.peek(4));
    EXPECT_FALSE(cursor.readAssertZero(4));
    // readTo and peekTo take an end position, not a count: 6 lies beyond the five bytes, wherever
    // the cursor stands.
    EXPECT_FALSE(cursor.readTo(6));
    EXPECT_FALSE(cursor.peekTo(6));
    EXPECT_EQ(cursor.pos(), 2u);
    EXPECT_EQ(cursor.readBeU16(), 0x0304);
    EXPECT_EQ(cursor.readU8(), 5);
    EXPECT_FALSE(cursor.readU8());

    // A cursor placed past the end reads nothing at all.
    Cursor past(bytes, 9);
    EXPECT_FALSE(past.readU8());
    // Even an empty read fails past the end, though it succeeds exactly at the end. The position
    // stays at 9 and isn't pulled back to the buffer's size.
    EXPECT_FALSE(past.read(0));
    EXPECT_FALSE(past.take2());
    EXPECT_FALSE(past.peekTo(5));
    EXPECT_TRUE(past.remaining().empty());
    EXPECT_EQ(past.pos(), 9u);

    // A count that would overflow the position is refused, not wrapped.
    Cursor huge(bytes, 1);
    // Position 1 plus the largest size_t wraps to 0, which a plain check of the sum against the
    // size would let through.
    EXPECT_FALSE(huge.read(std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(huge.pos(), 1u);
}

TEST(Cursor, ByteRunsAreViewsExceptTheCopies) {
    const ByteList bytes{10, 11, 12, 13, 14, 15, 16, 17};
    Cursor cursor(bytes);
    auto peeked = cursor.peek(2);
    ASSERT_TRUE(peeked);
    // The same address shows that this is a view, so the buffer has to outlive it. take3 below
    // returns an array of its own instead.
    EXPECT_EQ(peeked->data(), bytes.data());
    EXPECT_EQ(cursor.pos(), 0u);
    auto three = cursor.take3();
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, (std::array<std::uint8_t, 3>{10, 11, 12}));
    auto run = cursor.read(2);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->data(), bytes.data() + 3);
    // From position 5 to end position 7 is two bytes. Peeking doesn't move, so the readTo(8) after
    // it still starts at 5 and gets three.
    EXPECT_EQ(cursor.peekTo(7)->size(), 2u);
    EXPECT_EQ(cursor.pos(), 5u);
    EXPECT_EQ(cursor.readTo(8)->size(), 3u);
    EXPECT_EQ(cursor.pos(), 8u);
    // Nothing at the very end still reads.
    EXPECT_TRUE(cursor.peek(0));
    EXPECT_TRUE(cursor.read(0));
    EXPECT_TRUE(cursor.remaining().empty());

    Cursor rest(bytes, 6);
    // remaining also consumes what it returns: the position is at the end afterwards.
    EXPECT_EQ(rest.remaining().size(), 2u);
    EXPECT_EQ(rest.pos(), bytes.size());

    // 40 bytes are used up exactly by 32 + 8, and again by 20 + 20, so the take after each of
    // these fails.
    const ByteList longer(40, 7);
    Cursor many(longer);
    EXPECT_TRUE(many.take32());
    EXPECT_TRUE(many.take8());
    EXPECT_FALSE(many.take2());
    Cursor twenty(longer);
    EXPECT_TRUE(twenty.take20());
    EXPECT_TRUE(twenty.take20());
    EXPECT_FALSE(twenty.take20());
}

TEST(Cursor, RevealShowsTheBytesAroundThePosition) {
    const ByteList bytes{'A', 'B', 'C', 0x01, 'E', 'F', 'G', 'H', 'I', 'J'};
    // The window reaches two bytes to either side but is cut at the buffer's start, so nothing is
    // shown before offset 0.
    EXPECT_EQ(Cursor(bytes).revealText(2),
              "Reveal around pos 0 (2 bytes):\n"
              "Hex:    [41] 42 43 \n"
              "Ascii:  [A]  B   C   \n"
              "Offset: [0] 1   2   \n");
    // 0x01 isn't printable and appears as a dot. Offsets count from the position, hence -1 for the
    // byte before it.
    EXPECT_EQ(Cursor(bytes, 4).revealText(1),
              "Reveal around pos 4 (1 bytes):\n"
              "Hex:    01 [45] 46 \n"
              "Ascii:  .   [E]  F   \n"
              "Offset: -1  [0] 1   \n");
    // At exactly the buffer's size there is no byte to mark and the rows stay empty; one further
    // gives the message below instead.
    EXPECT_EQ(Cursor(bytes, 10).revealText(0), "Reveal around pos 10 (0 bytes):\nHex:    \nAscii:  \nOffset: \n");
    EXPECT_EQ(Cursor(bytes, 11).revealText(3), "Cursor is past end of buffer\n");
}

// Darwin's numbers differ from those of other systems: 35 is EAGAIN here but EDEADLK on Linux, so
// the host's own errno names would be wrong for a device's codes.
TEST(DarwinErrno, NamesCodesOneToOneHundredSeven) {
    struct Case {
        std::int64_t code;
        const char* name;  // null: none
        const char* described;
    };
    const Case cases[] = {
        {1, "EPERM", "EPERM (1)"},          {2, "ENOENT", "ENOENT (2)"},
        {35, "EAGAIN", "EAGAIN (35)"},      {45, "ENOTSUP", "ENOTSUP (45)"},
        {60, "ETIMEDOUT", "ETIMEDOUT (60)"}, {89, "ECANCELED", "ECANCELED (89)"},
        {102, "EOPNOTSUPP", "EOPNOTSUPP (102)"}, {107, "ENOTCAPABLE", "ENOTCAPABLE (107)"},
        {108, nullptr, "errno 108"},        {0, nullptr, "errno 0"},
        {-5, nullptr, "errno -5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto name = darwinErrno::errnoName(c.code);
        if (c.name)
            EXPECT_EQ(name, c.name);
        else
            EXPECT_FALSE(name);
        // A code outside the table is still described by its number, zero and negative ones
        // included.
        EXPECT_EQ(darwinErrno::describeErrno(c.code), c.described);
    }
}

TEST(PlistDates, FractionsOfSecondsAreDroppedEverywhere) {
    // Dates sit at the top level and in a dictionary inside an array, so the walk has to go
    // through both kinds of container. For -10 seconds and 1 nanosecond only the nanosecond goes;
    // the seconds are not rounded. The text and the number merely look like fractions and must
    // stay as they are.
    PropertyList value(PlistDictionary{
        {"when", PropertyList(PlistDate{1'700'000'052, 750'000'000})},
        {"list", PropertyList(PropertyList::Array{PropertyList(PlistDictionary{
                     {"deep", PropertyList(PlistDate{-10, 1})}})})},
        {"whole", PropertyList(PlistDate{60, 0})},
        {"text", PropertyList("12.75Z")},
        {"number", PropertyList(12.75)},
    });
    utils::truncateDatesToSeconds(value);
    PropertyList expected(PlistDictionary{
        {"when", PropertyList(PlistDate{1'700'000'052, 0})},
        {"list", PropertyList(PropertyList::Array{PropertyList(PlistDictionary{{"deep", PropertyList(PlistDate{-10, 0})}})})},
        {"whole", PropertyList(PlistDate{60, 0})},
        {"text", PropertyList("12.75Z")},
        {"number", PropertyList(12.75)},
    });
    EXPECT_EQ(value, expected);
}

}  // namespace
}  // namespace tolvane::quellink
