/*
 * Answers the property lists a host sends over one connection, one reply per request in order,
 * until readPlist yields nothing. No state carries over from one request to the next.
 */
#include "appledevice/AmfiService.h"

#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceStream.h"

namespace tolvane::appledevice {

namespace {

// A null value or one that isn't an integer counts as no match, so the caller can pass a lookup's
// result unchecked.
bool isAction(const PropertyList* value, std::int64_t action) {
    auto* number = value ? value->integer() : nullptr;
    return number && number->int64() == action;
}

const ServiceRegistration amfiRegistration{{"com.apple.amfi.lockdown", true, serveAmfi}};

}  // namespace

void serveAmfi(DeviceStream& stream, ServiceContext&) {
    while (auto request = stream.readPlist()) {
        auto* message = request->dictionary();
        if (message && isAction(message->find("action"), 0)) {
            stream.sendPlist(PlistDictionary{{"success", PropertyList(true)}});
        } else {
            stream.sendPlist(PlistDictionary{{"Error", "InvalidRequest"}});
        }
    }
}

}  // namespace tolvane::appledevice
