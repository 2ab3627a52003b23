#include "UsbmuxdDevice.h"

#include "UsbmuxdProvider.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

std::string UsbmuxdDevice::Connection::debugText() const { return "Usb"; }
UsbmuxdDevice UsbmuxdDevice::fromEntry(const PlistDictionary&) { throw QuellinkError(QuellinkError::Kind::InternalError, "not yet"); }
UsbmuxdProvider UsbmuxdDevice::toProvider(UsbmuxdAddr addr, std::string label) const {
    return UsbmuxdProvider(std::move(addr), deviceId, udid, deviceId, std::move(label));
}

}  // namespace tolvane::quellink
