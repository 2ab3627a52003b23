// The TLV8 reader and the pairing-record checks, fed a device's pairing
// step: the items read write back to the bytes they came from (but a lone
// last byte), and the checks on them end in a value or a library error.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/remotepairing/PeerDevice.h"
#include "protocols/remotepairing/Tlv8.h"

namespace rp = tolvane::quellink::remotepairing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    std::vector<rp::TLV8Entry> items;
    try {
        items = rp::tlv::deserializeTlv8(input);
    } catch (const tolvane::quellink::QuellinkError&) {
        return 0;
    }
    auto written = rp::tlv::serializeTlv8(items);
    tolvane::fuzz::check(written.size() <= size && size - written.size() <= 1, "items cover other bytes");
    tolvane::fuzz::check(std::equal(written.begin(), written.end(), input.begin()), "items write other bytes");
    try {
        rp::peerDevice::parsePeerDeviceFromTlv(items);
    } catch (const tolvane::quellink::QuellinkError&) {
    }
    try {
        rp::responder::expectState(items, 2);
        rp::responder::ensureNoError(items);
    } catch (const tolvane::quellink::QuellinkError&) {
    }
    return 0;
}
