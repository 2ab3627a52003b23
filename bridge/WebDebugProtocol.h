#pragma once
// What crosses the stream to a device's (or a simulator's) web-inspector
// daemon: frames of a 4-byte big-endian length and a property list, each a
// remote call {"__selector", "__argument"} whose argument keys begin with
// "WIR"; large messages split over frames ("WIRPartialMessageKey" pieces
// and a "WIRFinalMessageKey" end); the channel that sends and receives
// whole calls; and the two records the daemon's dictionaries describe, an
// inspectable application and one of its pages, with their JSON forms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::webinspector {

// The most a frame may announce, and the most a split message may gather.
inline constexpr std::uint64_t messageLimit = 67'108'864;

// One remote call as received: a missing or mistyped selector reads as
// empty, a missing or mistyped argument as an empty dictionary.
struct Message {
    std::string selector;
    PlistDictionary argument;
};

// A property list that must be a dictionary. Throws StepFailure with
// "webinspector sent an unreadable message: <why>" or "webinspector sent a
// message that isn't a dictionary".
PlistDictionary parse(std::span<const std::uint8_t> bytes);
// The key's value when it is a string.
std::optional<std::string> string(const PlistDictionary& dictionary, std::string_view key);
// The value when it is an integer within the signed 64-bit range.
std::optional<std::int64_t> integer(const PropertyList& value);

// Received bytes not yet taken as messages: whole frames, with split
// messages joined. Kept apart from the stream so that a receive abandoned
// at its deadline loses nothing, and so that frames can be read from bytes
// alone.
class MessageBuffer {
public:
    void append(std::span<const std::uint8_t> bytes);
    // The next whole message, or nothing until more bytes come. Throws
    // StepFailure for an oversized frame or split message (and then sets
    // `broken`), and for a frame that is no dictionary (the frame's bytes
    // stay consumed).
    std::optional<Message> take(bool& broken);

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // bytes before this are taken
    std::vector<std::uint8_t> partial_;
};

// One frame as the bridge writes it: the call as a binary property list
// behind its length. Throws StepFailure "webinspector: <why>" when the
// property list can't be written.
std::vector<std::uint8_t> frame(const std::string& selector, const PlistDictionary& argument);

// The channel of one connection, used by one task at a time on its
// holder's thread.
class Inspector {
public:
    Inspector(quellink::OwnedStream stream, std::string connection);

    // The identifier the bridge gave itself on this connection.
    const std::string& connection() const { return connection_; }
    // The connection failed; nothing more is sent on it.
    bool broken() const { return broken_; }
    void markBroken() { broken_ = true; }
    // The daemon has sent at least one byte.
    bool heard() const { return heard_; }

    // Sends one call, flushed. Throws StepFailure ("webinspector: <why>"),
    // marking the channel broken when the stream failed.
    quellink::Awaitable<void> send(const std::string& selector, PlistDictionary argument);
    // The next whole call. Throws StepFailure: "webinspector: <why>" for a
    // failed read, "webinspectord closed the connection" at the end of the
    // stream (both mark it broken), and the texts of MessageBuffer::take.
    quellink::Awaitable<Message> receive();
    // {"WIRConnectionIdentifierKey": connection, "WIRApplicationIdentifierKey": app}.
    PlistDictionary base(const std::string& app) const;

private:
    // A read or write of the stream; its failure, unless the wait was
    // cancelled, marks the channel broken and reads "webinspector: <why>".
    quellink::Awaitable<std::size_t> onStream(quellink::Awaitable<std::size_t> operation);

    quellink::OwnedStream stream_;
    std::string connection_;
    MessageBuffer received_;
    std::vector<std::uint8_t> scratch_;
    bool broken_ = false;
    bool heard_ = false;
};

// One inspectable application.
struct App {
    std::string id;
    std::optional<std::string> bundleId;
    std::optional<std::string> name;
    bool proxy = false;
    std::optional<std::string> host;
    std::optional<std::int64_t> active;

    // From an application entry; `fallbackId` when it names no identifier.
    static App parse(const std::string& fallbackId, const PlistDictionary& entry);
    // {"active", "bundle_id", "host", "id", "name", "proxy"}, absent values null.
    nlohmann::json json() const;
    // A WebKit helper process ("process-…" bundle identifier).
    bool isWebkitProcess() const;
    bool operator==(const App&) const = default;
};

// One inspectable page (or script context, or worker) of an application.
struct Page {
    std::string app;
    std::uint64_t id = 0;
    std::string type;
    std::optional<std::string> title;
    std::optional<std::string> url;
    bool inUse = false;  // another connection has it open

    // From a listing's entry; nothing without a page identifier in 0…2^63-1.
    static std::optional<Page> parse(const std::string& app, const PlistDictionary& entry,
                                     const std::string& ownConnection);
    // {"app", "id", "in_use", "title", "type", "url"}, absent values null.
    nlohmann::json json() const;
    bool operator==(const Page&) const = default;
};

}  // namespace tolvane::bridge::webinspector
