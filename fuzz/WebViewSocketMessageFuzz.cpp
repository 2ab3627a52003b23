// Messages of a web inspector daemon's socket as they come off the wire,
// read by both ends: the virtual devices' daemon reads one frame (the
// length, then the property list), and the bridge's channel reads a
// stream of frames cut anywhere, joining split messages and reading the
// applications and pages they describe. Whatever the bytes, reading fails
// cleanly, a message the daemon read reads back the same after writing it
// again, and the bridge never takes more than it was given.
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "StepFailure.h"
#include "WebDebugProtocol.h"
#include "WebDebugSession.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/webdebug/WebDebugWire.h"

namespace {

using namespace tolvane;

void daemonReads(const std::uint8_t* data, std::size_t size) {
    try {
        const auto length = WebDebugWire::decodeLength(std::span<const std::uint8_t, 4>(data, 4));
        fuzz::check(length > 0 && length <= WebDebugWire::lengthLimit, "a refused length came through");
    } catch (const TolvaneError&) {
    }
    std::optional<WebDebugWire::Message> message;
    try {
        message = WebDebugWire::decode({data + 4, size - 4});
    } catch (const TolvaneError&) {
        return;
    }
    std::vector<std::uint8_t> frame;
    try {
        frame = WebDebugWire::encode(*message);
    } catch (const TolvaneError&) {
        return;  // text that isn't UTF-8 can't be written back
    }
    const auto again = WebDebugWire::decode(std::span<const std::uint8_t>(frame).subspan(4));
    fuzz::check(again.selector == message->selector && again.argument == message->argument,
                "a message reads back the same");
    (void)message->text("WIRApplicationIdentifierKey");
    (void)message->integer("WIRPageIdentifierKey");
    (void)message->data("WIRMessageDataKey");
}

// The bridge's reading of one message: the records in its argument and,
// for socket data, the page's JSON as a window follows it.
void bridgeUses(const bridge::webinspector::Message& message) {
    namespace wi = bridge::webinspector;
    (void)wi::App::parse("PID:1", message.argument);
    if (const auto* listing = message.argument.find("WIRListingKey"); listing && listing->dictionary())
        for (const auto& [key, entry] : *listing->dictionary())
            if (const auto* page = entry.dictionary()) (void)wi::Page::parse("PID:1", *page, "OURS");
    if (const auto* data = message.argument.find("WIRMessageDataKey"); data && data->data()) {
        const auto json = nlohmann::json::parse(data->data()->begin(), data->data()->end(), nullptr, false);
        if (json.is_discarded()) return;
        wi::Window window;
        window.track(json);
        try {
            (void)wi::answerOf(json);
        } catch (const wi::Refusal&) {
        }
    }
}

void bridgeReads(const std::uint8_t* data, std::size_t size) {
    bridge::webinspector::MessageBuffer buffer;
    bool broken = false;
    // The first byte says where reads are cut, so frames arrive in pieces.
    const std::size_t piece = 1 + data[0] % 61;
    for (std::size_t at = 1; at < size && !broken; at += piece) {
        buffer.append({data + at, std::min(piece, size - at)});
        for (;;) {
            std::optional<bridge::webinspector::Message> message;
            try {
                message = buffer.take(broken);
            } catch (const bridge::StepFailure&) {
                if (broken) return;  // an oversized frame ends the connection
                continue;            // an unreadable one is skipped
            }
            if (!message) break;
            bridgeUses(*message);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    daemonReads(data, size);
    bridgeReads(data, size);
    return 0;
}
