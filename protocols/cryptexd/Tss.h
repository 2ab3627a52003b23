#pragma once
// The signing server's personalisation request (a TSS request): one
// property-list dictionary that names the device, a nonce it issued and the
// digests of an image's components, posted as an XML property list to the
// signing endpoint, whose answer carries the ticket.
//
//   TSSRequest request;
//   request.addCryptex1Tags(identity, personalizationIdentifiers, nonce);
//   PropertyList answer = co_await request.send();
//
// Keys keep the order they were first set in, also in the XML body; setting
// a key again replaces its value in place; removing one moves the last
// entry into its place. Failures are QuellinkError (UnexpectedResponse,
// BadBuildManifest, Http, Socket, Plist); keys set before a failure stay.
//
// The request goes only to the configured signing endpoint: a redirect that
// leaves its host is refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::tss {

// The signing server's endpoint when nothing else is configured.
inline constexpr std::string_view defaultSigningEndpoint = "http://gs.apple.com/TSS/controller?action=2";

// The endpoint send() posts to: the override when one is set, else
// $TOLVANE_SIGNING_SERVER when set and not empty, else the default. Read
// each time a request is sent.
std::string signingEndpoint();
// The host of signingEndpoint() (what failure texts name); the URL as
// written when it doesn't parse.
std::string signingHost();
// A process-wide override of the endpoint (tests); nothing removes it.
void setSigningEndpoint(std::optional<std::string> url);

class TSSRequest {
public:
    // The default request: "@HostPlatformInfo", "@VersionInfo" and a fresh
    // upper-case "@UUID".
    TSSRequest();

    const PlistDictionary& dictionary() const { return request_; }

    void insert(std::string key, PropertyList value);
    void insert(std::string key, bool value);
    void insert(std::string key, std::uint64_t value);
    // The removed value; the last entry takes the removed one's place.
    std::optional<PropertyList> remove(std::string_view key);

    void addCommonTags(std::uint64_t boardId, std::uint64_t chipId, std::uint64_t ecid,
                       std::optional<std::vector<std::uint8_t>> apNonce,
                       std::optional<std::vector<std::uint8_t>> sepNonce);
    // The 43 application-processor keys of the parameters (hex strings
    // read as integers), then "RequiresUIDMode" from their "Info".
    void addApTags(const PlistDictionary& parameters);
    void addApManifestTags(const PlistDictionary& identity, const PlistDictionary& parameters);
    void populateFromManifest(const PlistDictionary& identity, const PlistDictionary& parameters,
                              const PropertyList::Array* rules = nullptr);
    void addBuildIdentityTags(const PlistDictionary& identity, const std::vector<std::string>& keys);
    void addApPersonalizationIdentifiers(const PlistDictionary& identifiers);
    void addBasebandTags(const PlistDictionary& parameters);
    void setBbTicket(bool value);
    void setApImg4Ticket(bool value);
    // The Cryptex1 keys from the developer disk image's build identity, the
    // device's personalization identifiers and the nonce it issued.
    void addCryptex1Tags(const PlistDictionary& identity, const PlistDictionary& device,
                         std::span<const std::uint8_t> nonce);

    // Posts the request and answers the property list after
    // "REQUEST_STRING=" in a successful answer.
    Awaitable<PropertyList> send() const;

private:
    PlistDictionary request_;
};

// The first build identity of "BuildIdentities" whose "ApBoardID" and
// "ApChipID" give these numbers (and, when given, whose "Info"
// "RestoreBehavior" is that text); BadBuildManifest when none does.
const PlistDictionary& selectBuildIdentity(const PlistDictionary& manifest, std::uint64_t boardId,
                                           std::uint64_t chipId, const std::optional<std::string>& restoreBehavior);
// The first identity whose "Info" "Variant" ends with "Developer Disk Image
// Cryptex"; BadBuildManifest when none does.
const PlistDictionary& selectCryptexBuildIdentity(const PlistDictionary& manifest);
// Applies the rules whose conditions hold to the component; malformed rules
// are logged and passed over.
void applyRestoreRequestRules(PlistDictionary& component, const PlistDictionary& parameters,
                              const PropertyList::Array& rules);
// "img4_chip_chip" then "img4_chip_ecid", 8 bytes each, big-endian.
std::vector<std::uint8_t> cryptex1Udid(const PlistDictionary& device);
// A hexadecimal string ("0x" prefixes optional) or an unsigned integer.
std::optional<std::uint64_t> parseHexField(const PropertyList* value);
// The "ApImg4Ticket" data of an answer.
std::vector<std::uint8_t> extractImg4Ticket(const PlistDictionary& response);

// What the server's answer text says: the property list after
// "REQUEST_STRING=" of a successful answer; UnexpectedResponse or Plist.
PropertyList readSigningAnswer(const std::string& text);

}  // namespace tolvane::quellink::tss
