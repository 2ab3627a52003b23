/*
 * Pins the XPC wire format and its conversions by comparing encoder output with hand-written bytes
 * and feeding damaged bytes to the decoder. Objects are tested bare through encodeObject and
 * decodeObject, behind an 8-byte body prefix through encode and decode, and inside messages that
 * add a 24-byte header. Most tests walk a local case table, with SCOPED_TRACE naming the row that
 * failed. Helpers turn an expected exception into a returned value, so its kind, sub-code and
 * texts can be compared one by one. The later tests cover debug texts, property lists, integer
 * parsing and dictionary order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::xpc {
namespace {

using ByteList = std::vector<std::uint8_t>;

// Gives the object's tagged bytes alone. XPCObject::encode() puts the magic and version in front
// of the same bytes, so the two results differ by 8 bytes at the start.
ByteList encoded(const XPCObject& object) {
    ByteList out;
    object.encodeObject(out);
    return out;
}

ByteList concat(std::initializer_list<ByteList> parts) {
    ByteList out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The bytes stand in the order of the printed form, so 0x67, 0xE5, 0x50, 0x44 must come out as the
// leading "67e55044" in the text checks further down.
constexpr std::array<std::uint8_t, 16> sampleUuidBytes{0x67, 0xE5, 0x50, 0x44, 0x10, 0xB1, 0x42, 0x6F,
                                                        0x92, 0x47, 0xBB, 0x68, 0x0E, 0x5F, 0xE0, 0xC8};
tolvane::Uuid sampleUuid() { return tolvane::Uuid(sampleUuidBytes); }

// Every variant, nested, with keys and texts of each padding length.
XPCObject everyKind() {
    // Keys are stored with a NUL and padded to a multiple of four: "abc" takes 4 bytes with no
    // padding, "abcd" takes 5 plus 3, and the empty key takes 1 plus 3.
    XPCDictionary inner;
    inner.set("abc", XPCObject(true));
    inner.set("abcd", XPCObject(std::int64_t{-5}));
    // 2^63 is one above the largest signed value, so it survives a round trip only if the unsigned
    // variant is kept apart from Int64.
    inner.set("", XPCObject(std::uint64_t{1} << 63));
    XPCDictionary root;
    root.set("null", XPCObject());
    root.set("double", XPCObject(-2.5));
    root.set("date", XPCObject(XPCDate{1'700'000'000'123'456'789}));
    root.set("data", XPCObject(ByteList{1, 2, 3, 4, 5}));
    root.set("empty data", XPCObject(ByteList{}));
    // The é is two bytes in UTF-8, so this text is 6 bytes, 7 with its NUL. A length counted in
    // characters would come out one short.
    root.set("text", XPCObject("héllo"));
    root.set("uuid", XPCObject(sampleUuid()));
    // The deep-copy test reaches for the dictionary at index 1 of this list and for its "abc" key,
    // so both have to stay where they are.
    root.set("list", XPCObject(XPCObject::Array{XPCObject("a"), XPCObject(inner), XPCObject(XPCObject::Array{})}));
    root.set("transfer", XPCObject(XPCFileTransfer(9, XPCObject(XPCDictionary{{"k", XPCObject("v")}}))));
    return XPCObject(std::move(root));
}

// Returns the error by value for the caller to inspect. When decoding succeeds, ADD_FAILURE marks
// the test as failed without leaving it, and the InternalError placeholder lets the caller's
// remaining checks run. Exceptions of other types pass through to the test framework.
QuellinkError decodeFailure(const ByteList& bytes) {
    try {
        XPCObject::decode(bytes);
    } catch (const QuellinkError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded without failing";
    return QuellinkError(QuellinkError::Kind::InternalError, "none");
}

// Takes a span so that callers can hand in a prefix of a message without copying it.
QuellinkError messageFailure(std::span<const std::uint8_t> bytes) {
    try {
        XPCMessage::decode(bytes);
    } catch (const QuellinkError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded without failing";
    return QuellinkError(QuellinkError::Kind::InternalError, "none");
}

// Puts the 8-byte body prefix in front of an encoded object: four magic bytes, then version 5 as a
// little-endian 32-bit number. XPCObject::decode expects this prefix; decodeObject does not.
ByteList body(const ByteList& object) { return concat({{0x42, 0x37, 0x13, 0x42, 0x05, 0, 0, 0}, object}); }

// Each row is checked in both directions, so an encoder and a decoder that share the same mistake
// still fail against the literal bytes.
TEST(XPCWireFormat, ObjectsEncodeToTheExactBytes) {
    struct Case {
        const char* name;
        XPCObject object;
        ByteList bytes;
    };
    // Tags, lengths and counts are little-endian. A string's length counts its NUL but not its
    // padding, so "abcd" says 5 and fills 8 bytes. A container's length covers the count and the
    // content: {a: b} says 0x14, which is 4 for the count, 4 for the padded key and 12 for the
    // string value. A file transfer has no length, just a 64-bit id followed directly by its
    // object.
    const Case cases[] = {
        {"null", XPCObject(), {0x00, 0x10, 0, 0}},
        {"true", XPCObject(true), {0x00, 0x20, 0, 0, 1, 0, 0, 0}},
        {"false", XPCObject(false), {0x00, 0x20, 0, 0, 0, 0, 0, 0}},
        {"int64", XPCObject(std::int64_t{-2}), {0x00, 0x30, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64", XPCObject(std::uint64_t{0x0102}), {0x00, 0x40, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0}},
        {"double", XPCObject(1.0), {0x00, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"date", XPCObject(XPCDate{1'000'000'001}), {0x00, 0x70, 0, 0, 0x01, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}},
        {"data of 5", XPCObject(ByteList{9, 8, 7, 6, 5}), {0x00, 0x80, 0, 0, 5, 0, 0, 0, 9, 8, 7, 6, 5, 0, 0, 0}},
        {"data of 0", XPCObject(ByteList{}), {0x00, 0x80, 0, 0, 0, 0, 0, 0}},
        {"string of 3 takes 4", XPCObject("abc"), {0x00, 0x90, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"string of 4 takes 8", XPCObject("abcd"), {0x00, 0x90, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"uuid", XPCObject(sampleUuid()),
         concat({{0x00, 0xA0, 0, 0}, ByteList(sampleUuidBytes.begin(), sampleUuidBytes.end())})},
        {"empty array", XPCObject(XPCObject::Array{}), {0x00, 0xE0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"array", XPCObject(XPCObject::Array{XPCObject(), XPCObject(true)}),
         {0x00, 0xE0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x20, 0, 0, 1, 0, 0, 0}},
        {"empty dictionary", XPCObject(XPCDictionary{}), {0x00, 0xF0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0}},
        {"{a: b}", XPCObject(XPCDictionary{{"a", XPCObject("b")}}),
         {0x00, 0xF0, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61, 0x00,
          0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00}},
        {"key of 3 takes 4", XPCObject(XPCDictionary{{"abc", XPCObject()}}),
         {0x00, 0xF0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 0, 0x00, 0x10, 0, 0}},
        {"key of 4 takes 8", XPCObject(XPCDictionary{{"abcd", XPCObject()}}),
         {0x00, 0xF0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0x00, 0x10, 0, 0}},
        {"file transfer", XPCObject(XPCFileTransfer(7, XPCObject())),
         {0x00, 0xA0, 0x01, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.object), c.bytes);
        // Whole objects end on a four-byte boundary, which lets the next element or key follow
        // without a gap of its own.
        EXPECT_EQ(encoded(c.object).size() % 4, 0u);
        std::size_t position = 0;
        EXPECT_EQ(XPCObject::decodeObject(c.bytes, position), c.object);
        // The position must have passed the padding too. If it stopped after the 5 data bytes of
        // "data of 5", the next object in a container would be read 3 bytes early.
        EXPECT_EQ(position, c.bytes.size());
    }
    EXPECT_EQ(XPCObject(XPCDictionary{}).encode(), body({0x00, 0xF0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0}));
    // 8 bytes of prefix and 12 for the empty dictionary: tag, length and count.
    EXPECT_EQ(XPCObject(XPCDictionary{}).encode().size(), 20u);
}

TEST(XPCWireFormat, EveryKindNestedComesBackEqualAndCopiesAreDeep) {
    auto original = everyKind();
    auto bytes = original.encode();
    auto decoded = XPCObject::decode(bytes);
    EXPECT_EQ(decoded, original);
    // Encoding again and comparing bytes also pins the order of dictionary entries.
    EXPECT_EQ(decoded.encode(), bytes);

    auto copy = original;
    auto* list = copy.dictionary()->find("list")->array();
    (*list)[1].dictionary()->set("abc", XPCObject(false));
    EXPECT_NE(copy, original);
    EXPECT_EQ(*original.dictionary()->find("list")->array()->at(1).dictionary()->find("abc"), XPCObject(true));
}

TEST(XPCWireFormat, DecodingReadsWhatTheEncoderLeavesUnchecked) {
    // Bool: any non-zero first byte is true and the other three are not looked at.
    std::size_t position = 0;
    ByteList boolean{0x00, 0x20, 0, 0, 2, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(XPCObject::decodeObject(boolean, position), XPCObject(true));

    // The byte lengths of containers are never compared with their content.
    position = 0;
    // The length field claims 65535 bytes while the content is 8: the count and one Null. Only the
    // element count steers the decoder.
    ByteList array{0x00, 0xE0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0x00, 0x10, 0, 0};
    EXPECT_EQ(XPCObject::decodeObject(array, position), XPCObject(XPCObject::Array{XPCObject()}));

    // A key that comes again keeps its first place and takes the later value.
    ByteList repeated{0x00, 0xF0, 0, 0, 0, 0, 0, 0, 3,    0, 0, 0, 'k', 0, 0, 0, 0x00, 0x20, 0, 0, 0, 0, 0, 0,
                   'l',  0,    0, 0, 0, 0x10, 0, 0, 'k', 0, 0, 0, 0x00, 0x20, 0, 0, 1, 0, 0, 0};
    position = 0;
    // Taken by value on purpose: the decoded object is a temporary that dies at the end of this
    // statement, and a reference into it would dangle.
    auto map = *XPCObject::decodeObject(repeated, position).dictionary();
    // ASSERT rather than EXPECT, because the lines below index the entries and must not run when
    // there are fewer than two.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, "k");
    EXPECT_EQ(map.entries()[0].second, XPCObject(true));
    EXPECT_EQ(map.entries()[1].first, "l");

    // ByteList after the root object inside a body are ignored.
    auto trailing = concat({body({0x00, 0x10, 0, 0}), {1, 2, 3}});
    EXPECT_EQ(XPCObject::decode(trailing), XPCObject());

    // Missing padding at the very end is not an error.
    position = 0;
    // One data byte would normally be followed by three zeros. The position has to stop at the
    // buffer's end, 9, and not at the padded offset 12.
    ByteList unpadded{0x00, 0x80, 0, 0, 1, 0, 0, 0, 0x7F};
    EXPECT_EQ(XPCObject::decodeObject(unpadded, position), XPCObject(ByteList{0x7F}));
    EXPECT_EQ(position, unpadded.size());
}

// Each row names the error kind, its sub-code and the debug text, so a fault that is reported as
// the wrong sort of failure is caught even though it still throws.
TEST(XPCWireFormat, MalformedObjectsFailWithTheirKinds) {
    using Kind = QuellinkError::Kind;
    struct Case {
        const char* name;
        ByteList bytes;
        Kind kind;
        std::uint32_t subCode;  // the XpcError kind for Xpc
        const char* debug;
    };
    const char* endOfData = "Socket(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })";
    // NotEnoughBytes holds the bytes present and then the bytes needed. Unknown tags print in
    // decimal, 0x6000 as 24576 and 0x1001 as 4097. Running out of bytes inside an object is a
    // Socket error, while a text with a missing, inner or absent NUL is an Xpc error. Rows with
    // 0xFFFFFFFF as length or count must fail by reaching the end of the data, whatever size they
    // claim.
    const Case cases[] = {
        {"body of 7 bytes", {0x42, 0x37, 0x13, 0x42, 5, 0, 0}, Kind::NotEnoughBytes, 0, "NotEnoughBytes(7, 8)"},
        {"wrong magic", {0x42, 0x37, 0x13, 0x43, 5, 0, 0, 0, 0, 0x10, 0, 0}, Kind::Xpc, 6, "Xpc(InvalidXpcMagic)"},
        {"wrong version", {0x42, 0x37, 0x13, 0x42, 4, 0, 0, 0, 0, 0x10, 0, 0}, Kind::Xpc, 7, "Xpc(UnexpectedXpcVersion)"},
        {"no tag", body({0x00, 0x10}), Kind::Socket, 0, endOfData},
        {"tag 0x6000", body({0x00, 0x60, 0, 0}), Kind::Xpc, 4, "Xpc(UnknownXpcType(24576))"},
        {"tag 0x1001", body({0x01, 0x10, 0, 0}), Kind::Xpc, 4, "Xpc(UnknownXpcType(4097))"},
        {"short int64", body({0x00, 0x30, 0, 0, 1, 2, 3}), Kind::Socket, 0, endOfData},
        {"data longer than what is left", body({0x00, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), Kind::Socket, 0,
         endOfData},
        {"string without its NUL", body({0x00, 0x90, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0}), Kind::Xpc, 8,
         "Xpc(InvalidCString)"},
        {"string with an inner NUL", body({0x00, 0x90, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0}), Kind::Xpc, 8,
         "Xpc(InvalidCString)"},
        {"string of length 0", body({0x00, 0x90, 0, 0, 0, 0, 0, 0}), Kind::Xpc, 8, "Xpc(InvalidCString)"},
        {"string not UTF-8", body({0x00, 0x90, 0, 0, 2, 0, 0, 0, 0xC3, 0, 0, 0}), Kind::Xpc, 8, "Xpc(InvalidCString)"},
        {"key without a NUL", body({0x00, 0xF0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}), Kind::Xpc, 8,
         "Xpc(InvalidCString)"},
        {"key not UTF-8", body({0x00, 0xF0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 0x00, 0x10, 0, 0}), Kind::Xpc,
         8, "Xpc(InvalidCString)"},
        {"array counts more than it holds", body({0x00, 0xE0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0, 0}),
         Kind::Socket, 0, endOfData},
        {"bad element ends the array", body({0x00, 0xE0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x60, 0, 0}), Kind::Xpc,
         4, "Xpc(UnknownXpcType(24576))"},
        {"file transfer without data", body({0x00, 0xA0, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0}), Kind::Socket, 0,
         endOfData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the exact comparisons below see the warnings of this decode
        // and not those of an earlier row.
        log::LogCapture log;
        auto error = decodeFailure(c.bytes);
        if (c.subCode == 6) { EXPECT_EQ(log.texts(log::Level::warning), std::vector<std::string>{"Invalid magic for XPCObject"}); }
        if (c.subCode == 7) {
            EXPECT_EQ(log.texts(log::Level::warning), std::vector<std::string>{"Unexpected version for XPCObject"});
        }
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.subCode(), c.subCode);
        EXPECT_EQ(error.debugText(), c.debug);
    }
    // what() carries the readable message, which differs from the debug text: here the tag appears
    // in words, and the socket case leaves out the underlying reason.
    EXPECT_STREQ(decodeFailure(body({0x00, 0x60, 0, 0})).what(), "unknown XPC type: 24576");
    EXPECT_STREQ(decodeFailure(body({0x00, 0x90, 0, 0, 0, 0, 0, 0})).what(), "invalid C string");
    EXPECT_STREQ(decodeFailure(body({0x00})).what(), "device socket io failed");
}

// The tag is read in full, then an Int64 wants 8 bytes and finds 2. The position must end at 6,
// neither staying at 4 nor running past the buffer.
TEST(XPCWireFormat, AShortReadMovesThePositionToTheEnd) {
    ByteList bytes{0x00, 0x30, 0, 0, 1, 2};
    std::size_t position = 0;
    EXPECT_THROW(XPCObject::decodeObject(bytes, position), QuellinkError);
    EXPECT_EQ(position, bytes.size());
}

TEST(XPCWireFormat, NestingIsBoundedBeforeTheStackIs) {
    // Builds depth arrays of one element around a Null, 12 bytes a level. The length fields are
    // left at 0, which works because the decoder goes by the count.
    auto nested = [](int depth) {
        ByteList out;
        for (int i = 0; i < depth; ++i) out.insert(out.end(), {0x00, 0xE0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
        out.insert(out.end(), {0x00, 0x10, 0, 0});
        return body(out);
    };
    // The limit itself is allowed: maxDepth containers around a scalar decode, and one more is
    // refused.
    EXPECT_NO_THROW(XPCObject::decode(nested(XPCObject::maxDepth)));
    auto error = decodeFailure(nested(XPCObject::maxDepth + 1));
    EXPECT_EQ(error.debugText(), "Xpc(MalformedXpc)");
    // Far deeper than any stack would hold, refused all the same.
    EXPECT_EQ(decodeFailure(nested(200'000)).debugText(), "Xpc(MalformedXpc)");
    // Dictionaries and file transfers count as levels too.
    ByteList transfers;
    // The loop runs to maxDepth inclusive, so it writes one level more than is allowed. Each level
    // is a transfer tag with an id of 0, and the Null after the loop closes the chain.
    for (int i = 0; i <= XPCObject::maxDepth; ++i) transfers.insert(transfers.end(), {0x00, 0xA0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    transfers.insert(transfers.end(), {0x00, 0x10, 0, 0});
    EXPECT_EQ(decodeFailure(body(transfers)).debugText(), "Xpc(MalformedXpc)");
}

TEST(XPCMessage, HeaderAndBodyHaveTheExactBytes) {
    XPCMessage handshake(0x400001);
    // The header holds 4 bytes of magic, 4 of flags, 8 of body length and 8 of message id. Without
    // a message the length is 0 and nothing follows the header.
    ByteList expected{0x92, 0x0B, 0xB0, 0x29, 0x01, 0x00, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(handshake.encode(1), expected);

    XPCMessage withBody(XPCFlag(XPCFlag::AlwaysSet), XPCObject(XPCDictionary{}), 99);
    // The id given to encode is the one written. The 99 passed to the constructor must not show up
    // in the bytes, as the check of bytes 8 to 23 confirms.
    auto bytes = withBody.encode(0x0102030405060708);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(ByteList(bytes.begin() + 8, bytes.begin() + 24),
              (ByteList{20, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ByteList(bytes.begin() + 24, bytes.end()), XPCObject(XPCDictionary{}).encode());
    EXPECT_EQ(xpcBodyLen(bytes), 20u);

    auto decoded = XPCMessage::decode(bytes);
    EXPECT_EQ(decoded.flags, 1u);
    EXPECT_EQ(decoded.messageId, 0x0102030405060708u);
    EXPECT_EQ(decoded.message, XPCObject(XPCDictionary{}));
    auto bare = XPCMessage::decode(expected);
    // A body length of 0 decodes to no message at all, which is different from a message holding a
    // Null object.
    EXPECT_FALSE(bare.message.has_value());
    EXPECT_EQ(bare.messageId, 1u);
}

// A reader on a stream has to tell an incomplete message from a broken one. Feeding in every
// proper prefix checks that none of them decodes or is reported as malformed.
TEST(XPCMessage, EveryCutOfAMessageAsksForMoreUntilItIsWhole) {
    XPCMessage message(XPCFlag(XPCFlag::AlwaysSet), everyKind());
    auto bytes = message.encode(5);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto error = messageFailure(std::span(bytes).first(cut));
        // With 23 bytes the header itself is short, which gives NotEnoughBytes(23, 24). From 24 on
        // the length field can be read, and the error becomes the size mismatch.
        if (cut < messageHeaderSize) {
            EXPECT_EQ(error.debugText(), fmt::format("NotEnoughBytes({}, 24)", cut));
        } else {
            EXPECT_EQ(error.kind(), QuellinkError::Kind::CdTunnel);
            EXPECT_STREQ(error.what(), "proclaimed packet size does not match actual size");
        }
    }
    // Whole, with the next message's bytes behind it: those are the caller's.
    auto twice = concat({bytes, bytes});
    auto decoded = XPCMessage::decode(twice);
    EXPECT_EQ(decoded.message, message.message);
    // Header size plus body length is how far a caller must advance to reach the next message in
    // the buffer.
    EXPECT_EQ(messageHeaderSize + xpcBodyLen(twice), bytes.size());
}

TEST(XPCMessage, HeaderFaultsAreRefused) {
    ByteList wrongMagic(24, 0);
    log::LogCapture log;
    EXPECT_EQ(messageFailure(wrongMagic).debugText(), "Xpc(MalformedXpc)");
    EXPECT_TRUE(log.contains(log::Level::warning, "XPCMessage magic is invalid."));
    EXPECT_STREQ(messageFailure(wrongMagic).what(), "malformed XPC message");

    // A body length near 2^64 must not wrap around when added to the header.
    ByteList huge{0x92, 0x0B, 0xB0, 0x29, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(messageFailure(huge).kind(), QuellinkError::Kind::CdTunnel);

    // A body length of 100 with 90 bytes come: wait, then decode when the rest is there.
    XPCDictionary filler;
    // 66 data bytes are chosen to reach 100: 8 of prefix, 12 for the dictionary's tag, length and
    // count, 4 for the key, 8 for the data's tag and length, and 68 for the padded data.
    filler.set("k", XPCObject(ByteList(66, 0xAB)));
    auto bytes = XPCMessage(0, XPCObject(filler)).encode(3);
    ASSERT_EQ(xpcBodyLen(bytes), 100u);
    EXPECT_EQ(messageFailure(std::span(bytes).first(24 + 90)).kind(), QuellinkError::Kind::CdTunnel);
    // The two numbers count different things: 100 is the body alone, while 114 includes the
    // 24-byte header.
    EXPECT_TRUE(log.contains(log::Level::debug, "Body length is 100, but received bytes is 114"));
    EXPECT_EQ(XPCMessage::decode(bytes).message, XPCObject(filler));

    // A body that is not an object is the object's failure.
    auto badBody = concat({{0x92, 0x0B, 0xB0, 0x29, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           {1, 2, 3, 4, 5, 0, 0, 0}});
    EXPECT_EQ(messageFailure(badBody).debugText(), "Xpc(InvalidXpcMagic)");
}

TEST(XPCMessage, FlagsCombineAndPrintByName) {
    XPCFlag flag = XPCFlag::AlwaysSet;
    flag |= XPCFlag::DataFlag;
    // Once two flags are combined the value no longer has a single name, so name() gives Custom
    // and the bits carry the meaning: 0x1 with 0x100 is 0x101.
    EXPECT_EQ(flag.name(), XPCFlag::Custom);
    EXPECT_EQ(flag.bits(), 0x101u);
    flag |= XPCFlag::WantingReply;
    EXPECT_EQ(flag.bits(), 0x10101u);
    EXPECT_EQ(XPCFlag::custom(0x201).bits(), 0x201u);
    EXPECT_EQ(XPCFlag(XPCFlag::InitHandshake).bits(), 0x400000u);
    EXPECT_EQ(XPCFlag(XPCFlag::FileTransferRequest).bits(), 0x100000u);
    EXPECT_EQ(XPCFlag(XPCFlag::FileTransferResponse).bits(), 0x200000u);
    EXPECT_EQ(XPCFlag(XPCFlag::Reply).bits(), 0x20000u);
    // A bare name where flags go is its bit, alone or combined.
    EXPECT_EQ(XPCMessage(XPCFlag::AlwaysSet).flags, 0x1u);
    EXPECT_EQ(XPCMessage(XPCFlag::InitHandshake | XPCFlag::AlwaysSet).flags, 0x400001u);

    XPCMessage message(flag, XPCObject(XPCDictionary{{"a", XPCObject(std::int64_t{1})}}), 4);
    EXPECT_EQ(message.debugText(),
              "XPCMessage { flags: [AlwaysSet | DataFlag | WantingReply], message_id: Some(4), "
              "message: Some(Dictionary({\"a\": Int64(1)})) }");
    // Of 0x100201 only the lowest bit prints by name. The rest is gathered into one Custom value,
    // 0x100200, even though 0x100000 alone is FileTransferRequest.
    EXPECT_EQ(XPCMessage(0x100201).debugText(),
              "XPCMessage { flags: [AlwaysSet | Custom(0x100200)], message_id: None, message: None }");
    EXPECT_EQ(XPCMessage(0).debugText(), "XPCMessage { flags: [], message_id: None, message: None }");
}

TEST(XPCObject, DebugFormsNameTheVariant) {
    EXPECT_EQ(XPCObject().debugText(), "Null");
    // A whole double keeps its ".0", so it can't be mistaken for an integer in a log.
    EXPECT_EQ(XPCObject(2.0).debugText(), "Double(2.0)");
    EXPECT_EQ(XPCObject(std::uint64_t{3}).debugText(), "UInt64(3)");
    EXPECT_EQ(XPCObject(ByteList{1, 255}).debugText(), "Data([1, 255])");
    // The quote inside the text is printed with a backslash; the C++ literal escapes both once
    // more.
    EXPECT_EQ(XPCObject("a\"b").debugText(), "String(\"a\\\"b\")");
    EXPECT_EQ(XPCObject(sampleUuid()).debugText(), "Uuid(67e55044-10b1-426f-9247-bb680e5fe0c8)");
    EXPECT_EQ(XPCObject(XPCObject::Array{XPCObject(false), XPCObject()}).debugText(), "Array([Bool(false), Null])");
    EXPECT_EQ(XPCObject(XPCFileTransfer(2, XPCObject("x"))).debugText(),
              "FileTransfer { msg_id: 2, data: String(\"x\") }");
}

TEST(XPCObject, ConvertsToPropertyLists) {
    struct Case {
        const char* name;
        XPCObject object;
        PropertyList plist;
    };
    // Dates are split into seconds and nanoseconds, so 1'500'000'000'000'000'007 gives
    // 1'500'000'000 and 7. Null has no counterpart and becomes an empty string. A transfer's id is
    // reinterpreted as signed, which turns the largest unsigned value into -1.
    const Case cases[] = {
        {"null is an empty string", XPCObject(), PropertyList("")},
        {"bool", XPCObject(true), PropertyList(true)},
        {"int64", XPCObject(std::int64_t{-7}), PropertyList(std::int64_t{-7})},
        {"uint64", XPCObject(std::numeric_limits<std::uint64_t>::max()),
         PropertyList(std::numeric_limits<std::uint64_t>::max())},
        {"double", XPCObject(0.25), PropertyList(0.25)},
        {"date", XPCObject(XPCDate{1'500'000'000'000'000'007}), PropertyList(PlistDate{1'500'000'000, 7})},
        {"data", XPCObject(ByteList{1, 2}), PropertyList(ByteList{1, 2})},
        {"uuid in lower case", XPCObject(sampleUuid()), PropertyList("67e55044-10b1-426f-9247-bb680e5fe0c8")},
        {"array", XPCObject(XPCObject::Array{XPCObject("a"), XPCObject()}),
         PropertyList(PropertyList::Array{PropertyList("a"), PropertyList("")})},
        {"dictionary keeps its order", XPCObject(XPCDictionary{{"z", XPCObject(true)}, {"a", XPCObject(false)}}),
         PropertyList(PlistDictionary{{"z", PropertyList(true)}, {"a", PropertyList(false)}})},
        {"file transfer, its id signed",
         XPCObject(XPCFileTransfer(std::numeric_limits<std::uint64_t>::max(), XPCObject(std::int64_t{1}))),
         PropertyList(PlistDictionary{{"msg_id", PropertyList(std::int64_t{-1})}, {"data", PropertyList(1)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object.toPlist(), c.plist);
    }
    auto text = XPCObject(sampleUuid()).toPlist();
    // 32 hex digits and 4 hyphens. The UUID becomes plain text, so its type is lost in the
    // property list.
    EXPECT_EQ(text.string()->size(), 36u);
}

TEST(XPCObject, ConvertsFromPropertyLists) {
    struct Case {
        const char* name;
        PropertyList plist;
        XPCObject object;
    };
    // The size of an integer picks its variant, not the type it was built with: an unsigned 7
    // becomes Int64, and only values from 2^63 up become UInt64. A date is joined into
    // nanoseconds, so {2, 5} gives 2'000'000'005.
    const Case cases[] = {
        {"bool", PropertyList(false), XPCObject(false)},
        {"integer is Int64", PropertyList(std::uint64_t{7}), XPCObject(std::int64_t{7})},
        {"negative integer", PropertyList(std::int64_t{-3}), XPCObject(std::int64_t{-3})},
        {"integer above the signed range", PropertyList(std::uint64_t{1} << 63), XPCObject(std::uint64_t{1} << 63)},
        {"real", PropertyList(1.5), XPCObject(1.5)},
        {"string", PropertyList("s"), XPCObject("s")},
        {"data", PropertyList(ByteList{3}), XPCObject(ByteList{3})},
        {"date from 1970 on", PropertyList(PlistDate{2, 5}), XPCObject(XPCDate{2'000'000'005})},
        {"nested", PropertyList(PlistDictionary{{"b", PropertyList(PropertyList::Array{PropertyList(1)})}, {"a", true}}),
         XPCObject(XPCDictionary{{"b", XPCObject(XPCObject::Array{XPCObject(std::int64_t{1})})}, {"a", XPCObject(true)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XPCObject::fromPlist(c.plist), c.object);
    }
    // Every XPC date, the last one included, comes back from its property list.
    for (auto nanoseconds : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        XPCObject date(XPCDate{nanoseconds});
        EXPECT_EQ(XPCObject::fromPlist(date.toPlist()), date);
    }
    // A UInt64 that went through a property list comes back as Int64.
    EXPECT_EQ(XPCObject::fromPlist(XPCObject(std::uint64_t{7}).toPlist()), XPCObject(std::int64_t{7}));
    // What has no XPC form is refused, not bent into something else.
    for (const auto& plist : {PropertyList(PlistUid{3}), PropertyList(PlistDate{-1, 0}),
                              PropertyList(PlistDate{18'446'744'073, 709'551'616})}) {
        try {
            XPCObject::fromPlist(plist);
            // Reached only when the conversion did not throw. Without it, an unexpected success
            // would pass unnoticed.
            ADD_FAILURE() << "converted";
        } catch (const QuellinkError& e) {
            EXPECT_EQ(e.kind(), QuellinkError::Kind::InvalidArgument);
        }
    }
}

TEST(XPCObject, IntegersFromNumbersAndDecimalText) {
    struct Case {
        XPCObject object;
        std::optional<std::int64_t> asSigned;
        std::optional<std::uint64_t> asUnsigned;
    };
    // Numbers are not carried across signedness, so UInt64 7 has no signed result although it
    // would fit. Text is parsed separately for each type: one optional sign, then digits to the
    // very end, with no spaces. Thus 9223372036854775808 is unsigned only, its negative is signed
    // only, and 2^64 is neither. Doubles and booleans give nothing, even when the value is whole.
    const Case cases[] = {
        {XPCObject(std::int64_t{-42}), -42, std::nullopt},
        {XPCObject(std::uint64_t{7}), std::nullopt, 7},
        {XPCObject("-42"), -42, std::nullopt},
        {XPCObject("+42"), 42, 42},
        {XPCObject("0042"), 42, 42},
        {XPCObject("4x2"), std::nullopt, std::nullopt},
        {XPCObject(""), std::nullopt, std::nullopt},
        {XPCObject("+"), std::nullopt, std::nullopt},
        {XPCObject("-"), std::nullopt, std::nullopt},
        {XPCObject("+-1"), std::nullopt, std::nullopt},
        {XPCObject(" 1"), std::nullopt, std::nullopt},
        {XPCObject("1 "), std::nullopt, std::nullopt},
        {XPCObject("9223372036854775807"), std::numeric_limits<std::int64_t>::max(), 9223372036854775807u},
        {XPCObject("-9223372036854775808"), std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {XPCObject("9223372036854775808"), std::nullopt, 9223372036854775808u},
        {XPCObject("18446744073709551616"), std::nullopt, std::nullopt},
        {XPCObject(1.0), std::nullopt, std::nullopt},
        {XPCObject(true), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.debugText());
        EXPECT_EQ(c.object.asSignedInteger(), c.asSigned);
        EXPECT_EQ(c.object.asUnsignedInteger(), c.asUnsigned);
    }
}

TEST(XPCObject, DictionariesKeepFirstPlacesAndMerge) {
    XPCDictionary map;
    map.set("K", XPCObject(std::int64_t{1}));
    map.set("L", XPCObject(std::int64_t{2}));
    map.set("K", XPCObject(std::int64_t{3}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0], (XPCDictionary::Entry{"K", XPCObject(std::int64_t{3})}));
    EXPECT_EQ(map.entries()[1].first, "L");

    auto merged = std::move(XPCObject(XPCDictionary{{"M", XPCObject()}, {"L", XPCObject("x")}})).intoXpcDict();
    // "L" already exists, so it keeps its second place and takes the incoming value, although it
    // came after "M" in the merged map. "M" is new and goes to the end.
    map.merge(std::move(merged));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(*map.find("L"), XPCObject("x"));
    EXPECT_EQ(map.entries()[2].first, "M");
    EXPECT_TRUE(map.erase("K"));
    // Erasing closes the gap, so indexes into entries() taken before an erase no longer point at
    // the same entry.
    EXPECT_EQ(map.entries()[0].first, "L");
    EXPECT_EQ(*map.find("M"), XPCObject());

    EXPECT_EQ(toXpcValue("t"), XPCObject("t"));
    EXPECT_TRUE(std::move(XPCObject(XPCDictionary{})).toDictionary().has_value());
    // toDictionary reports a wrong variant with an empty optional. intoXpcDict ends the process in
    // that case, so it suits only callers that already know the variant.
    EXPECT_FALSE(std::move(XPCObject("not a map")).toDictionary().has_value());
}

TEST(XPCObjectDeathTest, MergingSomethingOtherThanADictionaryIsAProgrammingError) {
    // EXPECT_DEATH runs the statement in a child process and matches its error output against a
    // regular expression, which is why the parentheses are escaped.
    EXPECT_DEATH(std::move(XPCObject(std::int64_t{5})).intoXpcDict(), "expected XPCObject::Dictionary, got Int64\\(5\\)");
}

}  // namespace
}  // namespace tolvane::quellink::xpc
