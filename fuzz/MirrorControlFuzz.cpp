// The mirroring server's control-message reader, fed a computer's byte
// stream: the same messages, the same fault and the same count of bytes
// acted on, however the stream is cut; never more counted than came, and
// no text past the limit.
#include <variant>
#include <vector>

#include "androiddevice/MirrorControl.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace mirrorcontrol = tolvane::androiddevice::mirrorcontrol;

struct ControlOutcome {
    std::vector<mirrorcontrol::Message> messages;
    std::vector<std::uint64_t> consumed;  // after each message
    std::string fault;
    bool operator==(const ControlOutcome&) const = default;
};

ControlOutcome readControlMessages(std::span<const std::uint8_t> stream, tolvane::fuzz::Delivery how) {
    mirrorcontrol::Reader reader;
    ControlOutcome outcome;
    std::size_t fed = 0;
    tolvane::fuzz::deliver(stream, how, [&](std::span<const std::uint8_t> piece) {
        reader.append(piece);
        fed += piece.size();
        while (auto message = reader.next()) {
            tolvane::fuzz::check(reader.fault().empty(), "a message after a fault");
            tolvane::fuzz::check(reader.consumed() <= fed, "more bytes taken than came");
            if (const auto* text = std::get_if<mirrorcontrol::Text>(&*message))
                tolvane::fuzz::check(text->text.size() <= mirrorcontrol::longestText,
                                     "a text past the limit");
            if (const auto* clipboard = std::get_if<mirrorcontrol::SetClipboard>(&*message))
                tolvane::fuzz::check(clipboard->text.size() <= mirrorcontrol::longestText,
                                     "a clipboard past the limit");
            outcome.messages.push_back(std::move(*message));
            outcome.consumed.push_back(reader.consumed());
        }
    });
    outcome.fault = reader.fault();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::sameHoweverCut({data, size}, readControlMessages,
                                  "the same messages, fault and count however the stream is cut");
    return 0;
}
