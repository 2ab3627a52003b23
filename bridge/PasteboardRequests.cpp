/*
 * Answers the two pasteboard requests, each over a service client opened for that one call. A read
 * takes one snapshot with small contents inline, lists its types and prefers text that came with
 * it. Only when there is none does it ask the same client for the first promised text, so a read
 * makes at most two requests after connecting. A write sends one text and answers with an empty
 * object.
 */
#include "PasteboardRequests.h"

#include <nlohmann/json.hpp>

#include "RequestFrame.h"
#include "RequestStep.h"
#include "foundation/Text.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDevicePasteboard.h"

namespace tolvane::bridge::requests {

namespace {

namespace cds = quellink::coredevice;

constexpr const char* generalPasteboard = "general";
// Passed to the snapshot policy as its threshold for inline data. Text that is left as a promise
// takes the second request, which has its own size cap and a longer time limit.
constexpr std::int64_t inlineThreshold = 1024 * 1024;
constexpr std::int64_t largestPromisedText = 4 * 1024 * 1024;
constexpr auto snapshotLimit = std::chrono::seconds(10);
constexpr auto promisedTextLimit = std::chrono::seconds(20);
constexpr const char* noAnswer = "pasteboard: the device didn't answer";

quellink::Awaitable<cds::PasteboardServiceClient> connectPasteboard(const session::Tunnel& connection) {
    Link link = connection.link;
    co_return co_await namedStep("pasteboard: ", connection.rsd.connect<cds::PasteboardServiceClient>(link));
}

// Matches the exact names only. A promised "public.html" is therefore passed over, although its
// content is text too.
bool isTextType(const std::string& type) {
    return type == "public.text" || type == "public.plain-text" || type == "public.utf8-plain-text";
}

}  // namespace

// The connection is held by reference across every co_await, so the caller must keep it alive
// until the coroutine has finished.
quellink::Awaitable<nlohmann::json> getPasteboard(const session::Tunnel& connection) {
    auto pasteboard = co_await connectPasteboard(connection);
    const auto policy = cds::DataInclusionPolicy::thresholdData(inlineThreshold);
    auto answer = co_await namedStep("pasteboard: ",
                                     quellink::withTimeout(pasteboard.getWithPolicy(generalPasteboard, policy), snapshotLimit));
    // An empty optional means that the time limit ran out; errors of the call itself arrive as
    // exceptions.
    if (!answer) throw StepFailure(noAnswer);
    cds::PasteboardSnapshot snapshot;
    try {
        snapshot = cds::PasteboardSnapshot::fromMessage(*answer);
    } catch (const quellink::QuellinkError& e) {
        throw StepFailure("pasteboard: " + e.debugText());
    }

    auto types = nlohmann::json::array();
    // Stays null until the first picture type in item order: "public.png" followed by
    // "public.jpeg" gives "public.png". Only the type's name is reported, not the picture.
    nlohmann::json image;
    for (const auto& item : snapshot.items)
        for (const auto& type : item.typeIdentifiers) {
            types.push_back(type);
            if (image.is_null() && (type == "public.jpeg" || type == "public.tiff" || type == "public.png")) image = type;
        }
    nlohmann::json reply{{"image", image}, {"text", nullptr}, {"types", types}};
    if (auto text = snapshot.text()) {
        reply["text"] = *text;
        co_return reply;
    }
    // Deals with the first text promise only, since each path through it returns or breaks. A
    // promise of 5 MiB answers "too_large": 5242880 with "text" still null, one of exactly 4 MiB
    // is fetched, and so is one without an advertised size.
    for (const auto& promised : snapshot.promisedItems()) {
        if (!isTextType(promised.typeIdentifier)) continue;
        if (promised.advertisedSize && *promised.advertisedSize > largestPromisedText) {
            reply["too_large"] = *promised.advertisedSize;
            co_return reply;
        }
        auto data = co_await namedStep(
            "pasteboard: ", quellink::withTimeout(pasteboard.resolve(generalPasteboard,
                                                                      static_cast<std::int64_t>(promised.itemIndex),
                                                                      promised.typeIdentifier),
                                                  promisedTextLimit));
        if (!data) throw StepFailure(noAnswer);
        // The outer optional was the time limit; an empty inner one means there was no data.
        // "text" then stays null, as it does for bytes that aren't UTF-8, which the JSON library
        // by default refuses to serialize.
        if (*data) {
            std::string text((*data)->begin(), (*data)->end());
            if (text::isValidUTF8(text)) reply["text"] = std::move(text);
        }
        break;
    }
    co_return reply;
}

quellink::Awaitable<nlohmann::json> setPasteboard(const session::Tunnel& connection, const nlohmann::json& request) {
    // Read before connecting, so a request without "text" fails without reaching the device.
    const auto text = requiredString(request, "text");
    auto pasteboard = co_await connectPasteboard(connection);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    co_await namedStep("pasteboard: ", pasteboard.setText(generalPasteboard, bytes));
    co_return nlohmann::json::object();
}

}  // namespace tolvane::bridge::requests
