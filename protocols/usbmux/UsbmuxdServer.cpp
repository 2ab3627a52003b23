#include "UsbmuxdServer.h"

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

UsbmuxdServerRequest UsbmuxdServerRequest::decode(const PlistDictionary&) { return {}; }
PlistDictionary UsbmuxdServerResponse::intoDictionary() && { return {}; }
RawPacket UsbmuxdServerResponse::intoPacket(std::uint32_t tag) && {
    return RawPacket::make(std::move(*this).intoDictionary(), 1, 8, tag);
}
std::uint16_t getPort(const PlistDictionary&) { return 0; }

}  // namespace tolvane::quellink
