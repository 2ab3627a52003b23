#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "AccessibilityMessages.h"
#include "HexBytes.h"
#include "KeyedArchiveReader.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "appledevice/TreeDumpWriter.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/quellink/IoError.h"

namespace tolvane::bridge::dtx {
namespace {

using tolvane::testing::hexBytes;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScriptedStream;
namespace wire = quellink::dtx;

void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A header as the device may send it; written by the instruments library.
using Header = wire::MessageHeader;

Bytes payloadHeader(std::uint32_t flags, std::uint32_t aux, std::uint32_t total, std::uint32_t high = 0) {
    Bytes out;
    putU32(out, flags);
    putU32(out, aux);
    putU32(out, total);
    putU32(out, high);
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One whole single-fragment message with this body.
Bytes message(const Bytes& body, Header header = {}) {
    header.length = static_cast<std::uint32_t>(body.size());
    return joined({header.serialize(), body});
}

// The frame read from these bytes, or the text of the failure.
std::variant<Frame, std::string> read(Bytes bytes, std::size_t limit = frameLimit, std::size_t chunk = 7) {
    auto [stream, script] = ScriptedStream::make();
    // Handed over in small pieces, so no read sees a whole message.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::span<const std::uint8_t> piece(bytes.data() + at, std::min(chunk, bytes.size() - at));
        script->add(Bytes(piece.begin(), piece.end()));
    }
    try {
        return runAwaitable(readFrame(*stream, limit));
    } catch (const quellink::IoError& error) {
        return std::string(error.kind() == quellink::IoError::Kind::InvalidData ? "invalid: " : "other: ") + error.what();
    }
}

TEST(AccessibilityDtx, JoinsFragmentsIntoOneFrame) {
    const Bytes aux{1, 2, 3, 4};
    const Bytes payload{5, 6};
    const Bytes body = joined({payloadHeader(2, 4, 6), aux, payload});
    Header first{.fragmentId = 0, .fragmentCount = 3, .length = static_cast<std::uint32_t>(body.size()), .identifier = 1};
    Header second{.fragmentId = 1, .fragmentCount = 3, .length = 10, .identifier = 2};
    Header third{.fragmentId = 2, .fragmentCount = 3, .length = static_cast<std::uint32_t>(body.size() - 10), .identifier = 3,
                 .conversationIndex = 1, .channel = 5, .expectsReply = true};
    auto got = read(joined({first.serialize(), second.serialize(), Bytes(body.begin(), body.begin() + 10), third.serialize(),
                            Bytes(body.begin() + 10, body.end())}));
    ASSERT_TRUE(std::holds_alternative<Frame>(got)) << std::get<std::string>(got);
    const Frame& frame = std::get<Frame>(got);
    EXPECT_EQ(frame.aux, aux);
    EXPECT_EQ(frame.payload, payload);
    EXPECT_EQ(frame.identifier, 3u) << "the last header's";
    EXPECT_EQ(frame.conversation, 1u);
    EXPECT_EQ(frame.channel, -5) << "negated for an odd conversation index";
    EXPECT_TRUE(frame.expectsReply);
    EXPECT_EQ(frame.kind, 2);
}

TEST(AccessibilityDtx, ChecksEveryLengthBeforeItTrustsIt) {
    const Bytes empty = payloadHeader(0, 0, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t limit;
        std::string outcome;  // "frame" or the failure
    };
    Header longer{.headerLen = 36};
    Header announcing{.fragmentId = 0, .fragmentCount = 2, .length = 134'217'729};
    Header announcingLimit{.fragmentId = 0, .fragmentCount = 2, .length = 134'217'728};
    const Case cases[] = {
        {"16 bytes, both lengths 0", message(empty), frameLimit, "frame"},
        {"a longer header is skipped",
         joined({[&] { Header h = longer; h.length = 16; return h.serialize(); }(), Bytes{9, 9, 9, 9}, empty}), frameLimit,
         "frame"},
        {"bad magic", message(empty, Header{.magic = 0xDEADBEEF, .identifier = 9}), frameLimit, "invalid: bad DTX magic 0xdeadbeef"},
        {"an announced whole over the limit", announcing.serialize(), frameLimit,
         "invalid: DTX message of 134217729 bytes is over the 134217728 byte limit"},
        {"an announced whole at the limit goes on reading", announcingLimit.serialize(), frameLimit,
         "other: UnexpectedEof"},
        {"a fragment over the limit", message(Bytes(17, 0)), 16, "invalid: DTX message over the 16 byte limit"},
        {"15 bytes", message(Bytes(15, 0)), frameLimit, "invalid: short DTX payload"},
        {"compression bits", message(payloadHeader(0x1002, 0, 0)), frameLimit,
         "invalid: compressed DTX payload (compression was not offered)"},
        {"kind 7", message(payloadHeader(7, 0, 0)), frameLimit,
         "invalid: compressed DTX payload (compression was not offered)"},
        {"aux longer than the total", message(joined({payloadHeader(2, 8, 4), Bytes(8, 0)})), frameLimit,
         "invalid: DTX payload lengths don't add up"},
        {"a high half", message(payloadHeader(2, 0, 0, 1)), frameLimit, "invalid: DTX payload lengths don't add up"},
        {"a total past the body", message(joined({payloadHeader(2, 0, 5), Bytes(4, 0)})), frameLimit,
         "invalid: DTX payload lengths don't add up"},
        {"the stream ends inside the body", [] {
             Bytes whole = message(Bytes(40, 0));
             whole.pop_back();
             return whole;
         }(),
         frameLimit, "other: UnexpectedEof"},
    };
    for (const auto& c : cases) {
        auto got = read(c.bytes, c.limit);
        std::string outcome = std::holds_alternative<Frame>(got) ? "frame" : std::get<std::string>(got);
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    auto frame = std::get<Frame>(read(message(empty)));
    EXPECT_TRUE(frame.aux.empty());
    EXPECT_TRUE(frame.payload.empty());
    // Bytes past the total are ignored.
    auto padded = std::get<Frame>(read(message(joined({payloadHeader(3, 1, 2), Bytes{7, 8, 9}}))));
    EXPECT_EQ(padded.aux, Bytes{7});
    EXPECT_EQ(padded.payload, Bytes{8});
}

TEST(AccessibilityDtx, RepliesCarryTheNegatedChannelAndTheNextConversationIndex) {
    Frame frame;
    frame.identifier = 0x11;
    frame.conversation = 0;
    frame.channel = 5;
    EXPECT_EQ(reply(frame, std::nullopt), hexBytes("795B3D1F 20000000 0000 0100 10000000 11000000 01000000 FBFFFFFF "
                                                   "00000000 00000000 00000000 00000000 00000000"));
    // A frame of an odd conversation index already holds the negated code.
    frame.conversation = 1;
    frame.channel = -5;
    auto answered = reply(frame, PropertyList(7));
    auto payload = wire::archive(PropertyList(7));
    EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 48),
              joined({hexBytes("795B3D1F 20000000 0000 0100"),
                      [&] { Bytes b; putU32(b, static_cast<std::uint32_t>(16 + payload.size())); return b; }(),
                      hexBytes("11000000 02000000 FBFFFFFF 00000000 03000000 00000000"),
                      [&] { Bytes b; putU32(b, static_cast<std::uint32_t>(payload.size())); return b; }(),
                      hexBytes("00000000")}));
    EXPECT_EQ(Bytes(answered.begin() + 48, answered.end()), payload);
}

TEST(AccessibilityDtx, CallsAreRootChannelMessagesWithTheirArgumentsAndSelector) {
    auto bare = call(2, "deviceAPIVersion", {}, true);
    auto selector = wire::archive(PropertyList("deviceAPIVersion"));
    Bytes header = hexBytes("795B3D1F 20000000 0000 0100");
    putU32(header, static_cast<std::uint32_t>(16 + selector.size()));
    header = joined({header, hexBytes("02000000 00000000 00000000 01000000 02000000 00000000")});
    putU32(header, static_cast<std::uint32_t>(selector.size()));
    header = joined({header, hexBytes("00000000")});
    EXPECT_EQ(bare, joined({header, selector})) << "no arguments, no auxiliary section";

    auto withArguments = call(3, "clientNeedsAccessibility:", {ax::needsAccessibility(true)}, true);
    auto got = read(withArguments);
    ASSERT_TRUE(std::holds_alternative<Frame>(got));
    const Frame& frame = std::get<Frame>(got);
    EXPECT_EQ(frame.selector(), "clientNeedsAccessibility:");
    auto archived = wire::archive(PropertyList(true));
    Bytes aux = hexBytes("F0010000 00000000");
    putU32(aux, static_cast<std::uint32_t>(12 + archived.size()));
    aux = joined({aux, hexBytes("00000000 0A000000 02000000")});
    putU32(aux, static_cast<std::uint32_t>(archived.size()));
    EXPECT_EQ(frame.aux, joined({aux, archived}));
    EXPECT_EQ(frame.identifier, 3u);
    EXPECT_TRUE(frame.expectsReply);

    auto capabilities = wire::unarchive(ax::capabilities().bytes());
    ASSERT_NE(capabilities.dictionary(), nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *capabilities.dictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"com.apple.private.DTXBlockCompression", "com.apple.private.DTXConnection"}));
    EXPECT_EQ(*capabilities.dictionary()->find("com.apple.private.DTXBlockCompression"), PropertyList(0));
    EXPECT_EQ(*capabilities.dictionary()->find("com.apple.private.DTXConnection"), PropertyList(1));
}

TEST(AccessibilityDtx, OnlyACallHasASelector) {
    Frame frame;
    frame.payload = wire::archive(PropertyList("hostAPIVersion"));
    frame.kind = 3;
    EXPECT_EQ(frame.selector(), std::nullopt);
    frame.kind = 2;
    EXPECT_EQ(frame.selector(), "hostAPIVersion");
    frame.payload = wire::archive(PropertyList(7));
    EXPECT_EQ(frame.selector(), std::nullopt);
    frame.payload = {1, 2, 3};
    EXPECT_EQ(frame.selector(), std::nullopt);
    frame.payload.clear();
    EXPECT_EQ(frame.selector(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::bridge::dtx

namespace tolvane::bridge::ax {
namespace {

namespace wire = quellink::dtx;

TEST(AccessibilityMessages, ThePressRequestIsTheTranslatorRequestArchive) {
    auto request = PropertyList::read(pressRequest(812, 4711));
    auto classRecord = [](const char* name) {
        return PropertyList(PlistDictionary{{"$classes", PropertyList::Array{PropertyList(name), PropertyList("NSObject")}},
                                            {"$classname", name}});
    };
    PropertyList expected(PlistDictionary{
        {"$archiver", "NSKeyedArchiver"},
        {"$objects",
         PropertyList::Array{
             PropertyList("$null"),
             PropertyList(PlistDictionary{{"$class", PlistUid{5}}, {"actionType", 5}, {"attributeType", 0},
                                          {"clientType", 2}, {"parameters", PlistUid{0}}, {"requestType", 7},
                                          {"translation", PlistUid{2}}}),
             PropertyList(PlistDictionary{{"$class", PlistUid{4}}, {"bridgeDelegateToken", PlistUid{0}},
                                          {"didPopuldateAppInfo", false}, {"isApplicationElement", false},
                                          {"objectID", PlistUid{3}}, {"pid", 812}, {"rawElementData", PlistUid{0}}}),
             PropertyList(std::uint64_t{4711}), classRecord("AXPTranslationObject"), classRecord("AXPTranslatorRequest")}},
        {"$top", PlistDictionary{{"root", PlistUid{1}}}},
        {"$version", 100000}});
    EXPECT_EQ(request, expected);
    std::vector<std::string> order;
    for (const auto& [key, value] : *(*request.dictionary()->find("$objects")->array())[2].dictionary()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"$class", "bridgeDelegateToken", "didPopuldateAppInfo",
                                               "isApplicationElement", "objectID", "pid", "rawElementData"}));
    // What travels is that archive as archived data.
    EXPECT_EQ(wire::unarchive(pressArgument(812, 4711).bytes()), PropertyList(pressRequest(812, 4711)));
}

// The arguments of a "processDataFromRemoteDevice:" whose inner archive
// is a translator response with these fields.
std::vector<std::uint8_t> answerWith(PlistDictionary fields, bool wrapped = false) {
    wire::ArchiveWriter writer;
    auto root = writer.object("AXPTranslatorResponse", std::move(fields));
    auto inner = writer.finish(root);
    if (!wrapped) return appledevice::remoteDeviceArguments(inner);
    wire::ArchiveWriter outer;
    auto data = outer.value(PropertyList(inner));
    auto wrapper = outer.object("NSMutableData", {{"NS.data", data}});
    wire::Aux aux;
    aux.values.push_back(wire::AuxValue::array(outer.finish(wrapper)));
    return aux.serialize();
}

TEST(AccessibilityMessages, ReadsPressAnswers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> aux;
        std::optional<PressOutcome> outcome;
    };
    const Case cases[] = {
        {"pressed", answerWith({{"associatedRequestType", 7}, {"error", 0}, {"resultData", true}}), PressOutcome(true)},
        {"inside an NS.data wrapper", answerWith({{"associatedRequestType", 7}, {"resultData", true}}, true),
         PressOutcome(true)},
        {"not pressed without a result", answerWith({{"associatedRequestType", 7}}), PressOutcome(false)},
        {"type as a real", answerWith({{"associatedRequestType", 7.9}, {"resultData", 1}}), PressOutcome(true)},
        {"a device error", answerWith({{"associatedRequestType", 7}, {"error", -3}, {"resultData", true}}),
         PressOutcome(std::int64_t{-3})},
        {"a tree dump is no press answer", answerWith({{"associatedRequestType", 11}, {"resultData", true}}),
         std::nullopt},
        {"no arguments", {}, std::nullopt},
        {"not an archive", appledevice::remoteDeviceArguments({1, 2, 3}), std::nullopt},
        {"over 64 KiB", [] {
             auto aux = answerWith({{"associatedRequestType", 7}, {"resultData", true}});
             aux.resize(65'537);
             return aux;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pressReply(c.aux), c.outcome) << c.name;
    EXPECT_EQ(outcomeText(PressOutcome(true)), "Ok(true)");
    EXPECT_EQ(outcomeText(PressOutcome(false)), "Ok(false)");
    EXPECT_EQ(outcomeText(PressOutcome(std::int64_t{-3})), "Err(-3)");
}

TEST(AccessibilityMessages, FindsTheTreeDumpInAMessage) {
    appledevice::TreeDumpWriter dump;
    dump.application(1, 812);
    dump.element(1, {});
    auto bytes = dump.finish();
    auto tree = parseMessage(appledevice::remoteDeviceArguments(bytes), nullptr);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Tree>>(tree));
    EXPECT_EQ(std::get<std::shared_ptr<Tree>>(tree)->nodes.size(), 1u);

    wire::Aux notArchived;
    notArchived.values.push_back(wire::AuxValue::u32(3));
    EXPECT_TRUE(std::holds_alternative<NoDump>(parseMessage(notArchived.serialize(), nullptr)));
    EXPECT_TRUE(std::holds_alternative<NoDump>(parseMessage({}, nullptr)));
    EXPECT_TRUE(std::holds_alternative<NoDump>(
        parseMessage(answerWith({{"associatedRequestType", 7}, {"resultData", true}}), nullptr)));
    wire::Aux text;
    text.values.push_back(wire::AuxValue::array(wire::archive(PropertyList("no data"))));
    EXPECT_TRUE(std::holds_alternative<NoDump>(parseMessage(text.serialize(), nullptr)));

    wire::Aux junk;
    junk.values.push_back(wire::AuxValue::array({1, 2, 3}));
    auto unreadable = parseMessage(junk.serialize(), nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(unreadable));
    EXPECT_EQ(std::get<std::string>(unreadable).rfind("archive: ", 0), 0u);

    auto broken = parseMessage(std::vector<std::uint8_t>{0xF0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(broken));
    EXPECT_EQ(std::get<std::string>(broken).rfind("arguments: ", 0), 0u) << std::get<std::string>(broken);
}

}  // namespace
}  // namespace tolvane::bridge::ax
