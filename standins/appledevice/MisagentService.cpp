// The virtual iPhone's provisioning profiles, kept by "com.apple.misagent":
// none until a host installs one. Each request names its "MessageType":
//   Install  {"Profile": <the signed profile>}: kept (in place of one with
//            the same UUID)
//   Copy, CopyAll  answered {"Payload": [every profile kept, as installed]}
//   Remove   {"ProfileID": <UUID>}: no longer kept
// each with "ProfileType": "Provisioning", and answered with "Status" 0, or
// the device's error code when it can't take the request. A profile is the
// CMS signed data whose content is the property list naming its UUID; the
// device reads it but can't judge the signer, which needs Apple's roots.
#include <openssl/cms.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"

namespace tolvane::appledevice {

namespace {

// The profile's error: one it can't read, or a request it doesn't know.
constexpr std::int64_t badProfile = 0xE8008001;
constexpr std::int64_t badRequest = 0xE8000001;

struct Profile {
    std::string uuid;
    PropertyList::Data bytes;
};

class ProvisioningProfiles {
  public:
    void install(Profile profile) {
        std::lock_guard lock(mutex_);
        std::erase_if(profiles_, [&](const Profile& kept) { return kept.uuid == profile.uuid; });
        profiles_.push_back(std::move(profile));
    }
    void remove(const std::string& uuid) {
        std::lock_guard lock(mutex_);
        std::erase_if(profiles_, [&](const Profile& kept) { return kept.uuid == uuid; });
    }
    PropertyList::Array all() const {
        std::lock_guard lock(mutex_);
        PropertyList::Array payload;
        for (const auto& profile : profiles_) payload.emplace_back(profile.bytes);
        return payload;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Profile> profiles_;
};

// The UUID the profile's signed content names; nothing when the bytes are
// no signed profile.
std::optional<std::string> profileUuid(const PropertyList::Data& bytes) {
    const unsigned char* cursor = bytes.data();
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> signedData(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(bytes.size())), CMS_ContentInfo_free);
    if (!signedData || OBJ_obj2nid(CMS_get0_type(signedData.get())) != NID_pkcs7_signed) return std::nullopt;
    ASN1_OCTET_STRING** content = CMS_get0_content(signedData.get());
    if (!content || !*content) return std::nullopt;
    try {
        const auto fields = PropertyList::read(std::span<const std::uint8_t>(
            ASN1_STRING_get0_data(*content), static_cast<std::size_t>(ASN1_STRING_length(*content))));
        const auto* dictionary = fields.dictionary();
        const auto* uuid = dictionary ? dictionary->find("UUID") : nullptr;
        if (!uuid || !uuid->string() || uuid->string()->empty()) return std::nullopt;
        return *uuid->string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::string* textOf(const PlistDictionary& message, const char* key) {
    const auto* value = message.find(key);
    return value ? value->string() : nullptr;
}

PlistDictionary answerMisagent(ProvisioningProfiles& profiles, const PlistDictionary& request) {
    const auto* type = textOf(request, "MessageType");
    const auto* profileType = textOf(request, "ProfileType");
    const auto status = [](std::int64_t code) { return PlistDictionary{{"Status", code}}; };
    if (!type || !profileType || *profileType != "Provisioning") return status(badRequest);
    if (*type == "Install") {
        const auto* profile = request.find("Profile");
        const auto* bytes = profile ? profile->data() : nullptr;
        const auto uuid = bytes ? profileUuid(*bytes) : std::nullopt;
        if (!uuid) return status(badProfile);
        profiles.install({*uuid, *bytes});
        return status(0);
    }
    if (*type == "Copy" || *type == "CopyAll") return PlistDictionary{{"Payload", profiles.all()}, {"Status", 0}};
    if (*type == "Remove") {
        const auto* uuid = textOf(request, "ProfileID");
        if (!uuid) return status(badRequest);
        profiles.remove(*uuid);
        return status(0);
    }
    return status(badRequest);
}

void serveMisagent(DeviceStream& stream, ServiceContext& context) {
    auto& profiles = context.device.part<ProvisioningProfiles>();
    while (const auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        stream.sendPlist(request ? answerMisagent(profiles, *request) : PlistDictionary{{"Status", badRequest}});
    }
}

const LockdownShimRegistration misagent{{"com.apple.misagent", true, serveMisagent}};

}  // namespace

}  // namespace tolvane::appledevice
