// The pasteboard client: the three requests as they are sent, the reading
// of a PULL answer and the snapshot's queries as tables, and the client
// against the virtual iPhone's pasteboard service on a RemoteXPC
// connection.
#include <gtest/gtest.h>

#include "CoreDeviceFixture.h"
#include "RunAwaitable.h"
#include "appledevice/PasteboardService.h"
#include "protocols/xpc/CoreDevicePasteboard.h"

namespace tolvane::quellink::coredevice {
namespace {

using fixture::keysOf;
using testing::runAwaitable;
using xpc::XPCObject;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

PropertyList representation(std::string_view text) { return PlistDictionary{{"data", bytesOf(text)}}; }

PropertyList item(PropertyList::Array types, PlistDictionary data) {
    return PlistDictionary{{"types", std::move(types)}, {"data", std::move(data)}};
}

PropertyList pulled(PropertyList::Array items) {
    return PlistDictionary{{"pasteboard", PlistDictionary{{"items", std::move(items)}}}};
}

TEST(CoreDevicePasteboard, RequestsCarryTheirEntriesInOrder) {
    const auto pull = XPCObject(pasteboardPullRequest("general", DataInclusionPolicy::thresholdData(4096)));
    EXPECT_EQ(keysOf(pull), (std::vector<std::string>{"command", "pasteboardName", "dataPolicy"}));
    xpc::XPCDictionary bytes{{"bytes", XPCObject(std::int64_t{4096})}};
    xpc::XPCDictionary threshold{{"thresholdData", XPCObject(bytes)}};
    EXPECT_EQ(fixture::at(pull, "command"), XPCObject("PULL"));
    EXPECT_EQ(fixture::at(pull, "dataPolicy"), XPCObject(threshold));

    const struct {
        DataInclusionPolicy policy;
        const char* key;
    } policies[] = {{DataInclusionPolicy::allResolved(), "allResolved"},
                    {DataInclusionPolicy::allPromised(), "allPromised"},
                    {DataInclusionPolicy::matchSource(), "matchSource"},
                    {DataInclusionPolicy::promiseSecondary(), "promiseSecondary"}};
    for (const auto& [policy, key] : policies) {
        xpc::XPCDictionary form;
        form.set(key, XPCObject(xpc::XPCDictionary()));
        EXPECT_EQ(policy.toXpc(), XPCObject(form)) << key;
    }

    const auto resolve = XPCObject(pasteboardResolveRequest("general", 2, "public.png"));
    EXPECT_EQ(keysOf(resolve), (std::vector<std::string>{"command", "pasteboardName", "itemIndex", "type"}));
    EXPECT_EQ(fixture::at(resolve, "itemIndex"), XPCObject(std::int64_t{2}));

    const auto text = bytesOf("hi");
    const auto set = XPCObject(pasteboardSetTextRequest("general", text));
    EXPECT_EQ(keysOf(set), (std::vector<std::string>{"command", "pasteboardName", "items", "sourceMetadata"}));
    EXPECT_EQ(fixture::at(set, "sourceMetadata"), XPCObject(xpc::XPCNull{}));
    const auto& items = *fixture::at(set, "items").array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(keysOf(items[0]), (std::vector<std::string>{"types", "data"}));
    const XPCObject::Array types{XPCObject("public.utf8-plain-text"), XPCObject("public.plain-text"),
                                 XPCObject("public.text")};
    EXPECT_EQ(fixture::at(items[0], "types"), XPCObject(types));
    const auto& data = fixture::at(items[0], "data");
    EXPECT_EQ(keysOf(data), (std::vector<std::string>{"public.utf8-plain-text", "public.plain-text", "public.text"}));
    for (const auto& [type, value] : *data.dictionary())
        EXPECT_EQ(value, XPCObject(xpc::XPCDictionary{{"data", XPCObject(XPCObject::Data(text))}})) << type;
}

TEST(CoreDevicePasteboard, ReadsAPullAnswerLeniently) {
    const auto answer = PropertyList(PlistDictionary{
        {"metadata", PlistDictionary{{"pasteboardName", "general"}, {"changeCount", 7}}},
        {"items", PropertyList::Array{
                      item({"public.png", 5, "public.text"},
                           PlistDictionary{{"public.png", PlistDictionary{{"size", 120}}},
                                           {"public.text", representation("a")},
                                           {"public.jpeg", PlistDictionary{{"error", "gone"}}},
                                           {"public.tiff", 12},
                                           {"public.heic", PlistDictionary()}}),
                      PropertyList("not an item"),
                      PlistDictionary{{"types", "not a list"}, {"data", PropertyList::Array()}},
                  }}});
    // No "pasteboard" wrapper: the top level is read.
    const auto snapshot = PasteboardSnapshot::fromMessage(answer);
    EXPECT_EQ(snapshot.pasteboardName, std::optional<std::string>("general"));
    EXPECT_EQ(snapshot.changeCount, std::optional<std::int64_t>(7));
    ASSERT_EQ(snapshot.items.size(), 3u);
    const auto& first = snapshot.items[0];
    EXPECT_EQ(first.typeIdentifiers, (std::vector<std::string>{"public.png", "public.text"}));
    ASSERT_EQ(first.entries.size(), 5u);
    EXPECT_EQ(first.entries[0], (PasteboardEntry{"public.png", PasteboardEntry::Promised{120}}));
    EXPECT_EQ(first.entries[1], (PasteboardEntry{"public.text", PasteboardEntry::Data{bytesOf("a")}}));
    const auto* error = std::get_if<PasteboardEntry::Error>(&first.entries[2].state);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->description.find("gone"), std::string::npos) << error->description;
    // A value that is no dictionary, and one without data, error or size.
    EXPECT_EQ(first.entries[3], (PasteboardEntry{"public.tiff", PasteboardEntry::Promised{}}));
    EXPECT_EQ(first.entries[4], (PasteboardEntry{"public.heic", PasteboardEntry::Promised{}}));
    EXPECT_EQ(snapshot.items[1], (PasteboardItem{{}, {}, 1}));
    EXPECT_EQ(snapshot.items[2], (PasteboardItem{{}, {}, 2}));
    EXPECT_EQ(snapshot.promisedItems(),
              (std::vector<PromisedItem>{{120, "public.png", 0}, {std::nullopt, "public.tiff", 0},
                                         {std::nullopt, "public.heic", 0}}));

    // A count beyond the signed range, and metadata of another kind.
    const auto huge = PasteboardSnapshot::fromMessage(PlistDictionary{
        {"pasteboard", PlistDictionary{{"metadata", PlistDictionary{{"changeCount", std::uint64_t{1} << 63},
                                                                    {"pasteboardName", 3}}}}}});
    EXPECT_EQ(huge.changeCount, std::nullopt);
    EXPECT_EQ(huge.pasteboardName, std::nullopt);
    EXPECT_TRUE(huge.items.empty());

    try {
        PasteboardSnapshot::fromMessage(PropertyList::Array{});
        ADD_FAILURE() << "an array was read as a snapshot";
    } catch (const QuellinkError& e) {
        EXPECT_EQ(e.debugText(), "CoreDevice(MalformedField(\"(root)\"))");
    }
}

TEST(CoreDevicePasteboard, TextAndImageTakeTheFirstUsableRepresentation) {
    const std::string invalid = "\xff\xfe";
    const struct {
        const char* what;
        PropertyList answer;
        std::optional<std::string> text;
        std::optional<std::string> imageType;
    } cases[] = {
        {"promised UTF-8 text falls back to plain text",
         pulled({item({}, PlistDictionary{{"public.utf8-plain-text", PlistDictionary{{"size", 3}}},
                                          {"public.plain-text", representation("plain")}})}),
         "plain", std::nullopt},
        {"an invalid first entry of an identifier skips that identifier",
         PlistDictionary{{"items", PropertyList::Array{PlistDictionary{
                                       {"data", PlistDictionary{{"public.utf8-plain-text", representation(invalid)},
                                                                {"public.text", representation("text")}}}}}}},
         "text", std::nullopt},
        {"a later item serves when the first has no text",
         pulled({item({}, PlistDictionary{{"public.jpeg", representation("jpeg")}}),
                 item({}, PlistDictionary{{"public.text", representation("second")}})}),
         "second", "public.jpeg"},
        {"PNG before JPEG whatever the order",
         pulled({item({}, PlistDictionary{{"public.jpeg", representation("j")}, {"public.png", representation("p")}})}),
         std::nullopt, "public.png"},
        {"a promised picture is no image",
         pulled({item({}, PlistDictionary{{"public.png", PlistDictionary{{"size", 9}}}})}), std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto snapshot = PasteboardSnapshot::fromMessage(c.answer);
        EXPECT_EQ(snapshot.text(), c.text) << c.what;
        const auto image = snapshot.image();
        EXPECT_EQ(image ? std::optional<std::string>(image->first) : std::nullopt, c.imageType) << c.what;
    }
}

// The virtual iPhone's pasteboard service on one connection over a socket pair.
struct PasteboardEnd {
    appledevice::DevicePasteboard pasteboard;
    fixture::HandlerEnd end{appledevice::pasteboardHandler(pasteboard)};
    int hostEnd = end.hostEnd;
};

TEST(CoreDevicePasteboard, TheDevicesPoliciesDecideWhatComesInline) {
    PasteboardEnd device;
    const Bytes picture(5000, 0x42);
    device.pasteboard.setItems({{{"public.png", picture, true}, {"public.utf8-plain-text", bytesOf("caption"), false}}});
    struct Seen {
        std::vector<PasteboardSnapshot> snapshots;
        std::optional<Bytes> resolved, missing;
        std::optional<std::string> afterSet;
    };
    const auto seen = runAwaitable([](int fd) -> Awaitable<Seen> {
        auto client = PasteboardServiceClient(
            co_await CoreDeviceServiceClient::create(co_await SocketStream::adopt(fd, "pasteboard")));
        Seen seen;
        const std::string general = appledevice::DevicePasteboard::generalName;
        for (const auto& policy : {DataInclusionPolicy::matchSource(), DataInclusionPolicy::allPromised(),
                                   DataInclusionPolicy::thresholdData(4096), DataInclusionPolicy::thresholdData(5000),
                                   DataInclusionPolicy::promiseSecondary()})
            seen.snapshots.push_back(PasteboardSnapshot::fromMessage(co_await client.getWithPolicy(general, policy)));
        seen.resolved = co_await client.resolve(general, 0, "public.png");
        seen.missing = co_await client.resolve(general, 1, "public.png");
        const auto text = bytesOf("replaced");
        co_await client.setText(general, text);
        const auto everything = DataInclusionPolicy::allResolved();
        seen.afterSet = PasteboardSnapshot::fromMessage(co_await client.getWithPolicy(general, everything)).text();
        co_return seen;
    }(device.hostEnd));

    auto inlineTypes = [](const PasteboardSnapshot& snapshot) {
        std::vector<std::string> types;
        for (const auto& entry : snapshot.items.at(0).entries)
            if (std::holds_alternative<PasteboardEntry::Data>(entry.state)) types.push_back(entry.typeIdentifier);
        return types;
    };
    using Types = std::vector<std::string>;
    ASSERT_EQ(seen.snapshots.size(), 5u);
    EXPECT_EQ(inlineTypes(seen.snapshots[0]), Types{"public.utf8-plain-text"});
    EXPECT_EQ(inlineTypes(seen.snapshots[1]), Types{});
    EXPECT_EQ(inlineTypes(seen.snapshots[2]), Types{"public.utf8-plain-text"});
    EXPECT_EQ(inlineTypes(seen.snapshots[3]), (Types{"public.png", "public.utf8-plain-text"}));
    EXPECT_EQ(inlineTypes(seen.snapshots[4]), Types{"public.png"});
    EXPECT_EQ(seen.snapshots[0].promisedItems(), (std::vector<PromisedItem>{{5000, "public.png", 0}}));
    EXPECT_EQ(seen.resolved, picture);
    EXPECT_EQ(seen.missing, std::nullopt);
    EXPECT_EQ(seen.afterSet, std::optional<std::string>("replaced"));
    EXPECT_EQ(device.pasteboard.changeCount(), 2);
}

}  // namespace
}  // namespace tolvane::quellink::coredevice
