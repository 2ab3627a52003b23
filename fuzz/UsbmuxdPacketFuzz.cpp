// The asynchronous usbmuxd client's readers, fed the daemon's byte stream:
// packets parsed from bytes, answers read from a stream however it is cut,
// and the device list, pairing record and server request decoders over
// whatever dictionaries came out. None may crash; each fails with its own
// error.
#include <string>
#include <vector>

#include "fuzz/QuellinkStreamFuzz.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/usbmux/UsbmuxdRawPacket.h"
#include "protocols/usbmux/UsbmuxdServer.h"

namespace {

using namespace tolvane;

fuzz::ReadOutcome readAnswers(std::span<const std::uint8_t> bytes, fuzz::Delivery how) {
    quellink::UsbmuxdConnection connection(std::make_unique<fuzz::ChunkStream>(bytes, how), 0);
    return fuzz::readEveryAnswer(connection);
}

void decode(const PlistDictionary& answer) {
    if (const PropertyList* list = answer.find("DeviceList"); list && list->array()) {
        for (const auto& entry : *list->array()) {
            if (!entry.dictionary()) continue;
            try {
                quellink::UsbmuxdDevice::fromEntry(*entry.dictionary());
            } catch (const quellink::QuellinkError&) {
            }
        }
    }
    if (const PropertyList* record = answer.find("PairRecordData"); record && record->data()) {
        try {
            quellink::PairingFile::fromBytes(*record->data());
        } catch (const quellink::QuellinkError&) {
        }
    }
    try {
        quellink::UsbmuxdServerRequest::decode(answer);
    } catch (const quellink::QuellinkError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto packet = quellink::RawPacket::fromBytes(bytes)) {
        fuzz::check(packet->size >= 16 && packet->size <= size, "a packet lies within its bytes");
        decode(packet->plist);
    }
    auto outcome = fuzz::sameHoweverCut(bytes, readAnswers, "the same answers and failure however the stream is cut");
    for (const auto& answer : outcome.answers) decode(answer);
    return 0;
}
