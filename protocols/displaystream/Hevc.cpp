#include "Hevc.h"

namespace tolvane::quellink::displaystream::hevc {

void HevcDepacketizer::push(std::uint16_t, std::uint32_t, std::span<const std::uint8_t>) {}
void HevcDepacketizer::drainInOrder() {}
void HevcDepacketizer::emitNal(std::span<const std::uint8_t>) {}
void HevcDepacketizer::append(std::span<const std::uint8_t>) {}
void HevcDepacketizer::payload(std::span<const std::uint8_t>) {}
std::vector<std::uint8_t> HevcDepacketizer::takeOutput() { return std::move(output_); }

}  // namespace tolvane::quellink::displaystream::hevc
