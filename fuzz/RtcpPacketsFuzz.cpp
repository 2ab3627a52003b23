// RTCP as the device sends it, and what the host builds from what it read:
// the first sender report of a compound lies inside the datagram, and every
// packet built from the input has the length its header claims.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/displaystream/Rtcp.h"

namespace {

void checkLengths(const std::vector<std::uint8_t>& compound) {
    using tolvane::fuzz::check;
    std::size_t offset = 0;
    while (offset < compound.size()) {
        check(compound.size() - offset >= 4, "a whole header");
        std::size_t words = static_cast<std::size_t>(compound[offset + 2] << 8 | compound[offset + 3]);
        offset += 4 + 4 * words;
        check(offset <= compound.size(), "a packet inside its compound");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::quellink::displaystream::rtcp;
    using tolvane::fuzz::check;
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto report = SenderReport::parseFirst(bytes)) {
        check(size >= 16, "a sender report needs its NTP time");
        check(report->ntpMiddle == ((report->ntpSeconds << 16) | (report->ntpFraction >> 16)), "the middle bits");
    }
    check(isRtcp(bytes) == (size >= 2 && data[1] >= 200 && data[1] <= 206), "isRtcp reads byte 1");

    // The input as a CNAME and as report blocks.
    std::vector<ReportBlock> blocks;
    for (std::size_t i = 0; i + 24 <= size; i += 24) {
        ReportBlock block;
        block.ssrc = data[i] << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3];
        block.fractionLost = data[i + 4];
        block.cumulativeLost = static_cast<std::uint32_t>(data[i + 5] << 24 | data[i + 6] << 8 | data[i + 7]);
        blocks.push_back(block);
    }
    auto request = buildKeyframeRequest(1, bytes, 2, blocks, size & 0xFF);
    checkLengths(request);
    check(request.size() % 4 == 0, "a compound of whole words");
    auto liveness = buildLiveness(1, bytes, blocks);
    checkLengths(liveness);
    check(!SenderReport::parseFirst(liveness), "no sender report in a receiver's compound");
    return 0;
}
