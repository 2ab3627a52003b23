#include "Tss.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "foundation/Uuid.h"
#include "protocols/quellink/Http.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::tss {

namespace {

std::mutex endpointMutex;
std::optional<std::string> endpointOverride;

[[noreturn]] void unexpected(std::string text) { throw QuellinkError::unexpectedResponse(std::move(text)); }
[[noreturn]] void badManifest() { throw QuellinkError(QuellinkError::Kind::BadBuildManifest); }

// The text after every leading "0x", and how many were removed.
std::pair<std::string_view, int> withoutHexPrefixes(std::string_view text) {
    int removed = 0;
    while (text.starts_with("0x")) {
        text.remove_prefix(2);
        ++removed;
    }
    return {text, removed};
}

// One optional "+", then digits of the base only, fitting 64 unsigned bits.
std::optional<std::uint64_t> unsignedNumber(std::string_view text, int base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> unsignedInteger(const PropertyList* value) {
    if (!value || !value->integer()) return std::nullopt;
    return value->integer()->uint64();
}

// A string "0x..." read as a hexadecimal number; every other value as it is.
PropertyList hexNormalised(const PropertyList& value) {
    const std::string* text = value.string();
    if (!text || !text->starts_with("0x")) return value;
    auto [rest, removed] = withoutHexPrefixes(*text);
    if (auto number = unsignedNumber(rest, 16)) return PropertyList(*number);
    return value;
}

// Removes the key, the last entry taking its place.
std::optional<PropertyList> swapRemove(PlistDictionary& dictionary, std::string_view key) {
    const auto& entries = dictionary.entries();
    std::size_t at = 0;
    while (at < entries.size() && entries[at].first != key) ++at;
    if (at == entries.size()) return std::nullopt;
    std::vector<PlistDictionary::Entry> kept(entries.begin(), entries.end());
    PropertyList removed = std::move(kept[at].second);
    if (at + 1 != kept.size()) kept[at] = std::move(kept.back());
    kept.pop_back();
    PlistDictionary rebuilt;
    for (auto& [name, item] : kept) rebuilt.set(std::move(name), std::move(item));
    dictionary = std::move(rebuilt);
    return removed;
}

const PropertyList& required(const PlistDictionary& dictionary, const std::string& key) {
    const PropertyList* value = dictionary.find(key);
    if (!value) unexpected("cryptex identity is missing " + key);
    return *value;
}

std::uint64_t asNumber(const std::string& key, const PropertyList& value) {
    if (const auto* integer = value.integer()) {
        if (auto number = integer->uint64()) return *number;
        unexpected(key + " is not an unsigned integer");
    }
    if (const auto* text = value.string()) {
        auto [rest, removed] = withoutHexPrefixes(*text);
        if (auto number = unsignedNumber(rest, removed > 0 ? 16 : 10)) return *number;
        unexpected(key + " is not a number: " + *text);
    }
    unexpected(key + " is neither an integer nor a string");
}

const PlistDictionary* dictionaryAt(const PlistDictionary& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->dictionary() : nullptr;
}

bool isTrue(const PropertyList* value) { return value && value->boolean() && *value->boolean(); }

constexpr std::array apKeys = {
    "UniqueBuildID",
    "Ap,OSLongVersion",
    "Ap,OSReleaseType",
    "Ap,ProductType",
    "Ap,SDKPlatform",
    "Ap,SikaFuse",
    "Ap,Target",
    "Ap,TargetType",
    "Ap,ProductMarketingVersion",
    "ApBoardID",
    "ApChipID",
    "ApSecurityDomain",
    "BMU,BoardID",
    "BMU,ChipID",
    "BbChipID",
    "BbProvisioningManifestKeyHash",
    "BbActivationManifestKeyHash",
    "BbCalibrationManifestKeyHash",
    "BbFactoryActivationManifestKeyHash",
    "BbFDRSecurityKeyHash",
    "BbSkeyId",
    "SE,ChipID",
    "Savage,ChipID",
    "Savage,PatchEpoch",
    "Yonkers,BoardID",
    "Yonkers,ChipID",
    "Yonkers,PatchEpoch",
    "Rap,BoardID",
    "Rap,ChipID",
    "Rap,SecurityDomain",
    "Baobab,BoardID",
    "Baobab,ChipID",
    "Baobab,ManifestEpoch",
    "Baobab,SecurityDomain",
    "eUICC,ChipID",
    "PearlCertificationRootPub",
    "Timer,BoardID,1",
    "Timer,BoardID,2",
    "Timer,ChipID,1",
    "Timer,ChipID,2",
    "Timer,SecurityDomain,1",
    "Timer,SecurityDomain,2",
    "NeRDEpoch",
};

constexpr std::array basebandKeys = {
    "BbChipID",
    "BbProvisioningManifestKeyHash",
    "BbActivationManifestKeyHash",
    "BbCalibrationManifestKeyHash",
    "BbFactoryActivationManifestKeyHash",
    "BbFDRSecurityKeyHash",
    "BbSkeyId",
    "BbNonce",
    "BbGoldCertId",
    "BbSNUM",
    "PearlCertificationRootPub",
    "Ap,OSLongVersion",
};

// The parameter a rule's condition is compared with.
std::optional<std::string_view> conditionParameter(std::string_view condition) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table = {{
        {"ApInRomDFU", "ApInRomDFU"},
        {"ApCurrentProductionMode", "ApProductionMode"},
        {"ApRawProductionMode", "ApProductionMode"},
        {"ApRequiresImage4", "ApSupportsImg4"},
        {"ApRawSecurityMode", "ApSecurityMode"},
        {"ApDemotionPolicyOverride", "DemotionPolicy"},
    }};
    for (const auto& [key, parameter] : table)
        if (key == condition) return parameter;
    return std::nullopt;
}

// A copy of the component without its "Info".
PlistDictionary withoutInfo(const PlistDictionary& component) {
    PlistDictionary copy = component;
    swapRemove(copy, "Info");
    return copy;
}

}  // namespace

std::string signingEndpoint() {
    {
        std::lock_guard lock(endpointMutex);
        if (endpointOverride) return *endpointOverride;
    }
    if (const char* configured = std::getenv("TOLVANE_SIGNING_SERVER"); configured && *configured) return configured;
    return std::string(defaultSigningEndpoint);
}

std::string signingHost() {
    std::string url = signingEndpoint();
    try {
        return http::parseUrl(url).host;
    } catch (const QuellinkError&) {
        return url;
    }
}

void setSigningEndpoint(std::optional<std::string> url) {
    std::lock_guard lock(endpointMutex);
    endpointOverride = std::move(url);
}

TSSRequest::TSSRequest() {
    request_.set("@HostPlatformInfo", PropertyList("mac"));
    request_.set("@VersionInfo", PropertyList("libauthinstall-1033.0.2"));
    request_.set("@UUID", PropertyList(Uuid::random().string()));
}

void TSSRequest::insert(std::string key, PropertyList value) { request_.set(std::move(key), std::move(value)); }
void TSSRequest::insert(std::string key, bool value) { request_.set(std::move(key), PropertyList(value)); }
void TSSRequest::insert(std::string key, std::uint64_t value) { request_.set(std::move(key), PropertyList(value)); }

std::optional<PropertyList> TSSRequest::remove(std::string_view key) { return swapRemove(request_, key); }

void TSSRequest::addCommonTags(std::uint64_t boardId, std::uint64_t chipId, std::uint64_t ecid,
                               std::optional<std::vector<std::uint8_t>> apNonce,
                               std::optional<std::vector<std::uint8_t>> sepNonce) {
    insert("ApBoardID", boardId);
    insert("ApChipID", chipId);
    insert("ApECID", ecid);
    insert("ApProductionMode", true);
    insert("ApSecurityDomain", std::uint64_t{1});
    insert("ApSecurityMode", true);
    insert("UID_MODE", false);
    if (apNonce) insert("ApNonce", PropertyList(std::move(*apNonce)));
    if (sepNonce) insert("SepNonce", PropertyList(std::move(*sepNonce)));
}

void TSSRequest::addApTags(const PlistDictionary& parameters) {
    for (const char* key : apKeys)
        if (const PropertyList* value = parameters.find(key)) insert(key, hexNormalised(*value));
    if (const PlistDictionary* info = dictionaryAt(parameters, "Info"))
        if (const PropertyList* mode = info->find("RequiresUIDMode")) insert("RequiresUIDMode", *mode);
}

void TSSRequest::addApManifestTags(const PlistDictionary& identity, const PlistDictionary& parameters) {
    const PlistDictionary* manifest = dictionaryAt(identity, "Manifest");
    if (!manifest) badManifest();
    const bool onlyWithRules = isTrue(parameters.find("ApSupportsImg4"));
    static constexpr std::array<std::string_view, 5> passedOver = {"Diags", "BaseSystem", "Ap,ExclaveOS",
                                                                   "BasebandFirmware", "SE,UpdatePayload"};
    for (const auto& [name, value] : *manifest) {
        if (std::find(passedOver.begin(), passedOver.end(), name) != passedOver.end()) continue;
        if (name.starts_with("Cryptex1,")) continue;
        const PlistDictionary* component = value.dictionary();
        if (!component) continue;
        const PlistDictionary* info = dictionaryAt(*component, "Info");
        if (!info) continue;
        const PropertyList* rules = info->find("RestoreRequestRules");
        if (!rules && onlyWithRules) {
            log::debug("skipping " + name + ": no RestoreRequestRules");
            continue;
        }
        if (isTrue(info->find("IsFTAB"))) continue;
        PlistDictionary copy = withoutInfo(*component);
        if (rules && rules->array()) applyRestoreRequestRules(copy, parameters, *rules->array());
        if (isTrue(component->find("Trusted")) && !copy.contains("Digest"))
            copy.set("Digest", PropertyList(PropertyList::Data{}));
        insert(name, PropertyList(std::move(copy)));
    }
}

void TSSRequest::populateFromManifest(const PlistDictionary& identity, const PlistDictionary& parameters,
                                      const PropertyList::Array* rules) {
    const PlistDictionary* manifest = dictionaryAt(identity, "Manifest");
    if (!manifest) badManifest();
    for (const auto& [name, value] : *manifest) {
        const PlistDictionary* component = value.dictionary();
        if (!component) {
            log::debug("Manifest item " + name + " wasn't a dictionary");
            continue;
        }
        const PlistDictionary* info = dictionaryAt(*component, "Info");
        if (!info) {
            log::debug("Manifest item " + name + " didn't contain Info");
            continue;
        }
        if (!isTrue(component->find("Trusted"))) {
            log::debug("Manifest item " + name + " isn't trusted");
            continue;
        }
        PlistDictionary copy = withoutInfo(*component);
        if (rules) {
            applyRestoreRequestRules(copy, parameters, *rules);
        } else if (const PropertyList* own = info->find("RestoreRequestRules"); own && own->array()) {
            applyRestoreRequestRules(copy, parameters, *own->array());
        }
        if (!component->contains("Digest")) copy.set("Digest", PropertyList(PropertyList::Data{}));
        insert(name, PropertyList(std::move(copy)));
    }
}

void TSSRequest::addBuildIdentityTags(const PlistDictionary& identity, const std::vector<std::string>& keys) {
    for (const auto& key : keys)
        if (const PropertyList* value = identity.find(key)) insert(key, hexNormalised(*value));
}

void TSSRequest::addApPersonalizationIdentifiers(const PlistDictionary& identifiers) {
    for (const auto& [key, value] : identifiers)
        if (key.size() >= 3 && key.starts_with("Ap,")) insert(key, value);
}

void TSSRequest::addBasebandTags(const PlistDictionary& parameters) {
    insert("@BBTicket", true);
    for (const char* key : basebandKeys)
        if (const PropertyList* value = parameters.find(key)) insert(key, *value);
    const PlistDictionary* manifest = dictionaryAt(parameters, "Manifest");
    const PlistDictionary* firmware = manifest ? dictionaryAt(*manifest, "BasebandFirmware") : nullptr;
    if (!firmware) return;
    PlistDictionary copy = withoutInfo(*firmware);
    if (unsignedInteger(parameters.find("BbChipID")) == std::uint64_t{0x68}) {
        auto certificate = unsignedInteger(parameters.find("BbGoldCertId"));
        bool psi2 = certificate == std::uint64_t{0x26F3FACC} || certificate == std::uint64_t{0x5CF2EC4E} ||
                    certificate == std::uint64_t{0x8399785A};
        swapRemove(copy, psi2 ? "PSI2-PartialDigest" : "PSI-PartialDigest");
        swapRemove(copy, psi2 ? "RestorePSI2-PartialDigest" : "RestorePSI-PartialDigest");
    }
    insert("BasebandFirmware", PropertyList(std::move(copy)));
}

void TSSRequest::setBbTicket(bool value) { insert("@BBTicket", value); }
void TSSRequest::setApImg4Ticket(bool value) { insert("@ApImg4Ticket", value); }

void TSSRequest::addCryptex1Tags(const PlistDictionary& identity, const PlistDictionary& device,
                                 std::span<const std::uint8_t> nonce) {
    insert("@Cryptex1,Ticket", true);
    for (const char* key : {"Cryptex1,ChipID", "Cryptex1,ProductClass"})
        insert(key, asNumber(key, required(identity, key)));
    for (const char* key : {"Cryptex1,Type", "Cryptex1,SubType", "Cryptex1,UseProductClass", "Cryptex1,NonceDomain",
                            "Cryptex1,Version", "Cryptex1,PreauthorizationVersion"})
        insert(key, required(identity, key));
    insert("Cryptex1,Nonce", PropertyList(PropertyList::Data(nonce.begin(), nonce.end())));
    const PropertyList& cpro = required(device, "img4_chip_cpro");
    bool production = false;
    if (const bool* flag = cpro.boolean()) {
        production = *flag;
    } else if (auto number = unsignedInteger(&cpro)) {
        production = *number != 0;
    } else {
        unexpected("img4_chip_cpro is not a boolean");
    }
    insert("Cryptex1,ProductionMode", production);
    insert("Cryptex1,UDID", PropertyList(cryptex1Udid(device)));
    insert("Cryptex1,UniqueTagList", PropertyList(PropertyList::Data{}));
    const PlistDictionary* manifest = dictionaryAt(identity, "Manifest");
    if (!manifest) unexpected("cryptex identity is missing Manifest");
    for (const auto& [name, value] : *manifest) {
        const PlistDictionary* component = value.dictionary();
        if (!name.starts_with("Cryptex1,") || !component) continue;
        const PlistDictionary* info = dictionaryAt(*component, "Info");
        if (!info || !isTrue(info->find("PersonalizeDigest"))) {
            log::debug("skipping " + name + " as it is not personalized");
            continue;
        }
        const PropertyList* digest = component->find("Digest");
        if (!digest) unexpected(name + " has no Digest");
        insert(name, PropertyList(PlistDictionary{{"Digest", *digest}}));
    }
}

Awaitable<PropertyList> TSSRequest::send() const {
    if (log::enabled(log::Level::debug)) log::debug("Sending TSS request: " + readableText(PropertyList(request_)));
    std::string xml = PropertyList(request_).xml();
    auto request = http::HttpRequest::post(signingEndpoint(), std::vector<std::uint8_t>(xml.begin(), xml.end()))
                       .header("Cache-Control", "no-cache")
                       .header("Content-type", "text/xml; charset=\"utf-8\"")
                       .header("User-Agent", "InetURL/1.0")
                       .stayOnHost();
    http::HttpResponse response = co_await std::move(request).send();
    std::string text = response.text();
    if (log::enabled(log::Level::debug)) log::debug("Apple responded with " + text);
    co_return readSigningAnswer(text);
}

PropertyList readSigningAnswer(const std::string& text) {
    std::string_view rest = text;
    while (rest.starts_with("STATUS=0&")) rest.remove_prefix(9);
    while (rest.starts_with("MESSAGE=")) rest.remove_prefix(8);
    constexpr std::string_view marker = "REQUEST_STRING=";
    if (!rest.starts_with("SUCCESS")) {
        std::string_view message = text;
        if (auto cut = message.find("&REQUEST_STRING="); cut != std::string_view::npos) message = message.substr(0, cut);
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front()))) message.remove_prefix(1);
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.remove_suffix(1);
        log::warning("TSS responded with non-success value: " + std::string(message));
        unexpected("TSS server responded with non-success status (" + std::string(message) + ")");
    }
    auto first = text.find(marker);
    if (first == std::string::npos) {
        log::warning("Response didn't contain a request string");
        unexpected("TSS response missing REQUEST_STRING");
    }
    auto start = first + marker.size();
    auto next = text.find(marker, start);
    std::string_view piece = std::string_view(text).substr(start, next == std::string::npos ? std::string::npos : next - start);
    try {
        return PropertyList::read(piece);
    } catch (const std::exception& e) {
        throw plistError(e);
    }
}

const PlistDictionary& selectBuildIdentity(const PlistDictionary& manifest, std::uint64_t boardId,
                                           std::uint64_t chipId, const std::optional<std::string>& restoreBehavior) {
    const PropertyList* identities = manifest.find("BuildIdentities");
    if (!identities || !identities->array() || identities->array()->empty()) badManifest();
    for (const auto& element : *identities->array()) {
        const PlistDictionary* identity = element.dictionary();
        if (!identity) {
            log::debug("build identity wasn't a dictionary");
            continue;
        }
        if (parseHexField(identity->find("ApBoardID")) != boardId) continue;
        if (parseHexField(identity->find("ApChipID")) != chipId) continue;
        if (restoreBehavior) {
            const PlistDictionary* info = dictionaryAt(*identity, "Info");
            const PropertyList* behavior = info ? info->find("RestoreBehavior") : nullptr;
            if (!behavior || !behavior->string() || *behavior->string() != *restoreBehavior) continue;
        }
        return *identity;
    }
    badManifest();
}

const PlistDictionary& selectCryptexBuildIdentity(const PlistDictionary& manifest) {
    constexpr std::string_view variantEnd = "Developer Disk Image Cryptex";
    const PropertyList* identities = manifest.find("BuildIdentities");
    if (!identities || !identities->array()) badManifest();
    for (const auto& element : *identities->array()) {
        const PlistDictionary* identity = element.dictionary();
        const PlistDictionary* info = identity ? dictionaryAt(*identity, "Info") : nullptr;
        const PropertyList* variant = info ? info->find("Variant") : nullptr;
        if (!variant || !variant->string()) continue;
        const std::string& text = *variant->string();
        if (text.size() >= variantEnd.size() && text.compare(text.size() - variantEnd.size(), variantEnd.size(), variantEnd) == 0)
            return *identity;
    }
    badManifest();
}

void applyRestoreRequestRules(PlistDictionary& component, const PlistDictionary& parameters,
                              const PropertyList::Array& rules) {
    for (const auto& element : rules) {
        const PlistDictionary* rule = element.dictionary();
        if (!rule) {
            log::warning("Rule wasn't a dictionary");
            continue;
        }
        const PlistDictionary* conditions = dictionaryAt(*rule, "Conditions");
        if (!conditions) {
            log::warning("Conditions doesn't exist or wasn't a dictionary!");
            continue;
        }
        bool holds = true;
        for (const auto& [key, expected] : *conditions) {
            auto parameter = conditionParameter(key);
            if (!parameter) {
                log::warning("Unhandled key " + key);
                holds = false;
                break;
            }
            const PropertyList* actual = parameters.find(*parameter);
            if (!actual || !(*actual == expected)) {
                holds = false;
                break;
            }
        }
        if (!holds) continue;
        const PlistDictionary* actions = dictionaryAt(*rule, "Actions");
        if (!actions) {
            log::warning("Actions doesn't exist or wasn't a dictionary!");
            continue;
        }
        for (const auto& [key, value] : *actions) {
            if (unsignedInteger(&value) == std::uint64_t{255}) continue;
            swapRemove(component, key);
            component.set(key, value);
        }
    }
}

std::vector<std::uint8_t> cryptex1Udid(const PlistDictionary& device) {
    std::vector<std::uint8_t> udid;
    for (const char* key : {"img4_chip_chip", "img4_chip_ecid"}) {
        auto value = unsignedInteger(device.find(key));
        if (!value) unexpected(std::string("chip instance is missing an unsigned ") + key);
        for (int shift = 56; shift >= 0; shift -= 8) udid.push_back(static_cast<std::uint8_t>(*value >> shift));
    }
    return udid;
}

std::optional<std::uint64_t> parseHexField(const PropertyList* value) {
    if (!value) return std::nullopt;
    if (const std::string* text = value->string()) return unsignedNumber(withoutHexPrefixes(*text).first, 16);
    return unsignedInteger(value);
}

std::vector<std::uint8_t> extractImg4Ticket(const PlistDictionary& response) {
    const PropertyList* ticket = response.find("ApImg4Ticket");
    if (!ticket || !ticket->data()) unexpected("missing ApImg4Ticket data in TSS response");
    return *ticket->data();
}

}  // namespace tolvane::quellink::tss
