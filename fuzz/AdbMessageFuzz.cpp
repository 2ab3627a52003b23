// The virtual phone's adb message reader, fed a peer's byte stream: the
// same messages, and the same fault after them, however the stream is cut.
#include <vector>

#include "androiddevice/AdbMessage.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace tolvane::androiddevice;

struct Outcome {
    std::vector<AdbMessage> messages;
    AdbMessageReader::Fault fault = AdbMessageReader::Fault::none;
    bool operator==(const Outcome&) const = default;
};

Outcome readMessages(std::span<const std::uint8_t> stream, tolvane::fuzz::Delivery how) {
    AdbMessageReader reader;
    // Sums are checked until a CNXN of the version without them, as on a
    // real connection; the first byte of the input picks the limit.
    reader.setMaxPayload(stream.empty() || stream[0] & 1 ? maxPayload : 4096);
    Outcome outcome;
    tolvane::fuzz::deliver(stream, how, [&](std::span<const std::uint8_t> piece) {
        reader.append(piece);
        while (auto message = reader.next()) {
            tolvane::fuzz::check(message->data.size() <= maxPayload, "a payload past the limit");
            if (message->command == A_CNXN) reader.setCheckSums(message->arg0 < versionSkipChecksum);
            outcome.messages.push_back(std::move(*message));
        }
        tolvane::fuzz::check(reader.fault() == AdbMessageReader::Fault::none || reader.missing() == 0,
                             "a faulted reader waits for nothing");
    });
    outcome.fault = reader.fault();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::fuzz::sameHoweverCut({data, size}, readMessages, "the same messages and fault however the stream is cut");
    return 0;
}
