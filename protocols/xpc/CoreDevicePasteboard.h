#pragma once
// The device's pasteboard through "com.apple.coredevice.pasteboardservice".
// Its requests are not CoreDevice envelopes: each is one dictionary with a
// "command" (PULL, RESOLVE, SET) sent on the service's RemoteXPC
// connection, and the next message on the reply stream is its answer.
//
//   auto pasteboard = co_await PasteboardServiceClient::fromStream(std::move(stream));
//   auto answer = co_await pasteboard.getWithPolicy("com.apple.UIKit.pboard.general",
//                                                   DataInclusionPolicy::allResolved());
//   auto snapshot = PasteboardSnapshot::fromMessage(answer);
//   if (auto text = snapshot.text()) ...
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "CoreDeviceServiceClient.h"

namespace tolvane::quellink::coredevice {

// Which item data a PULL answer carries inline.
class DataInclusionPolicy {
public:
    enum class Kind { allResolved, allPromised, matchSource, promiseSecondary, thresholdData };

    static DataInclusionPolicy allResolved() { return DataInclusionPolicy(Kind::allResolved); }
    static DataInclusionPolicy allPromised() { return DataInclusionPolicy(Kind::allPromised); }
    static DataInclusionPolicy matchSource() { return DataInclusionPolicy(Kind::matchSource); }
    static DataInclusionPolicy promiseSecondary() { return DataInclusionPolicy(Kind::promiseSecondary); }
    // Data up to `bytes` inline, larger representations promised.
    static DataInclusionPolicy thresholdData(std::int64_t bytes);

    Kind kind() const { return kind_; }
    std::int64_t bytes() const { return bytes_; }
    // {"allResolved": {}} … {"thresholdData": {"bytes": 4096}}
    xpc::XPCObject toXpc() const;
    bool operator==(const DataInclusionPolicy&) const = default;

private:
    explicit DataInclusionPolicy(Kind kind, std::int64_t bytes = 0) : kind_(kind), bytes_(bytes) {}
    Kind kind_;
    std::int64_t bytes_;
};

// One representation of an item: its bytes, a promise of them, or the
// device's error for it.
struct PasteboardEntry {
    struct Data {
        std::vector<std::uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };
    struct Promised {
        std::optional<std::int64_t> advertisedSize;
        bool operator==(const Promised&) const = default;
    };
    struct Error {
        std::string description;
        bool operator==(const Error&) const = default;
    };

    std::string typeIdentifier;
    std::variant<Data, Promised, Error> state;
    bool operator==(const PasteboardEntry&) const = default;
};

struct PasteboardItem {
    std::vector<std::string> typeIdentifiers;
    std::vector<PasteboardEntry> entries;
    std::size_t index = 0;
    bool operator==(const PasteboardItem&) const = default;
};

struct PromisedItem {
    std::optional<std::int64_t> advertisedSize;
    std::string typeIdentifier;
    std::size_t itemIndex = 0;
    bool operator==(const PromisedItem&) const = default;
};

struct PasteboardSnapshot {
    std::optional<std::string> pasteboardName;
    std::optional<std::int64_t> changeCount;
    std::vector<PasteboardItem> items;

    // Reads a PULL answer; only an answer that is no dictionary fails
    // (MalformedField "(root)"), every other irregularity reads as less.
    static PasteboardSnapshot fromMessage(const PropertyList& answer);

    // The first representation under a text identifier that holds valid UTF-8.
    std::optional<std::string> text() const;
    // The first PNG, JPEG or TIFF representation that holds data.
    std::optional<std::pair<std::string, std::vector<std::uint8_t>>> image() const;
    // Every promised representation, item by item.
    std::vector<PromisedItem> promisedItems() const;

    bool operator==(const PasteboardSnapshot&) const = default;
};

// The text identifiers, in the order they are tried and sent.
inline constexpr std::string_view pasteboardTextTypes[] = {"public.utf8-plain-text", "public.plain-text",
                                                            "public.text"};
inline constexpr std::string_view pasteboardImageTypes[] = {"public.png", "public.jpeg", "public.tiff"};

// The three requests as they are sent.
xpc::XPCDictionary pasteboardPullRequest(std::string_view pasteboardName, const DataInclusionPolicy& policy);
xpc::XPCDictionary pasteboardResolveRequest(std::string_view pasteboardName, std::int64_t itemIndex,
                                            std::string_view typeIdentifier);
xpc::XPCDictionary pasteboardSetTextRequest(std::string_view pasteboardName, std::span<const std::uint8_t> text);

class PasteboardServiceClient {
public:
    static constexpr std::string_view rsdName = "com.apple.coredevice.pasteboardservice";
    static Awaitable<PasteboardServiceClient> fromStream(OwnedStream stream);
    explicit PasteboardServiceClient(CoreDeviceServiceClient inner) : inner_(std::move(inner)) {}

    // PULL: the answer as it came (read it with PasteboardSnapshot::fromMessage).
    Awaitable<PropertyList> getWithPolicy(std::string_view pasteboardName, const DataInclusionPolicy& policy);
    // RESOLVE: the representation's bytes, nothing when the answer holds none.
    Awaitable<std::optional<std::vector<std::uint8_t>>> resolve(std::string_view pasteboardName,
                                                                std::int64_t itemIndex,
                                                                std::string_view typeIdentifier);
    // SET with one text item; returns once the answer has arrived.
    Awaitable<void> setText(std::string_view pasteboardName, std::span<const std::uint8_t> text);

private:
    Awaitable<PropertyList> exchange(xpc::XPCDictionary request);

    CoreDeviceServiceClient inner_;
};

}  // namespace tolvane::quellink::coredevice
