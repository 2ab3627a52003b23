// The image mounter of the virtual iPhone ("com.apple.mobile.
// mobile_image_mounter" over lockdown, and its shim behind a tunnel), as
// far as hosts ask it about the developer disk image; the image itself is
// mounted through cryptexd, as on a device of this age:
//   "QueryDeveloperModeStatus"         {"DeveloperModeStatus": <the amfi domain's value>}
//   "LookupImage" (ImageType)          {"ImageSignature": [<signature>]} while the developer
//                                      disk image is mounted and of that type ("Personalized"
//                                      from iOS 17 on, "Developer" before), else []
//   "CopyDevices"                      {"EntryList": [...]}: the developer disk image (its
//                                      type, signature and mount path) while it is mounted
//   "QueryPersonalizationIdentifiers"  the board, chip and security domain a signing
//                                      request names
//   "QueryNonce"                       a fresh "PersonalizationNonce"
//   "Hangup"                           {"Goodbye": true}, and the connection ends
// Anything else is answered {"Error": "UnknownCommand"}.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "appledevice/CryptexdService.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"

namespace tolvane::appledevice {

namespace {

// The board the virtual iPhone's chip sits on, as a signing request names it.
constexpr std::uint64_t mounterBoardId = 0x0C;
constexpr std::size_t mounterNonceLength = 32;

const std::string* mounterText(const PlistDictionary& dictionary, const char* key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

bool developerModeOn(const DeviceState& device) {
    // A phone used for development has it on until the control channel
    // turns it off.
    const auto value = device.value("com.apple.security.mac.amfi", "DeveloperModeStatus");
    return !value || !value->boolean() || *value->boolean();
}

// The images before iOS 17 were signed once for every device ("Developer");
// from then on each is personalized for the device it is mounted on.
bool personalizedImages(const DeviceState& device) {
    const std::string& version = device.identity().productVersion;
    try {
        return std::stoi(version) >= 17;
    } catch (const std::exception&) {
        return true;
    }
}

// The mounted image's signature: the same for the device as long as the
// image stays mounted.
PropertyList::Data imageSignature(const DeviceState& device) {
    const std::string tagged = "developer disk image for " + device.identity().udid;
    PropertyList::Data digest(SHA384_DIGEST_LENGTH);
    SHA384(reinterpret_cast<const unsigned char*>(tagged.data()), tagged.size(), digest.data());
    return digest;
}

PlistDictionary lookupImage(const DeviceState& device, const PlistDictionary& request) {
    const std::string* type = mounterText(request, "ImageType");
    if (!type) return PlistDictionary{{"Error", "MissingImageType"}};
    const std::string mountedType = personalizedImages(device) ? "Personalized" : "Developer";
    PropertyList::Array signatures;
    if (device.developerImageMounted() && *type == mountedType) signatures.push_back(imageSignature(device));
    return PlistDictionary{{"ImageSignature", PropertyList(std::move(signatures))}, {"Status", "Complete"}};
}

// The images mounted now: the developer disk image while it is.
PlistDictionary copyDevices(const DeviceState& device) {
    PropertyList::Array entries;
    if (device.developerImageMounted()) {
        const bool personalized = personalizedImages(device);
        entries.push_back(PlistDictionary{{"DiskImageType", personalized ? "Personalized" : "Developer"},
                                          {"ImageSignature", imageSignature(device)},
                                          {"IsMounted", true},
                                          {"MountPath", personalized ? "/System/Developer" : "/Developer"}});
    }
    return PlistDictionary{{"EntryList", PropertyList(std::move(entries))}, {"Status", "Complete"}};
}

void serveImageMounter(DeviceStream& stream, ServiceContext& context) {
    const DeviceState& device = context.device;
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        if (!request) return;
        const std::string* command = mounterText(*request, "Command");
        const std::string name = command ? *command : std::string();
        if (name == "QueryDeveloperModeStatus") {
            stream.sendPlist(PlistDictionary{{"DeveloperModeStatus", developerModeOn(device)}, {"Status", "Complete"}});
        } else if (name == "LookupImage") {
            stream.sendPlist(lookupImage(device, *request));
        } else if (name == "CopyDevices") {
            stream.sendPlist(copyDevices(device));
        } else if (name == "QueryPersonalizationIdentifiers") {
            stream.sendPlist(PlistDictionary{
                {"PersonalizationIdentifiers",
                 PlistDictionary{{"BoardId", PlistInteger::fromUnsigned(mounterBoardId)},
                                 {"ChipID", PlistInteger::fromUnsigned(CryptexdService::chipId)},
                                 {"SecurityDomain", PlistInteger::fromUnsigned(1)},
                                 {"UniqueChipID", PlistInteger::fromUnsigned(device.identity().uniqueChipID)}}},
                {"Status", "Complete"}});
        } else if (name == "QueryNonce") {
            PropertyList::Data nonce(mounterNonceLength);
            RAND_bytes(nonce.data(), int(nonce.size()));
            stream.sendPlist(PlistDictionary{{"PersonalizationNonce", std::move(nonce)}, {"Status", "Complete"}});
        } else if (name == "Hangup") {
            stream.sendPlist(PlistDictionary{{"Goodbye", true}});
            return;
        } else {
            stream.sendPlist(PlistDictionary{{"Error", "UnknownCommand"}});
        }
    }
}

const LockdownShimRegistration imageMounterRegistration{
    {"com.apple.mobile.mobile_image_mounter", false, serveImageMounter}};

}  // namespace

}  // namespace tolvane::appledevice
